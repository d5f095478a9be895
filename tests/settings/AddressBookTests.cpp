/*
 * Tests the contacts store and AddressBookParser, the backup and restore of device contacts as
 * vCard text. The fixture fixes the default time zone and gives each test a sandbox. onWorker runs
 * blocking parser steps on a thread while the main loop turns. backupAndRestore chains a full
 * backup, a replacement of the device contacts and a restore. describe turns a record into text
 * that leaves out store-assigned dates, so records can be compared as strings. The cases cover
 * file permissions, authorization answers, field and label round trips, unlabeled entries, refused
 * cards, files without cards and files too large.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSTimeZone.h"
#include "settings/AddressBookParser.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Logs each delegate callback as one string in call order and always returns true, so tests can
// compare the exact sequence.
struct RecordingDelegate : AddressBookParserDelegate {
  std::vector<std::string> calls;
  bool updateProgress(const std::string& text) override {
    calls.push_back("progress " + text);
    return true;
  }
  bool uploadLocalCount(const std::string& count) override {
    calls.push_back("count " + count);
    return true;
  }
  bool addressBookUpdate() override {
    calls.push_back("update");
    return true;
  }
  bool addressBookUnavailable() override {
    calls.push_back("unavailable");
    return true;
  }
  bool addressBookDeniedAcess() override {
    calls.push_back("denied");
    return true;
  }
};

// Builds a person from property/value pairs, set in the given order.
ABRecordRef makeRecord(std::initializer_list<std::pair<ABPropertyID, Value>> values) {
  ABRecordRef record = ABPersonCreate();
  for (const auto& [p, v] : values) ABRecordSetValue(record, p, v);
  return record;
}

// Builds one multi-value list in entry order, each value under its label, and sets it as the
// record's property.
void addList(const ABRecordRef& record, ABPropertyID property,
             std::initializer_list<std::pair<const char*, Value>> entries) {
  ABMultiValue list;
  for (const auto& [label, value] : entries) list.add(value, label);
  ABRecordSetMultiValue(record, property, list);
}

class AddressBookTest : public ::testing::Test {
 protected:
  // TearDown restores the granted authorization answer, because AccessAnswers changes it for later
  // tests.
  void SetUp() override { ASSERT_TRUE(NSTimeZone::setDefaultTimeZone("Asia/Shanghai")); }
  void TearDown() override {
    ABAddressBookSetAuthorizationForTesting(ABAccessAnswer::kGranted);
    NSTimeZone::resetDefaultTimeZone();
  }

  // Runs a parser step on a worker, as the contacts screen does, while the main loop answers.
  bool onWorker(const std::function<bool()>& step) {
    // done is atomic because runUntil polls it from the main thread. result is read only after
    // join, which orders the worker's write before the read.
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
      result = step();
      done = true;
    });
    bool finished = test::runUntil([&] { return done.load(); });
    worker.join();
    EXPECT_TRUE(finished);
    return result;
  }

  static Date day(const char* text) {
    // The POSIX locale fixes the parse of "yyyy-MM-dd" text. The result is dereferenced, so
    // callers must pass text in that form.
    NSDateFormatter formatter;
    formatter.setLocale("en_US_POSIX");
    formatter.setDateFormat("yyyy-MM-dd");
    return *formatter.dateFromString(text);
  }

  static void saveContacts(const std::vector<ABRecordRef>& records) {
    // Removes every stored person before adding the given ones, then saves, so the store ends with
    // exactly these records.
    ABAddressBookRef book = ABAddressBookCreate();
    for (const auto& r : ABAddressBookCopyArrayOfAllPeople(book))
      ABAddressBookRemoveRecord(book, r);
    for (const auto& r : records) ABAddressBookAddRecord(book, r);
    ASSERT_TRUE(ABAddressBookSave(book));
  }

  // Values and lists in a fixed order, without what the store itself assigns.
  static std::string describe(const ABRecordRef& record) {
    // Property IDs are sorted, but list entries keep their order, so a restore that reorders
    // entries still shows a difference.
    auto values = record->values;
    values.erase(std::remove_if(values.begin(), values.end(),
                                [](const auto& v) {
                                  return v.first == kABPersonCreationDateProperty ||
                                         v.first == kABPersonModificationDateProperty;
                                }),
                 values.end());
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto lists = record->multiValues;
    std::sort(lists.begin(), lists.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [p, v] : values) {
      // Dates print as whole seconds since 1970, so a birthday shifted by the time zone would
      // show.
      out += std::to_string(p) + "=" +
             (v.date() ? std::to_string(v.date()->secondsSince1970) : v.stringValue()) + "\n";
    }
    for (const auto& [p, list] : lists) {
      for (const auto& e : list.entries) {
        out += std::to_string(p) + "[" + e.label + "]=";
        if (e.value.date()) {
          out += std::to_string(e.value.date()->secondsSince1970);
        } else if (const auto* map = e.value.dictionary()) {
          for (const auto& kv : *map) out += kv.key + ":" + kv.value.stringValue() + ",";
        } else {
          out += e.value.stringValue();
        }
        out += "\n";
      }
    }
    if (record->imageData) out += "image " + std::to_string(record->imageData->size()) + "\n";
    return out;
  }

  // Backs up the device contacts into a file (given in `file` when asked), puts a stranger in
  // their place, restores the file and gives the device contacts then.
  std::vector<ABRecordRef> backupAndRestore(std::string* file = nullptr) {
    // The backup reads all people on a worker, then concatenates each person's vCard text in
    // order.
    AddressBookParser backup;
    EXPECT_TRUE(onWorker([&] { return backup.getPeoples(); }));
    std::string cards;
    for (const auto& person : backup.allPeople) {
      person->to_vcardString();
      cards += person->vcardString;
    }
    if (file) *file = cards;
    const std::string path = sandbox_.root() + "/backup.vcf";
    std::ofstream(path, std::ios::binary) << cards;

    // A lone "Stranger" replaces the originals, so only the restore can bring them back.
    saveContacts({makeRecord({{kABPersonFirstNameProperty, Value("Stranger")}})});
    AddressBookParser restore;
    auto delegate = std::make_shared<RecordingDelegate>();
    restore.delegate = delegate;
    EXPECT_TRUE(restore.parseFromFile(path));
    EXPECT_TRUE(onWorker([&] { return restore.savePeoples(); }));
    // The restore counts as finished once the delegate's last call is "progress 100%". The people
    // are then read through a new book.
    EXPECT_TRUE(test::runUntil(
        [&] { return !delegate->calls.empty() && delegate->calls.back() == "progress 100%"; }));
    return ABAddressBookCopyArrayOfAllPeople(ABAddressBookCreate());
  }

  // Created before SetUp, so each test's files live under its own root.
  test::TempSandbox sandbox_;
};

TEST_F(AddressBookTest, StoreIsPrivateAndRevertReadsItAgain) {
  // 1899-12-31 lies before 1970, so the birthday is stored as a negative number of seconds and
  // must still come back equal.
  saveContacts({makeRecord({{kABPersonFirstNameProperty, Value("Ann")},
                            {kABPersonBirthdayProperty, Value(day("1899-12-31"))}})});
  struct stat info {};
  ASSERT_EQ(::stat(ABAddressBookStorePath().c_str(), &info), 0);
  // The store file must be readable and writable by its owner only (0600).
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ABAddressBookRef book = ABAddressBookCreate();
  auto people = ABAddressBookCopyArrayOfAllPeople(book);
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(ABRecordCopyValue(people[0], kABPersonBirthdayProperty), Value(day("1899-12-31")));
  ABAddressBookRemoveRecord(book, people[0]);
  EXPECT_EQ(ABAddressBookGetPersonCount(book), 0);
  // Revert drops the unsaved removal and reads the store again, bringing the count back to 1.
  ABAddressBookRevert(book);
  EXPECT_EQ(ABAddressBookGetPersonCount(book), 1);
}

TEST_F(AddressBookTest, AccessAnswers) {
  saveContacts({ABPersonCreate(), ABPersonCreate()});
  struct Case {
    ABAccessAnswer answer;
    long returned;
    std::vector<std::string> calls;
  };
  // Granted returns 0 and reports the count through the delegate. NoRequest returns the count of 2
  // directly. Refused and error each make a single delegate call and nothing else.
  const Case cases[] = {
      {ABAccessAnswer::kGranted, 0, {"count 2", "update"}},
      {ABAccessAnswer::kRefused, 0, {"denied"}},
      {ABAccessAnswer::kError, 0, {"unavailable"}},
      {ABAccessAnswer::kNoRequest, 2, {"update"}},
  };
  for (const auto& c : cases) {
    ABAddressBookSetAuthorizationForTesting(c.answer);
    auto delegate = std::make_shared<RecordingDelegate>();
    AddressBookParser parser;
    parser.delegate = delegate;
    EXPECT_EQ(parser.getPeopleCount(), c.returned);
    EXPECT_TRUE(test::runUntil([&] { return delegate->calls.size() >= c.calls.size(); }));
    // runUntil stops once enough calls have arrived. Draining the remaining work afterwards lets
    // any extra call show up in the comparison.
    test::runPendingWork();
    EXPECT_EQ(delegate->calls, c.calls);

    AddressBookParser reader;
    reader.delegate = delegate;
    const bool readable =
        c.answer == ABAccessAnswer::kGranted || c.answer == ABAccessAnswer::kNoRequest;
    // Reading all people succeeds, and fills allPeople with both records, only when access is
    // granted or no request is needed.
    EXPECT_EQ(onWorker([&] { return reader.getPeoples(); }), readable);
    EXPECT_EQ(reader.allPeople.size(), readable ? 2u : 0u);
  }
}

// Device contacts -> backup file -> device contacts again, over every field and label kind.
TEST_F(AddressBookTest, BackupFileRestoresTheSameContacts) {
  // Mixes ";" and ":", which separate parts of a card line, with "%" and the three characters
  // "%41", and a CR LF. All of it must come back unchanged.
  const std::string tricky = "x;y:z %41 % & \r\nend";
  ABRecordRef full = makeRecord({
      {kABPersonFirstNameProperty, Value("First")},
      {kABPersonLastNameProperty, Value(tricky)},
      {kABPersonMiddleNameProperty, Value("M")},
      {kABPersonPrefixProperty, Value("Dr")},
      {kABPersonSuffixProperty, Value("Jr")},
      {kABPersonNicknameProperty, Value("Nick")},
      {kABPersonFirstNamePhoneticProperty, Value("fp")},
      {kABPersonLastNamePhoneticProperty, Value("lp")},
      {kABPersonMiddleNamePhoneticProperty, Value("mp")},
      {kABPersonOrganizationProperty, Value("Org")},
      {kABPersonJobTitleProperty, Value("Boss")},
      {kABPersonDepartmentProperty, Value("Dept")},
      {kABPersonBirthdayProperty, Value(day("1975-03-09"))},
      {kABPersonNoteProperty, Value(tricky)},
  });
  addList(full, kABPersonEmailProperty,
          {{kABHomeLabel, Value("h@x")},
           {kABWorkLabel, Value("w@x")},
           {kABOtherLabel, Value("o@x")},
           {"Private", Value(tricky)}});
  addList(full, kABPersonPhoneProperty,
          {{kABPersonPhoneMobileLabel, Value("1")},
           {kABPersonPhoneIPhoneLabel, Value("2")},
           {kABHomeLabel, Value("3")},
           {kABWorkLabel, Value("4")},
           {kABPersonPhoneMainLabel, Value("5")},
           {kABPersonPhoneHomeFAXLabel, Value("6")},
           {kABPersonPhoneWorkFAXLabel, Value("7")},
           {kABPersonPhoneOtherFAXLabel, Value("8")},
           {kABPersonPhonePagerLabel, Value("9")},
           {kABOtherLabel, Value("10")},
           {"Boat", Value("11")}});
  addList(full, kABPersonAddressProperty,
          {{kABHomeLabel, Value(Value::Dictionary{})},
           {kABWorkLabel, Value{{"Street", Value("1 A & B\nFloor 2")},
                                {"City", Value("C;ity")},
                                {"State", Value("S")},
                                {"ZIP", Value("100")},
                                {"Country", Value("CN")},
                                {"CountryCode", Value("cn")}}},
           {"Cabin", Value{{"City", Value("Lake")}}}});
  addList(full, kABPersonDateProperty,
          {{kABPersonAnniversaryLabel, Value(day("2001-06-30"))},
           {kABOtherLabel, Value(day("1931-01-01"))},
           {"Met", Value(day("2010-12-31"))}});
  addList(full, kABPersonInstantMessageProperty,
          {{kABHomeLabel, Value{{"service", Value("QQ")}, {"username", Value("abc")}}},
           {"TEL", Value{{"service", Value("Skype")}, {"username", Value("s:1")}}},
           {"DATE", Value{{"username", Value("only")}}}});
  addList(full, kABPersonURLProperty,
          {{kABPersonHomePageLabel, Value("http://a/?q=1;2")},
           {kABHomeLabel, Value("h")},
           {kABWorkLabel, Value("w")},
           {kABOtherLabel, Value("o")},
           {"Blog", Value("b")}});
  // Covers a built-in label written in its "_$!<...>!$_" form next to a generic label and free
  // labels.
  addList(full, kABPersonRelatedNamesProperty,
          {{"_$!<Mother>!$_", Value("Mum")}, {kABOtherLabel, Value("X")}, {"Coach", Value("C")}});
  addList(full, kABPersonSocialProfileProperty,
          {{"_$!<Twitter>!$_", Value{{"service", Value("twitter")}, {"username", Value("t")}}},
           {"Weibo", Value{{"service", Value("Weibo")}, {"username", Value("w")}}}});
  // The image bytes include 0 and 255, so the image must survive as binary and not as text.
  ABPersonSetImageData(full, Data{0x89, 'P', 'N', 'G', 0, 1, 2, 255});

  // Besides the full record, three sparse ones: only a middle name, only a department, and nothing
  // at all. Each must still come back as its own contact, in the same position.
  const std::vector<ABRecordRef> originals{
      full,
      makeRecord({{kABPersonMiddleNameProperty, Value("OnlyMiddle")}}),
      makeRecord({{kABPersonDepartmentProperty, Value("Sales")}}),
      ABPersonCreate(),
  };
  saveContacts(originals);
  const std::vector<ABRecordRef> restored = backupAndRestore();
  ASSERT_EQ(restored.size(), originals.size());
  for (std::size_t i = 0; i < originals.size(); ++i) {
    EXPECT_EQ(describe(restored[i]), describe(originals[i])) << "contact " << i;
  }
}

// An entry the user gave no label is backed up under the generic label and comes back with it.
TEST_F(AddressBookTest, EntriesWithoutALabelComeBackUnderTheGenericOne) {
  ABRecordRef unlabelled = makeRecord({{kABPersonFirstNameProperty, Value("Ann")}});
  addList(unlabelled, kABPersonPhoneProperty,
          {{"", Value("13800000001")}, {kABPersonPhoneMobileLabel, Value("2")}});
  addList(unlabelled, kABPersonEmailProperty, {{"", Value("a@x")}});
  addList(unlabelled, kABPersonAddressProperty,
          {{"", Value{{"Street", Value("1 Road")}, {"City", Value("Town")}}}});
  addList(unlabelled, kABPersonDateProperty, {{"", Value(day("2001-06-30"))}});
  addList(unlabelled, kABPersonURLProperty, {{"", Value("http://a/")}});
  addList(unlabelled, kABPersonInstantMessageProperty, {{"", Value{{"service", Value("QQ")}}}});
  addList(unlabelled, kABPersonRelatedNamesProperty, {{"", Value("Bo")}});
  saveContacts({unlabelled});

  ABRecordRef expected = makeRecord({{kABPersonFirstNameProperty, Value("Ann")}});
  addList(expected, kABPersonPhoneProperty,
          {{kABOtherLabel, Value("13800000001")}, {kABPersonPhoneMobileLabel, Value("2")}});
  addList(expected, kABPersonEmailProperty, {{kABOtherLabel, Value("a@x")}});
  addList(expected, kABPersonAddressProperty,
          {{kABOtherLabel, Value{{"Street", Value("1 Road")}, {"City", Value("Town")}}}});
  addList(expected, kABPersonDateProperty, {{kABOtherLabel, Value(day("2001-06-30"))}});
  addList(expected, kABPersonURLProperty, {{kABOtherLabel, Value("http://a/")}});
  addList(expected, kABPersonInstantMessageProperty,
          {{kABOtherLabel, Value{{"service", Value("QQ")}}}});
  addList(expected, kABPersonRelatedNamesProperty, {{kABOtherLabel, Value("Bo")}});

  std::string file;
  std::vector<ABRecordRef> restored = backupAndRestore(&file);
  // The card text shows the generic OTHER label. In ADR, "1 Road" is the third field and "Town"
  // the fourth.
  EXPECT_NE(file.find("TEL;OTHER:13800000001\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("EMAIL;INTERNET;OTHER:a@x\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("ADR;OTHER:;;1 Road;Town;;;\r\n"), std::string::npos) << file;
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(describe(restored[0]), describe(expected));

  // A card's empty free label brings its value back under the generic label too.
  const std::string path = sandbox_.root() + "/empty-labels.vcf";
  // A handwritten card whose free labels are empty. The first N field becomes the first name, as
  // the expected record shows.
  std::ofstream(path, std::ios::binary)
      << "BEGIN:VCARD\r\nN:Bo;;;;;;;\r\nTEL;LABEL=:5\r\nEMAIL;INTERNET;LABEL=:b@x\r\n"
         "ADR;LABEL=:;;2 Lane;;;;\r\nEND:VCARD\r\n";
  AddressBookParser restore;
  ASSERT_TRUE(restore.parseFromFile(path));
  ASSERT_TRUE(onWorker([&] { return restore.savePeoples(); }));
  ABRecordRef card = makeRecord({{kABPersonFirstNameProperty, Value("Bo")}});
  addList(card, kABPersonPhoneProperty, {{kABOtherLabel, Value("5")}});
  addList(card, kABPersonEmailProperty, {{kABOtherLabel, Value("b@x")}});
  addList(card, kABPersonAddressProperty, {{kABOtherLabel, Value{{"Street", Value("2 Lane")}}}});
  restored = ABAddressBookCopyArrayOfAllPeople(ABAddressBookCreate());
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(describe(restored[0]), describe(card));
}

// A card the device will not take (here a NUL in the note) is left out and counted; the others
// are restored. When the device takes none, it keeps what it had.
TEST_F(AddressBookTest, ACardTheDeviceRefusesIsLeftOutAndCounted) {
  struct Case {
    const char* name;
    std::string cards;
    bool saved;
    std::size_t leftOut;
    std::vector<std::string> names;
  };
  // "%00" in a note or a label decodes to a NUL, which the device refuses. That card is counted in
  // leftOut, and the good cards are still saved.
  const std::string ann = "BEGIN:VCARD\r\nN:Ann;;;;;;;\r\nEND:VCARD\r\n";
  const std::string nul = "BEGIN:VCARD\r\nN:Bad;;;;;;;\r\nNOTE:a%00b\r\nEND:VCARD\r\n";
  const std::string nulLabel = "BEGIN:VCARD\r\nN:Bad2;;;;;;;\r\nTEL;LABEL=%00:1\r\nEND:VCARD\r\n";
  const std::string cy = "BEGIN:VCARD\r\nN:Cy;;;;;;;\r\nEND:VCARD\r\n";
  const Case cases[] = {
      {"one bad card among good ones", ann + nul + cy + nulLabel, true, 2, {"Ann", "Cy"}},
      {"only bad cards", nul + nulLabel, false, 2, {"Stranger"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saveContacts({makeRecord({{kABPersonFirstNameProperty, Value("Stranger")}})});
    const std::string path = sandbox_.root() + "/refused.vcf";
    std::ofstream(path, std::ios::binary) << c.cards;
    AddressBookParser restore;
    ASSERT_TRUE(restore.parseFromFile(path));
    EXPECT_EQ(onWorker([&] { return restore.savePeoples(); }), c.saved);
    EXPECT_EQ(restore.leftOut, c.leftOut);
    std::vector<std::string> names;
    for (const auto& record : ABAddressBookCopyArrayOfAllPeople(ABAddressBookCreate())) {
      names.push_back(ABRecordCopyValue(record, kABPersonFirstNameProperty)->stringValue());
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(AddressBookTest, FileWithoutCardsLeavesTheDeviceAlone) {
  saveContacts({makeRecord({{kABPersonFirstNameProperty, Value("Keep")}})});
  const std::string path = sandbox_.root() + "/bad.vcf";
  // Lowercase begin and end lines are not taken as a card. Parsing still succeeds with no people,
  // and the later save is refused without touching the device.
  std::ofstream(path, std::ios::binary) << "<html>error</html>\r\nbegin:vcard\r\nend:vcard\r\n";
  AddressBookParser parser;
  ASSERT_TRUE(parser.parseFromFile(path));
  EXPECT_TRUE(parser.allPeople.empty());
  EXPECT_FALSE(onWorker([&] { return parser.savePeoples(); }));
  EXPECT_EQ(ABAddressBookGetPersonCount(ABAddressBookCreate()), 1);

  // Text after the last card is no card.
  std::ofstream(path, std::ios::binary) << "BEGIN:VCARD\r\nN:a\r\nEND:VCARD\r\ntrailing";
  ASSERT_TRUE(parser.parseFromFile(path));
  // Reading again through the same parser holds only the new file's one card.
  EXPECT_EQ(parser.allPeople.size(), 1u);
  // A missing file fails without setting fileTooLarge.
  EXPECT_FALSE(parser.parseFromFile(sandbox_.root() + "/missing.vcf"));
  EXPECT_FALSE(parser.fileTooLarge);
}

// A file past the limit is refused unread, and the caller learns why (a sparse file: no disk).
TEST_F(AddressBookTest, AFileTooLargeIsRefusedForItsSize) {
  const std::string path = sandbox_.root() + "/large.vcf";
  std::ofstream(path, std::ios::binary) << "BEGIN:VCARD\r\nN:a\r\nEND:VCARD\r\n";
  AddressBookParser parser;
  // resize_file extends the file sparsely to one byte past the limit, so it uses no disk.
  std::filesystem::resize_file(path, AddressBookParser::kMaxFileSize + 1);
  EXPECT_FALSE(parser.parseFromFile(path));
  EXPECT_TRUE(parser.fileTooLarge);
  EXPECT_TRUE(parser.allPeople.empty());
  // A later failure for another reason clears fileTooLarge, so the flag describes only the most
  // recent call.
  EXPECT_FALSE(parser.parseFromFile(sandbox_.root() + "/missing.vcf"));
  EXPECT_FALSE(parser.fileTooLarge);
}

}  // namespace
}  // namespace lumra
