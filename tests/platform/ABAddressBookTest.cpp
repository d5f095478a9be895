#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

ABRecordRef person(const std::string& first, std::size_t noteBytes = 0) {
  ABRecordRef record = ABPersonCreate();
  ABRecordSetValue(record, kABPersonFirstNameProperty, Value(first));
  if (noteBytes > 0)
    ABRecordSetValue(record, kABPersonNoteProperty, Value(std::string(noteBytes, 'n')));
  return record;
}

// The first names of the stored contacts, in order.
std::vector<std::string> storedNames() {
  std::vector<std::string> names;
  for (const auto& record : ABAddressBookCopyArrayOfAllPeople(ABAddressBookCreate())) {
    names.push_back(
        ABRecordCopyValue(record, kABPersonFirstNameProperty).value_or(Value()).stringValue());
  }
  return names;
}

std::uintmax_t storeSize() { return std::filesystem::file_size(ABAddressBookStorePath()); }

std::string storeBytes() { return test::FileBytes(ABAddressBookStorePath()); }

void writeStoreBytes(const std::string& bytes) {
  std::filesystem::create_directories(
      std::filesystem::path(ABAddressBookStorePath()).parent_path());
  std::ofstream(ABAddressBookStorePath(), std::ios::binary | std::ios::trunc) << bytes;
}

// A closing entry: its frame and the next record ID.
constexpr std::size_t kClosingSize = 25 + 4;

std::string name(char prefix, int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%04d", prefix, i);
  return text;
}

// The stores kept beside the store, sorted.
std::vector<std::string> keptStores() { return test::KeptCopies(ABAddressBookStorePath()); }

// A store as earlier versions wrote it: the header, then two saves of entries framed by kind and
// length, each closed by the next record ID and a checksum of the save's entries. The first
// save puts contacts 1 and 2 ("a", "b"), the second contact 3 ("c").
std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string earlierFormatStore() {
  return fromHex(
      "4c554d5241414201efcdab9078563412501700000001000000010000000100000073010000006100"
      "0000000050170000000200000001000000010000007301000000620000000000430c000000030000"
      "0054f5f2f058f5d12b50170000000300000001000000010000007301000000630000000000430c00"
      "000004000000391d9b6b611b60d5");
}

class ABAddressBookTest : public ::testing::Test {
 protected:
  test::TempSandbox sandbox_;
};

