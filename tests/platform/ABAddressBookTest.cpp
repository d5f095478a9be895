#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "tests/support/ChildProcess.h"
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

std::string storeBytes() {
  std::ifstream in(ABAddressBookStorePath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeStoreBytes(const std::string& bytes) {
  std::filesystem::create_directories(
      std::filesystem::path(ABAddressBookStorePath()).parent_path());
  std::ofstream(ABAddressBookStorePath(), std::ios::binary | std::ios::trunc) << bytes;
}

// A closing entry: its frame and the next record ID.
constexpr std::size_t kClosingSize = 17 + 4;

std::string name(char prefix, int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%04d", prefix, i);
  return text;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stores kept beside the store, sorted.
std::vector<std::string> keptStores() {
  std::vector<std::string> kept;
  const std::filesystem::path store = ABAddressBookStorePath();
  if (!std::filesystem::exists(store.parent_path())) return kept;
  for (const auto& entry : std::filesystem::directory_iterator(store.parent_path())) {
    if (entry.path().filename().string().starts_with(store.filename().string() + ".kept-")) {
      kept.push_back(entry.path().string());
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// A store as earlier versions wrote it: the header, then two saves of entries framed by kind and
// length, each closed by the next record ID and a checksum of the save's entries. The first
// save puts contacts 1 and 2 ("a", "b"), the second contact 3 ("c").
std::string earlierFormatStore() {
  const std::string hex =
      "4c554d5241414201efcdab9078563412501700000001000000010000000100000073010000006100"
      "0000000050170000000200000001000000010000007301000000620000000000430c000000030000"
      "0054f5f2f058f5d12b50170000000300000001000000010000007301000000630000000000430c00"
      "000004000000391d9b6b611b60d5";
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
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

// One damaged byte costs at most the contact it lies in, and a store that cannot be read is kept
// under another name before a save writes a new one: a save never writes over what the book
// could not read. A book of 1,000 contacts saved, then 100 more in a second save, is damaged in
// one place; the book loads what it can, a new contact is saved, and the store then holds what
// loaded and the new contact, with the damaged store kept beside it.
TEST_F(ABAddressBookTest, DamageCostsAtMostTheContactItLiesInAndNothingUnreadIsWrittenOver) {
  {
    ABAddressBookRef book = ABAddressBookCreate();
    for (int i = 0; i < 1000; ++i) ABAddressBookAddRecord(book, person(name('p', i)));
    ASSERT_TRUE(ABAddressBookSave(book));
    for (int i = 0; i < 100; ++i) ABAddressBookAddRecord(book, person(name('q', i)));
    ASSERT_TRUE(ABAddressBookSave(book));
  }
  const std::string store = storeBytes();
  std::vector<std::string> all;
  for (int i = 0; i < 1000; ++i) all.push_back(name('p', i));
  for (int i = 0; i < 100; ++i) all.push_back(name('q', i));
  auto without = [&](const std::string& lost) {
    std::vector<std::string> names = all;
    std::erase(names, lost);
    return names;
  };
  // Where a contact's first name lies, and where its entry begins: the name follows the
  // record's ID, its count of values, the property, the value's tag and its length (14 bytes),
  // and the entry's frame of 17 bytes.
  auto at = [&](const std::string& first) {
    const std::size_t found = store.find(first);
    EXPECT_NE(found, std::string::npos);
    return found;
  };
  auto flipped = [&](std::size_t offset) {
    std::string bytes = store;
    bytes[offset] ^= 0x5A;
    return bytes;
  };
  const std::size_t lastClosing = store.size() - 2 * kClosingSize;

  struct Case {
    const char* name;
    std::string bytes;  // empty: a folder stands where the store is
    std::vector<std::string> loads;
    bool kept;
  };
  const Case cases[] = {
      {"a byte in a contact of the first save", flipped(at(name('p', 500)) + 2),
       without(name('p', 500)), true},
      {"a byte in a contact of the last save", flipped(at(name('q', 50)) + 1),
       without(name('q', 50)), true},
      {"a byte in a contact's entry header", flipped(at(name('p', 200)) - 14 - 17 + 2),
       without(name('p', 200)), true},
      {"a byte in the first save's closing",
       flipped(at(name('q', 0)) - 14 - 17 - 2 * kClosingSize + 5), all, true},
      {"a byte in the last save's closing", flipped(lastClosing + 7), all, true},
      {"a byte in the store's identity", flipped(10), all, false},
      {"a byte in the store's kind", flipped(3), {}, true},
      {"not a store", "not a store", {}, true},
      {"a folder", "", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ABAddressBookStorePath());
    for (const std::string& kept : keptStores()) std::filesystem::remove_all(kept);
    if (c.bytes.empty()) {
      std::filesystem::create_directories(ABAddressBookStorePath() + "/inside");
    } else {
      writeStoreBytes(c.bytes);
    }
    EXPECT_EQ(storedNames(), c.loads);

    ABAddressBookRef book = ABAddressBookCreate();
    ABAddressBookAddRecord(book, person("new"));
    ASSERT_TRUE(ABAddressBookSave(book));
    std::vector<std::string> after = c.loads;
    after.push_back("new");
    EXPECT_EQ(storedNames(), after);
    // A second save only appends: what was kept is kept once.
    ABAddressBookAddRecord(book, person("newer"));
    ASSERT_TRUE(ABAddressBookSave(book));

    const std::vector<std::string> kept = keptStores();
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    if (c.bytes.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(kept[0] + "/inside"));
    } else {
      EXPECT_EQ(fileBytes(kept[0]), c.bytes);
    }
  }

  // A store that cannot be kept (every name taken) is not written over: the save is refused.
  writeStoreBytes("not a store");
  for (int n = 1; n <= 100; ++n) {
    test::writeTextFile(ABAddressBookStorePath() + ".kept-" + std::to_string(n), "taken");
  }
  ABAddressBookRef book = ABAddressBookCreate();
  ABAddressBookAddRecord(book, person("new"));
  Error error;
  EXPECT_FALSE(ABAddressBookSave(book, &error));
  EXPECT_EQ(error.code, NSFileWriteFileExistsError);
  EXPECT_EQ(storeBytes(), "not a store");
}

// Stores written in the earlier format, whose saves carry one checksum each, still read; a save
// whose checksum fails costs that save, and the store is kept. The next save writes the store
// anew in the present format.
TEST_F(ABAddressBookTest, AStoreOfTheEarlierFormatStillReads) {
  const std::string whole = earlierFormatStore();
  std::string damaged = whole;
  damaged[whole.find('a')] ^= 0x01;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> loads;
    bool kept;
  };
  const Case cases[] = {
      {"whole", whole, {"a", "b", "c"}, false},
      {"a damaged first save", damaged, {"c"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& kept : keptStores()) std::filesystem::remove_all(kept);
    writeStoreBytes(c.bytes);
    EXPECT_EQ(storedNames(), c.loads);
    ABAddressBookRef book = ABAddressBookCreate();
    ABAddressBookAddRecord(book, person("d"));
    ASSERT_TRUE(ABAddressBookSave(book));
    EXPECT_EQ(storeBytes()[7], '\x02');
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
