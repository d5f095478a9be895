#include "platform/AddressBook/ABAddressBook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

std::atomic<ABAccessAnswer> abAccessAnswer{ABAccessAnswer::kGranted};
std::mutex abLanguageMutex;
std::string& abLabelLanguage() {
  static NoDestructor<std::string> language("en");
  return *language;
}
// Saves of several opened books go to one file one at a time.
std::mutex abStoreMutex;

constexpr const char* kABErrorDomain = "ABAddressBookErrorDomain";

// Property lists cannot hold dates before 1932, and birthdays can be older: dates travel as
// a one-key map of their seconds since 1970.
constexpr const char* kABDateKey = "$date";

Value abEncodeValue(const Value& value) {
  if (const Date* date = value.date()) {
    return Value{{kABDateKey, Value(date->secondsSince1970)}};
  }
  if (const Value::Dictionary* map = value.dictionary()) {
    Value::Dictionary out;
    for (const auto& entry : *map) out.set(entry.key, abEncodeValue(entry.value));
    return Value(std::move(out));
  }
  return value;
}

Value abDecodeValue(const Value& value) {
  if (const Value::Dictionary* map = value.dictionary()) {
    if (map->size() == 1 && map->contains(kABDateKey)) {
      return Value(Date{(*map)[kABDateKey].doubleValue()});
    }
    Value::Dictionary out;
    for (const auto& entry : *map) out.set(entry.key, abDecodeValue(entry.value));
    return Value(std::move(out));
  }
  return value;
}

Value abEncodeRecord(const ABRecord& record) {
  Value::Array values;
  for (const auto& [property, value] : record.values) {
    values.push_back(Value{{"property", Value(property)}, {"value", abEncodeValue(value)}});
  }
  Value::Array lists;
  for (const auto& [property, list] : record.multiValues) {
    Value::Array entries;
    for (const auto& entry : list.entries) {
      entries.push_back(
          Value{{"label", Value(entry.label)}, {"value", abEncodeValue(entry.value)}});
    }
    lists.push_back(Value{{"property", Value(property)}, {"entries", Value(std::move(entries))}});
  }
  Value::Dictionary out{{"id", Value(record.recordID)},
                        {"values", Value(std::move(values))},
                        {"lists", Value(std::move(lists))}};
  if (record.imageData) out.set("image", Value(*record.imageData));
  return Value(std::move(out));
}

ABRecordRef abDecodeRecord(const Value& stored) {
  auto record = std::make_shared<ABRecord>();
  record->recordID = static_cast<ABRecordID>(stored["id"].int64Value());
  if (const Value::Array* values = stored["values"].array()) {
    for (const Value& v : *values) {
      record->values.emplace_back(static_cast<ABPropertyID>(v["property"].int64Value()),
                                  abDecodeValue(v["value"]));
    }
  }
  if (const Value::Array* lists = stored["lists"].array()) {
    for (const Value& l : *lists) {
      ABMultiValue list;
      if (const Value::Array* entries = l["entries"].array()) {
        for (const Value& e : *entries)
          list.add(abDecodeValue(e["value"]), e["label"].stringValue());
      }
      record->multiValues.emplace_back(static_cast<ABPropertyID>(l["property"].int64Value()),
                                       std::move(list));
    }
  }
  if (const Data* image = stored["image"].data()) record->imageData = *image;
  return record;
}

// Reads the store into the book; a missing file is an empty book.
void abLoad(ABAddressBook& book) {
  std::lock_guard store(abStoreMutex);
  book.people.clear();
  book.nextID = 1;
  auto plist =
      NSPropertyListSerialization::propertyListWithContentsOfFile(ABAddressBookStorePath());
  if (!plist) return;
  book.nextID = static_cast<ABRecordID>(std::max<std::int64_t>(1, (*plist)["nextID"].int64Value()));
  if (const Value::Array* people = (*plist)["people"].array()) {
    for (const Value& p : *people) book.people.push_back(abDecodeRecord(p));
  }
}

// Writes through a 0600 temporary file renamed over the store, so a reader sees the old or the
// new contacts and nobody else can read them.
bool abWriteAtomically(const Data& bytes, const std::string& path, Error* error) {
  const std::string folder = StringByDeletingLastPathComponent(path);
  NSFileManager fm;
  if (!fm.createDirectoryAtPath(folder, true, {}, error)) return false;
  const std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) ::fchmod(fd, 0600);
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    SetError(error, Error("NSPOSIXErrorDomain", saved, {{"path", Value(path)}}));
  }
  return ok;
}

ABMultiValue* abFindList(ABRecord& record, ABPropertyID property) {
  for (auto& [p, list] : record.multiValues) {
    if (p == property) return &list;
  }
  return nullptr;
}

}  // namespace

void ABAddressBookSetAuthorizationForTesting(ABAccessAnswer answer) { abAccessAnswer = answer; }

void ABAddressBookSetLabelLanguageForTesting(std::string language) {
  std::lock_guard lock(abLanguageMutex);
  abLabelLanguage() = std::move(language);
}

bool ABAddressBookHasRequestAccess() { return abAccessAnswer != ABAccessAnswer::kNoRequest; }

std::string ABAddressBookStorePath() {
  return StringByAppendingPathComponent(
      StringByAppendingPathComponent(
          NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true).front(),
          "AddressBook"),
      "AddressBook.plist");
}