// A save writes what changed, not the book: one contact more in a book of fifty adds about one
// contact to the file, whose identity stays; the file reads back as the book was.
TEST_F(ABAddressBookTest, ASaveWritesWhatChanged) {
  constexpr std::size_t kNote = 10000;
  ABAddressBookRef book = ABAddressBookCreate();
  for (int i = 0; i < 50; ++i) ABAddressBookAddRecord(book, person("p" + std::to_string(i), kNote));
  ASSERT_TRUE(ABAddressBookSave(book));
  struct stat info {};
  ASSERT_EQ(::stat(ABAddressBookStorePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string before = storeBytes();

  std::vector<ABRecordRef> people = ABAddressBookCopyArrayOfAllPeople(book);
  ABAddressBookRemoveRecord(book, people[0]);
  ABRecordSetValue(people[1], kABPersonFirstNameProperty, Value("changed"));
  ABAddressBookAddRecord(book, person("new", kNote));
  ASSERT_TRUE(ABAddressBookSave(book));
  const std::string after = storeBytes();
  EXPECT_EQ(after.substr(0, before.size()), before) << "the save rewrote what was there";
  EXPECT_LT(after.size() - before.size(), 2 * kNote + 1000);

  std::vector<std::string> expected{"changed"};
  for (int i = 2; i < 50; ++i) expected.push_back("p" + std::to_string(i));
  expected.push_back("new");
  EXPECT_EQ(storedNames(), expected);
  ABAddressBookRef again = ABAddressBookCreate();
  EXPECT_EQ(
      ABRecordCopyValue(ABAddressBookCopyArrayOfAllPeople(again).back(), kABPersonNoteProperty),
      Value(std::string(kNote, 'n')));

  // Once what the file holds of replaced contacts outweighs the live ones, a save rewrites it
  // whole: the file stays near the size of the book.
  for (int round = 0; round < 4; ++round) {
    for (const auto& record : ABAddressBookCopyArrayOfAllPeople(book)) {
      ABRecordSetValue(record, kABPersonNicknameProperty, Value(std::to_string(round)));
    }
    ASSERT_TRUE(ABAddressBookSave(book));
  }
  EXPECT_LT(storeSize(), 3 * before.size());
  EXPECT_EQ(storedNames(), expected);
}

// A save cut short by a crash is as if it never happened, and the next save writes over it.
TEST_F(ABAddressBookTest, ASaveCutShortIsAsIfItNeverHappened) {
  ABAddressBookRef book = ABAddressBookCreate();
  ABAddressBookAddRecord(book, person("a"));
  ASSERT_TRUE(ABAddressBookSave(book));
  const std::string first = storeBytes();
  ABAddressBookAddRecord(book, person("b", 100));
  ASSERT_TRUE(ABAddressBookSave(book));
  const std::string second = storeBytes();
  ASSERT_GT(second.size(), first.size());

  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut in the middle", second.substr(0, (first.size() + second.size()) / 2)},
      {"cut in its first closing entry", second.substr(0, second.size() - 2 * kClosingSize + 3)},
      {"cut before its closing entries", second.substr(0, second.size() - 2 * kClosingSize)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeStoreBytes(c.bytes);
    EXPECT_EQ(storedNames(), std::vector<std::string>{"a"});
    ABAddressBookRef next = ABAddressBookCreate();
    ABAddressBookAddRecord(next, person("c"));
    ASSERT_TRUE(ABAddressBookSave(next));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(keptStores().empty()) << "a save cut short is nothing to keep";
  }
}

// What a damaged store leaves: the contacts a book loads from it, whether the save that follows
// (with a contact added) succeeds, the contacts then stored, and the kept copies beside it.
struct DamageOutcome {
  std::vector<std::string> loads;
  bool saved = false;
  std::vector<std::string> after;
};

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + ",";
  return out;
}

std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = text.find(',', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// Opens the book, adds a contact and saves (after `failingSaves` saves refused by a full disk,
// each from a book opened anew), then saves once more, in a process of its own. nullopt when
// that process hung, read without end or died.
std::optional<DamageOutcome> loadAndSaveApart(int failingSaves) {
  std::optional<std::string> report = test::RunApart([&] {
    std::string report = joinedNames(storedNames()) + "\n";
    for (int i = 0; i < failingSaves; ++i) {
      // The store's new copy cannot be written.
      test::WithFullDisk(4096, [&] {
        ABAddressBookRef book = ABAddressBookCreate();
        ABAddressBookAddRecord(book, person("lost"));
        if (ABAddressBookSave(book)) report += "a save past a full disk succeeded;";
      });
    }
    ABAddressBookRef book = ABAddressBookCreate();
    ABAddressBookAddRecord(book, person("new"));
    report += ABAddressBookSave(book) ? "saved\n" : "refused\n";
    report += joinedNames(storedNames()) + "\n";
    // A second save only appends: what was kept is kept once.
    ABAddressBookAddRecord(book, person("newer"));
    ABAddressBookSave(book);
    return report;
  });
  if (!report) return std::nullopt;
  std::istringstream lines(*report);
  DamageOutcome outcome;
  std::string loads, saved, after;
  std::getline(lines, loads);
  std::getline(lines, saved);
  std::getline(lines, after);
  outcome.loads = splitNames(loads);
  outcome.saved = saved == "saved";
  outcome.after = splitNames(after);
  return outcome;
}

// Damage as disks and crashes make it, row by row: what loads, whether the next save is made,
// and what is kept beside the store. Every whole contact reads wherever it lies, saves apply in
// the order they were made, and a store not read whole is kept once before a save writes a new
// one (the last few such copies stay). The book shows the count of what loads.
TEST_F(ABAddressBookTest, DamageCostsOnlyWhatItTouchedAndWhatWasNotReadIsKept) {
  // A book of 1,000 contacts saved, then 100 more in a second save.
  {
    ABAddressBookRef book = ABAddressBookCreate();
    for (int i = 0; i < 1000; ++i) ABAddressBookAddRecord(book, person(name('p', i)));
    ASSERT_TRUE(ABAddressBookSave(book));
    for (int i = 0; i < 100; ++i) ABAddressBookAddRecord(book, person(name('q', i)));
    ASSERT_TRUE(ABAddressBookSave(book));
  }
  const std::string store = storeBytes();
  // A book whose saves edit and remove: x, y and z; then x and y edited; then x removed and y
  // edited again. Right, it holds y3 and z1.
  std::vector<std::size_t> saveEnds;
  {
    std::filesystem::remove(ABAddressBookStorePath());
    ABAddressBookRef book = ABAddressBookCreate();
    for (const char* first : {"x1", "y1", "z1"}) ABAddressBookAddRecord(book, person(first));
    ASSERT_TRUE(ABAddressBookSave(book));
    saveEnds.push_back(storeSize());
    std::vector<ABRecordRef> people = ABAddressBookCopyArrayOfAllPeople(book);
    ABRecordSetValue(people[0], kABPersonFirstNameProperty, Value("x2"));
    ABRecordSetValue(people[1], kABPersonFirstNameProperty, Value("y2"));
    ASSERT_TRUE(ABAddressBookSave(book));
    saveEnds.push_back(storeSize());
    ABAddressBookRemoveRecord(book, people[0]);
    ABRecordSetValue(people[1], kABPersonFirstNameProperty, Value("y3"));
    ASSERT_TRUE(ABAddressBookSave(book));
    saveEnds.push_back(storeSize());
  }
  const std::string edits = storeBytes();
  const std::vector<std::string> editsRead{"y3", "z1"};

  std::vector<std::string> all;
  for (int i = 0; i < 1000; ++i) all.push_back(name('p', i));
  for (int i = 0; i < 100; ++i) all.push_back(name('q', i));
  auto without = [&](const std::string& lost) {
    std::vector<std::string> names = all;
    std::erase(names, lost);
    return names;
  };
  // Where a contact's first name lies. Its entry's frame (25 bytes) and the record's ID, count
  // of values, property, the value's tag and length (17 bytes) come before it; its count of
  // lists and picture flag (5 bytes) after it.
  auto at = [&](const std::string& first) {
    const std::size_t found = store.find(first);
    EXPECT_NE(found, std::string::npos);
    return found;
  };
  constexpr std::size_t kBeforeName = 25 + 17;
  constexpr std::size_t kAfterName = 5 + 5;
  // The contacts wholly outside [from, to).
  auto outside = [&](std::size_t from, std::size_t to) {
    std::vector<std::string> names;
    for (const std::string& n : all) {
      if (at(n) + kAfterName <= from || at(n) - kBeforeName >= to) names.push_back(n);
    }
    return names;
  };
  auto changed = [](std::string bytes, std::size_t offset, char mask) {
    bytes[offset] ^= mask;
    return bytes;
  };
  auto zeroed = [](std::string bytes, std::size_t from, std::size_t to) {
    std::fill(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to), '\0');
    return bytes;
  };
  constexpr std::size_t kPage = 4096;
  const std::size_t lastClosing = store.size() - 2 * kClosingSize;
  const std::size_t middlePage = store.size() / 2 / kPage * kPage;
  const std::size_t lastPage = (store.size() - 1) / kPage * kPage;
  const std::size_t cutInFirstSave = at(name('p', 400)) + 2;
  std::string swapped = edits.substr(0, saveEnds[0]) + edits.substr(saveEnds[1]) +
                        edits.substr(saveEnds[0], saveEnds[1] - saveEnds[0]);

  using Kind = test::StoredThing;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> loads;
    bool kept;
    Kind kind = Kind::kFile;
    int failingSaves = 0;
    int keptBefore = 0;
  };
  const Case cases[] = {
      {"a byte in a contact of the first save", changed(store, at(name('p', 500)) + 2, 0x5A),
       without(name('p', 500)), true},
      {"a byte in a contact of the last save", changed(store, at(name('q', 50)) + 1, 0x5A),
       without(name('q', 50)), true},
      {"a byte in a contact's entry header",
       changed(store, at(name('p', 200)) - kBeforeName + 2, 0x5A), without(name('p', 200)), true},
      {"a byte in the first save's closing",
       changed(store, at(name('q', 0)) - kBeforeName - 2 * kClosingSize + 5, 0x5A), all, true},
      {"a byte in the last save's closing", changed(store, lastClosing + 7, 0x5A), all, true},
      {"a byte in each closing copy of the last save",
       changed(changed(store, lastClosing + 7, 0x5A), lastClosing + kClosingSize + 7, 0x5A), all,
       true},
      {"a byte in the store's identity", changed(store, 10, 0x5A), all, false},
      {"a bit in the store's kind", changed(store, 3, 0x01), all, true},
      {"cut inside the first save", store.substr(0, cutInFirstSave),
       outside(cutInFirstSave, store.size()), true},
      {"a zeroed page in the middle", zeroed(store, middlePage, middlePage + kPage),
       outside(middlePage, middlePage + kPage), true},
      {"a zeroed last page", zeroed(store, lastPage, store.size()), outside(lastPage, store.size()),
       true},
      {"two saves swapped", swapped, editsRead, true},
      {"a zeroed range over the last save's closings",
       zeroed(edits, edits.size() - 2 * kClosingSize, edits.size()), editsRead, true},
      {"not a store", "not a store", {}, true},
      {"a folder", "", {}, true, Kind::kFolder},
      {"a FIFO", "", {}, true, Kind::kFifo},
      {"a link to /dev/zero", "", {}, true, Kind::kLinkToZero},
      {"saves refused by a full disk, three times", changed(store, at(name('p', 500)) + 2, 0x5A),
       without(name('p', 500)), true, Kind::kFile, 3},
      {"every kept name of earlier versions taken", "not a store", {}, true, Kind::kFile, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ABAddressBookStorePath();
    std::filesystem::remove_all(path);
    for (const std::string& kept : keptStores()) std::filesystem::remove_all(kept);
    for (int n = 1; n <= c.keptBefore; ++n) {
      test::writeTextFile(path + ".kept-" + std::to_string(n), "taken");
    }
    test::PlaceStoredThing(path, c.kind, c.bytes);

    std::optional<DamageOutcome> outcome = loadAndSaveApart(c.failingSaves);
    if (!outcome) {
      ADD_FAILURE() << "opening the book hung or read without end";
      continue;
    }
    EXPECT_EQ(outcome->loads, c.loads);
    EXPECT_TRUE(outcome->saved);
    std::vector<std::string> after = c.loads;
    after.push_back("new");
    EXPECT_EQ(outcome->after, after);

    std::vector<std::string> kept = keptStores();
    std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a.substr(a.rfind('-') + 1)) < std::stoi(b.substr(b.rfind('-') + 1));
    });
    if (!c.kept) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    // One copy, the newest; of those kept before, the oldest went.
    const std::size_t keptNow = std::min<std::size_t>(c.keptBefore + 1, kKeptFilesPerPath);
    EXPECT_EQ(kept.size(), keptNow);
    if (kept.size() != keptNow) continue;
    const std::string& newest = kept.back();
    EXPECT_EQ(newest, path + ".kept-" + std::to_string(c.keptBefore + 1));
    test::ExpectKeptAsPlaced(newest, c.kind, c.bytes);
  }
}

