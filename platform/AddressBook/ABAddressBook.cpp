/*
 * Implements the address-book functions on an in-memory ABAddressBook, leaving reads and writes of
 * the store file to ABAddressBookStore. A book keeps people in the order they were added, with
 * positions mapping each record ID to its index. Removal nulls the slot and lowers personCount,
 * and the next listing closes the gaps. Functions that touch people or the stored state take the
 * book's mutex, while record getters and setters work on the record alone and mark it
 * changedSinceSave. The access answer and the label language are process-wide settings, read when
 * a book is opened, when access is requested and when a label is localized.
 */
#include "platform/AddressBook/ABAddressBook.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/AddressBook/ABAddressBookStore.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

// Atomic so it can be set and read from any thread without a lock; it starts as granted.
std::atomic<ABAccessAnswer> abAccessAnswer{ABAccessAnswer::kGranted};
std::mutex abLanguageMutex;
// Built with "en" on the first call; every read and write goes through abLanguageMutex.
std::string& abLabelLanguage() {
  static NoDestructor<std::string> language("en");
  return *language;
}
constexpr const char* kABErrorDomain = "ABAddressBookErrorDomain";
// The store refused the operation (kABOperationNotPermittedByStoreError).
constexpr long kABOperationNotPermittedByStoreError = 0;

// Text the device keeps: UTF-8 without NUL.
bool abTextFits(std::string_view text) {
  // A NUL fails the text even when the bytes are valid UTF-8, as with "a\0b".
  return text.find('\0') == std::string_view::npos && IsValidUTF8(text);
}

// Walks arrays and dictionaries recursively, checking dictionary keys as well as values; any value
// that is neither text, array nor dictionary fits.
bool abValueFits(const Value& value) {
  if (const std::string* text = value.string()) return abTextFits(*text);
  if (const Value::Array* array = value.array()) {
    return std::all_of(array->begin(), array->end(), abValueFits);
  }
  if (const Value::Dictionary* map = value.dictionary()) {
    return std::all_of(map->begin(), map->end(), [](const auto& entry) {
      return abTextFits(entry.key) && abValueFits(entry.value);
    });
  }
  return true;
}

// Checks every single value, then each list entry's label and value; the first failure ends the
// walk.
bool abRecordFits(const ABRecord& record) {
  for (const auto& [property, value] : record.values) {
    if (!abValueFits(value)) return false;
  }
  for (const auto& [property, list] : record.multiValues) {
    for (const auto& entry : list.entries) {
      if (!abTextFits(entry.label) || !abValueFits(entry.value)) return false;
    }
  }
  return true;
}

// Closes the gaps removals left, so the list is the contacts in order.
void abCompact(ABAddressBook& book) {
  // Each add grows both people and personCount, and each removal nulls a slot and lowers only the
  // count, so equal sizes mean no gaps: 3 people with one removed gives size 3 and count 2, so
  // compaction runs.
  if (book.people.size() == book.personCount) return;
  std::erase(book.people, nullptr);
  // Erasing shifts indices, so positions is rebuilt; stale indices would make a removal null the
  // wrong contact.
  book.positions.clear();
  for (std::size_t i = 0; i < book.people.size(); ++i) {
    book.positions[book.people[i]->recordID] = i;
  }
}

// The pointer points into record.multiValues and is valid only until that vector grows.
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
      "AddressBook.store");
}

ABAddressBookRef ABAddressBookCreateWithOptions(Error* error) {
  // With the error answer no book is made, and the error is passed out through SetError.
  if (abAccessAnswer == ABAccessAnswer::kError) {
    SetError(error, Error(kABErrorDomain, 1));
    return nullptr;
  }
  return ABAddressBookCreate();
}

ABAddressBookRef ABAddressBookCreate() {
  auto book = std::make_shared<ABAddressBook>();
  ABAddressBookStoreLoad(*book);
  return book;
}

void ABAddressBookRequestAccessWithCompletion(
    const ABAddressBookRef& book, std::function<void(bool granted, std::optional<Error>)> done) {
  // The answer is read once, now, so changing the setting later does not alter a completion that
  // is already queued.
  const ABAccessAnswer answer = abAccessAnswer;
  dispatch_async(dispatch_get_main_queue(), [answer, done = std::move(done)] {
    if (answer == ABAccessAnswer::kError) {
      done(false, Error(kABErrorDomain, 1));
    } else {
      // Both kGranted and kNoRequest report true; only kRefused reports false, and it gives no
      // error.
      done(answer != ABAccessAnswer::kRefused, std::nullopt);
    }
  });
}

