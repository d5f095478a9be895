#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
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
  std::ofstream(ABAddressBookStorePath(), std::ios::binary | std::ios::trunc) << bytes;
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

// A save cut short by a crash, or whose bytes were damaged, is as if it never happened, and the
// next save writes over it.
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
  std::string damaged = second;
  damaged[first.size() + 40] ^= 0x20;
  const Case cases[] = {
      {"cut in the middle", second.substr(0, (first.size() + second.size()) / 2)},
      {"cut before its closing entry", second.substr(0, second.size() - 3)},
      {"a damaged byte", damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeStoreBytes(c.bytes);
    EXPECT_EQ(storedNames(), std::vector<std::string>{"a"});
    ABAddressBookRef next = ABAddressBookCreate();
    ABAddressBookAddRecord(next, person("c"));
    ASSERT_TRUE(ABAddressBookSave(next));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"a", "c"}));
  }
  writeStoreBytes("not a store");
  EXPECT_TRUE(storedNames().empty());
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