// Stores written in earlier formats still read: frames without sequence numbers, whose saves
// apply in the order they lie, and before them entries whose saves carry one checksum each, a
// save whose checksum fails costing that save (the store is kept then). The next save writes
// the store anew in the present format.
TEST_F(ABAddressBookTest, StoresOfEarlierFormatsStillRead) {
  const std::string first = earlierFormatStore();
  std::string damaged = first;
  damaged[first.find('a')] ^= 0x01;
  // Frames without sequence numbers: "a" and "b" put, then "a" removed, "b" renamed "b2" and
  // "c" put.
  const std::string unsequenced = fromHex(
      "4c554d5241414202c5ff6104ee2540c75017000000184566eb33f84b53dd23826a0100000001000000010000"
      "0073010000006100000000005017000000768f5cafa11b9d8cba6b0818020000000100000001000000730100"
      "00006200000000004304000000db0fe970cfbf5e079b57bdc0030000004304000000db0fe970cfbf5e079b57"
      "bdc0030000004404000000d63e7763e0175447e172b8de0100000050180000005fe04f4b0b9afd3f207b5ffd"
      "0200000001000000010000007302000000623200000000005017000000d3dd17f6ea3146b1ab21eb7e030000"
      "0001000000010000007301000000630000000000430400000044e0e546c7136467bf1ffb4604000000430400"
      "000044e0e546c7136467bf1ffb4604000000");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> loads;
    bool kept;
  };
  const Case cases[] = {
      {"entries, whole", first, {"a", "b", "c"}, false},
      {"entries, a damaged first save", damaged, {"c"}, true},
      {"frames without sequence numbers", unsequenced, {"b2", "c"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& kept : keptStores()) std::filesystem::remove_all(kept);
    writeStoreBytes(c.bytes);
    EXPECT_EQ(storedNames(), c.loads);
    ABAddressBookRef book = ABAddressBookCreate();
    ABAddressBookAddRecord(book, person("d"));
    ASSERT_TRUE(ABAddressBookSave(book));
    EXPECT_EQ(storeBytes()[7], '\x03');
    std::vector<std::string> after = c.loads;
    after.push_back("d");
    EXPECT_EQ(storedNames(), after);
    EXPECT_EQ(keptStores().size(), c.kept ? 1u : 0u);
  }
}