void ABAddressBookRevert(const ABAddressBookRef& book) {
  std::lock_guard lock(book->mutex);
  ABAddressBookStoreLoad(*book);
}

std::vector<ABRecordRef> ABAddressBookCopyArrayOfAllPeople(const ABAddressBookRef& book) {
  std::lock_guard lock(book->mutex);
  // Gaps are closed first, so the returned copy holds no nulls.
  abCompact(*book);
  return book->people;
}

long ABAddressBookGetPersonCount(const ABAddressBookRef& book) {
  std::lock_guard lock(book->mutex);
  return static_cast<long>(book->personCount);
}

bool ABAddressBookRemoveRecord(const ABAddressBookRef& book, const ABRecordRef& record) {
  if (!record) return false;
  std::lock_guard lock(book->mutex);
  auto found = book->positions.find(record->recordID);
  // A record this book does not hold, or one already removed, has no position, so removing it
  // again returns false and changes nothing.
  if (found == book->positions.end()) return false;
  book->people[found->second] = nullptr;
  // Only contacts the file already holds are queued for removal from it; a contact added and
  // removed between saves leaves nothing in the file.
  if (book->stored.recordBytes.count(record->recordID)) {
    book->stored.removed.push_back(record->recordID);
  }
  book->positions.erase(found);
  --book->personCount;
  return true;
}

bool ABAddressBookAddRecord(const ABAddressBookRef& book, const ABRecordRef& record, Error* error) {
  if (!record) return false;
  // The check runs before the lock is taken and before anything changes, so a refused contact
  // leaves the book untouched.
  if (!abRecordFits(*record)) {
    SetError(error, Error(kABErrorDomain, kABOperationNotPermittedByStoreError,
                          {{"reason", Value("a text is not UTF-8 or holds a NUL")}}));
    return false;
  }
  std::lock_guard lock(book->mutex);
  // Each add takes the book's next ID and marks the record changed, so the next save writes it.
  record->recordID = book->nextID++;
  record->changedSinceSave = true;
  // The index is recorded before push_back, so it is the new element's index.
  book->positions[record->recordID] = book->people.size();
  book->people.push_back(record);
  ++book->personCount;
  return true;
}

bool ABAddressBookSave(const ABAddressBookRef& book, Error* error) {
  std::lock_guard lock(book->mutex);
  return ABAddressBookStoreSave(*book, error);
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
  // Unknown labels, free text included, come back as given without taking the lock.
  auto it = kNames.find(label);
  if (it == kNames.end()) return std::string(label);
  std::lock_guard lock(abLanguageMutex);
  // Any language other than "zh" gets the English name.
  return abLabelLanguage() == "zh" ? it->second.chinese : it->second.english;
}

ABRecordRef ABPersonCreate() { return std::make_shared<ABRecord>(); }

std::optional<Value> ABRecordCopyValue(const ABRecordRef& record, ABPropertyID property) {
  // The first pair for the property wins; ABRecordSetValue never adds a second one.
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
  // An existing property is replaced in place and keeps its position; only a new one is appended.
  for (auto& [p, v] : record->values) {
    if (p == property) {
      v = std::move(value);
      record->changedSinceSave = true;
      return true;
    }
  }
  record->values.emplace_back(property, std::move(value));
  record->changedSinceSave = true;
  return true;
}

bool ABRecordSetMultiValue(const ABRecordRef& record, ABPropertyID property, ABMultiValue value) {
  // Replaces an existing list whole rather than merging entries; a new property is appended.
  if (ABMultiValue* list = abFindList(*record, property)) {
    *list = std::move(value);
  } else {
    record->multiValues.emplace_back(property, std::move(value));
  }
  record->changedSinceSave = true;
  return true;
}

std::optional<Data> ABPersonCopyImageData(const ABRecordRef& record) { return record->imageData; }

bool ABPersonSetImageData(const ABRecordRef& record, Data data) {
  record->imageData = std::move(data);
  record->changedSinceSave = true;
  return true;
}

}  // namespace lumra