ABAddressBookRef ABAddressBookCreateWithOptions(Error* error) {
  if (abAccessAnswer == ABAccessAnswer::kError) {
    SetError(error, Error(kABErrorDomain, 1));
    return nullptr;
  }
  return ABAddressBookCreate();
}

ABAddressBookRef ABAddressBookCreate() {
  auto book = std::make_shared<ABAddressBook>();
  abLoad(*book);
  return book;
}

void ABAddressBookRequestAccessWithCompletion(
    const ABAddressBookRef& book, std::function<void(bool granted, std::optional<Error>)> done) {
  const ABAccessAnswer answer = abAccessAnswer;
  dispatch_async(dispatch_get_main_queue(), [answer, done = std::move(done)] {
    if (answer == ABAccessAnswer::kError) {
      done(false, Error(kABErrorDomain, 1));
    } else {
      done(answer != ABAccessAnswer::kRefused, std::nullopt);
    }
  });
}

void ABAddressBookRevert(const ABAddressBookRef& book) {
  std::lock_guard lock(book->mutex);
  abLoad(*book);
}

std::vector<ABRecordRef> ABAddressBookCopyArrayOfAllPeople(const ABAddressBookRef& book) {
  std::lock_guard lock(book->mutex);
  return book->people;
}

long ABAddressBookGetPersonCount(const ABAddressBookRef& book) {
  std::lock_guard lock(book->mutex);
  return static_cast<long>(book->people.size());
}

bool ABAddressBookRemoveRecord(const ABAddressBookRef& book, const ABRecordRef& record) {
  std::lock_guard lock(book->mutex);
  for (auto it = book->people.begin(); it != book->people.end(); ++it) {
    if (*it == record || (*it)->recordID == record->recordID) {
      book->people.erase(it);
      return true;
    }
  }
  return false;
}

bool ABAddressBookAddRecord(const ABAddressBookRef& book, const ABRecordRef& record) {
  if (!record) return false;
  std::lock_guard lock(book->mutex);
  record->recordID = book->nextID++;
  book->people.push_back(record);
  return true;
}

bool ABAddressBookSave(const ABAddressBookRef& book, Error* error) {
  std::lock_guard lock(book->mutex);
  Value::Array people;
  for (const auto& person : book->people) people.push_back(abEncodeRecord(*person));
  Value plist{{"nextID", Value(book->nextID)}, {"people", Value(std::move(people))}};
  auto bytes = NSPropertyListSerialization::dataWithPropertyList(
      plist, NSPropertyListBinaryFormat_v1_0, error);
  if (!bytes) return false;
  std::lock_guard store(abStoreMutex);
  return abWriteAtomically(*bytes, ABAddressBookStorePath(), error);
}

std::string ABAddressBookCopyLocalizedLabel(std::string_view label) {
  struct Names {
    const char* english;
    const char* chinese;
  };
  static const std::map<std::string_view, Names> kNames{
      {kABHomeLabel, {"home", "住宅"}},
      {kABWorkLabel, {"work", "工作"}},
      {kABOtherLabel, {"other", "其他"}},
      {kABPersonPhoneMobileLabel, {"mobile", "手机"}},
      {kABPersonPhoneIPhoneLabel, {"iPhone", "iPhone"}},
      {kABPersonPhoneMainLabel, {"main", "主要"}},
      {kABPersonPhoneHomeFAXLabel, {"home fax", "住宅传真"}},
      {kABPersonPhoneWorkFAXLabel, {"work fax", "工作传真"}},
      {kABPersonPhoneOtherFAXLabel, {"other fax", "其他传真"}},
      {kABPersonPhonePagerLabel, {"pager", "传呼"}},
      {kABPersonHomePageLabel, {"home page", "首页"}},
      {kABPersonAnniversaryLabel, {"anniversary", "周年"}},
  };
  auto it = kNames.find(label);
  if (it == kNames.end()) return std::string(label);
  std::lock_guard lock(abLanguageMutex);
  return abLabelLanguage() == "zh" ? it->second.chinese : it->second.english;
}

ABRecordRef ABPersonCreate() { return std::make_shared<ABRecord>(); }

std::optional<Value> ABRecordCopyValue(const ABRecordRef& record, ABPropertyID property) {
  for (const auto& [p, value] : record->values) {
    if (p == property) return value;
  }
  return std::nullopt;
}

std::optional<ABMultiValue> ABRecordCopyMultiValue(const ABRecordRef& record,
                                                   ABPropertyID property) {
  if (ABMultiValue* list = abFindList(*record, property)) return *list;
  return std::nullopt;
}

bool ABRecordSetValue(const ABRecordRef& record, ABPropertyID property, Value value) {
  for (auto& [p, v] : record->values) {
    if (p == property) {
      v = std::move(value);
      return true;
    }
  }
  record->values.emplace_back(property, std::move(value));
  return true;
}

bool ABRecordSetMultiValue(const ABRecordRef& record, ABPropertyID property, ABMultiValue value) {
  if (ABMultiValue* list = abFindList(*record, property)) {
    *list = std::move(value);
  } else {
    record->multiValues.emplace_back(property, std::move(value));
  }
  return true;
}

std::optional<Data> ABPersonCopyImageData(const ABRecordRef& record) { return record->imageData; }

bool ABPersonSetImageData(const ABRecordRef& record, Data data) {
  record->imageData = std::move(data);
  return true;
}

}  // namespace lumra