// Each opened book works on its own copy; the last to save wins, as the whole-file store did.
TEST_F(ABAddressBookTest, TheLastBookToSaveWins) {
  ABAddressBookRef setup = ABAddressBookCreate();
  ABAddressBookAddRecord(setup, person("base"));
  ASSERT_TRUE(ABAddressBookSave(setup));
  ABAddressBookRef one = ABAddressBookCreate();
  ABAddressBookRef two = ABAddressBookCreate();
  ABAddressBookAddRecord(one, person("one"));
  ASSERT_TRUE(ABAddressBookSave(one));
  ABAddressBookRemoveRecord(two, ABAddressBookCopyArrayOfAllPeople(two)[0]);
  ABAddressBookAddRecord(two, person("two"));
  ASSERT_TRUE(ABAddressBookSave(two));
  EXPECT_EQ(storedNames(), std::vector<std::string>{"two"});
  ABAddressBookAddRecord(one, person("one again"));
  ASSERT_TRUE(ABAddressBookSave(one));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"base", "one", "one again"}));
  ABAddressBookRevert(two);
  EXPECT_EQ(ABAddressBookGetPersonCount(two), 3);
}

// The property-list store of earlier versions is read while there is no other, and goes once
// its contacts are saved in the new form.
TEST_F(ABAddressBookTest, TheStoreOfEarlierVersionsIsTakenOver) {
  const Value earlier{
      {"nextID", Value(8)},
      {"people",
       Value(Value::Array{Value{
           {"id", Value(7)},
           {"values",
            Value(Value::Array{
                Value{{"property", Value(kABPersonFirstNameProperty)}, {"value", Value("Old")}},
                Value{{"property", Value(kABPersonBirthdayProperty)},
                      {"value", Value{{"$date", Value(-2209075200.0)}}}}})},
           {"lists", Value(Value::Array{
                         Value{{"property", Value(kABPersonPhoneProperty)},
                               {"entries", Value(Value::Array{Value{{"label", Value(kABHomeLabel)},
                                                                    {"value", Value("123")}}})}}})},
           {"image", Value(Data{1, 2, 3})}}})}};
  const std::string plistPath =
      std::filesystem::path(ABAddressBookStorePath()).parent_path() / "AddressBook.plist";
  std::filesystem::create_directories(std::filesystem::path(plistPath).parent_path());
  ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(
      earlier, plistPath, NSPropertyListBinaryFormat_v1_0, true));

  auto check = [](const ABAddressBookRef& book) {
    std::vector<ABRecordRef> people = ABAddressBookCopyArrayOfAllPeople(book);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0]->recordID, 7);
    EXPECT_EQ(ABRecordCopyValue(people[0], kABPersonFirstNameProperty), Value("Old"));
    EXPECT_EQ(ABRecordCopyValue(people[0], kABPersonBirthdayProperty), Value(Date{-2209075200.0}));
    ASSERT_TRUE(ABRecordCopyMultiValue(people[0], kABPersonPhoneProperty));
    EXPECT_EQ(ABRecordCopyMultiValue(people[0], kABPersonPhoneProperty)->entries[0].label,
              kABHomeLabel);
    EXPECT_EQ(ABPersonCopyImageData(people[0]), (Data{1, 2, 3}));
  };
  ABAddressBookRef book = ABAddressBookCreate();
  check(book);
  ABRecordRef added = person("New");
  ABAddressBookAddRecord(book, added);
  EXPECT_EQ(added->recordID, 8);
  ABAddressBookRemoveRecord(book, added);
  ASSERT_TRUE(ABAddressBookSave(book));
  EXPECT_FALSE(std::filesystem::exists(plistPath));
  check(ABAddressBookCreate());
}

// Texts the device keeps are UTF-8 without NUL; a contact with any other is refused whole.
TEST_F(ABAddressBookTest, AContactTheDeviceCannotKeepIsRefused) {
  ABAddressBookRef book = ABAddressBookCreate();
  auto withList = [](const std::string& label, Value value) {
    ABRecordRef record = person("x");
    ABMultiValue list;
    list.add(std::move(value), label);
    ABRecordSetMultiValue(record, kABPersonAddressProperty, list);
    return record;
  };
  struct Case {
    const char* name;
    ABRecordRef record;
    bool taken;
  };
  const Case cases[] = {
      {"plain", person("ok"), true},
      {"NUL in a value", person(std::string("a\0b", 3)), false},
      {"not UTF-8", person("caf\xE9"), false},
      {"NUL in a label", withList(std::string("\0", 1), Value(Value::Dictionary{})), false},
      {"NUL in a map", withList(kABHomeLabel, Value{{"City", Value(std::string("\0", 1))}}), false},
      {"a map", withList(kABHomeLabel, Value{{"City", Value("Lake")}}), true},
  };
  long count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_EQ(ABAddressBookAddRecord(book, c.record, &error), c.taken);
    if (c.taken) {
      ++count;
    } else {
      EXPECT_EQ(error.domain, "ABAddressBookErrorDomain");
    }
    EXPECT_EQ(ABAddressBookGetPersonCount(book), count);
  }
  ASSERT_TRUE(ABAddressBookSave(book));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"ok", "x"}));
}

// A book of 1,100 contacts with a 64 KB picture each (72 MB, past the 64 MiB the property-list
// reader takes) saves and reads back whole.
TEST_F(ABAddressBookTest, ALargeBookSavesAndReadsBackWhole) {
  ABAddressBookRef book = ABAddressBookCreate();
  for (int i = 0; i < 1100; ++i) {
    ABRecordRef record = person("p" + std::to_string(i));
    ABPersonSetImageData(record, Data(64 * 1024, static_cast<std::uint8_t>(i)));
    ABAddressBookAddRecord(book, record);
  }
  ASSERT_TRUE(ABAddressBookSave(book));
  EXPECT_GT(storeSize(), std::uintmax_t{64} << 20);
  std::vector<ABRecordRef> people = ABAddressBookCopyArrayOfAllPeople(ABAddressBookCreate());
  ASSERT_EQ(people.size(), 1100u);
  EXPECT_EQ(ABPersonCopyImageData(people[1099]), Data(64 * 1024, static_cast<std::uint8_t>(1099)));
}

}  // namespace
}  // namespace lumra
