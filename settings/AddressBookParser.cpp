/*
 * Moves contacts between the device's address book and Person objects in both directions, and
 * splits a backup file's text into cards. Reading uses a fixed table of single values plus the
 * labeled lists, and brings some labels back from their localized form. Writing runs the same
 * table and lists in reverse, mapping card words to the device's labels. openGranted blocks its
 * caller until the access answer arrives, so getPeoples and savePeoples must run off the main
 * thread. Progress goes out as percentage text: reading stays below 20%, a restore's deletes cover
 * 10–15% and its adds 15–99%, then "100%".
 */
#include "settings/AddressBookParser.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSThread.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

using ParserDelegateRef = std::weak_ptr<AddressBookParserDelegate>;

// Delegate calls go to the main thread; `wait` blocks the caller until the call returns.
void parserTellDelegate(const ParserDelegateRef& delegate,
                        std::function<void(AddressBookParserDelegate&)> call, bool wait) {
  // The delegate is held weakly and locked only when the block runs, so a delegate that has gone
  // by then gets no call.
  auto block = [delegate, call = std::move(call)] {
    if (auto d = delegate.lock()) call(*d);
  };
  if (!wait) {
    dispatch_async(dispatch_get_main_queue(), block);
  } else if (NSThread::isMainThread()) {
    // On the main thread, a synchronous dispatch to the main queue would wait on itself, so the
    // block runs inline instead.
    block();
  } else {
    dispatch_sync(dispatch_get_main_queue(), block);
  }
}

// The sixteen single values in the order they are read and set.
struct ParserSingleValue {
  ABPropertyID property;
  // Each table entry sets exactly one of text and date and leaves the other nullptr; which one is
  // set decides how the value is read and written.
  std::optional<std::string> Person::*text;
  std::optional<Date> Person::*date;
};

const std::vector<ParserSingleValue>& parserSingleValues() {
  // A function-local static, built on the first call and shared by reading and writing.
  static const std::vector<ParserSingleValue> values{
      {kABPersonFirstNameProperty, &Person::firstName, nullptr},
      {kABPersonLastNameProperty, &Person::lastName, nullptr},
      {kABPersonMiddleNameProperty, &Person::middleName, nullptr},
      {kABPersonPrefixProperty, &Person::prefix, nullptr},
      {kABPersonSuffixProperty, &Person::suffix, nullptr},
      {kABPersonNicknameProperty, &Person::nickname, nullptr},
      {kABPersonFirstNamePhoneticProperty, &Person::firstNamePhonetic, nullptr},
      {kABPersonLastNamePhoneticProperty, &Person::lastNamePhonetic, nullptr},
      {kABPersonMiddleNamePhoneticProperty, &Person::middleNamePhonetic, nullptr},
      {kABPersonOrganizationProperty, &Person::organization, nullptr},
      {kABPersonJobTitleProperty, &Person::jobTitle, nullptr},
      {kABPersonDepartmentProperty, &Person::department, nullptr},
      {kABPersonBirthdayProperty, nullptr, &Person::birthday},
      {kABPersonNoteProperty, &Person::note, nullptr},
      {kABPersonCreationDateProperty, nullptr, &Person::creationDate},
      {kABPersonModificationDateProperty, nullptr, &Person::modificationDate},
  };
  return values;
}

// One label in its English and Chinese localized forms, plus the word stored for it.
struct ParserLabelWord {
  const char* english;
  const char* chinese;
  const char* stored;
};

// Translates a localized label back to the word the card uses; other text stays as it is.
std::string parserTranslate(const std::string& localized,
                            std::initializer_list<ParserLabelWord> words) {
  for (const auto& w : words) {
    // For emails, "home" or its Chinese form gives "HOME"; a custom label such as "gym" comes back
    // unchanged.
    if (localized == w.english || localized == w.chinese) return w.stored;
  }
  return localized;
}

// Reads one labeled multi-value property, and an absent property gives an empty list. With
// localized set, each label goes through the system's localized label and then parserTranslate, so
// the listed words come out the same on an English or a Chinese device.
Person::LabeledList parserReadList(const ABRecordRef& record, ABPropertyID property, bool localized,
                                   std::initializer_list<ParserLabelWord> words = {}) {
  Person::LabeledList list;
  std::optional<ABMultiValue> multi = ABRecordCopyMultiValue(record, property);
  if (!multi) return list;
  for (const auto& entry : multi->entries) {
    // Entries without a value are dropped, so every pair kept has something to back up.
    if (entry.value.isNull()) continue;
    // An entry the user left without a label is kept under the generic one, so the backup
    // still carries it.
    const std::string raw = entry.label.empty() ? std::string(kABOtherLabel) : entry.label;
    std::string label =
        localized ? parserTranslate(ABAddressBookCopyLocalizedLabel(raw), words) : raw;
    list.emplace_back(std::move(label), entry.value);
  }
  return list;
}

// Builds a Person from one device record: the sixteen single values by type, then the labeled
// lists, the social profiles and the picture.
std::shared_ptr<Person> parserPersonFromRecord(const ABRecordRef& record) {
  auto person = std::make_shared<Person>();
  for (const auto& single : parserSingleValues()) {
    std::optional<Value> value = ABRecordCopyValue(record, single.property);
    // A property the record lacks leaves the field empty, and a value whose type doesn't match its
    // entry is skipped the same way.
    if (!value) continue;
    if (single.text && value->string()) (*person).*single.text = *value->string();
    if (single.date && value->date()) (*person).*single.date = *value->date();
  }
  // Emails, dates and URLs get translated labels; addresses, instant messages, phones and related
  // names keep the device's raw label.
  person->emailArr = parserReadList(
      record, kABPersonEmailProperty, true,
      {{"home", "住宅", "HOME"}, {"work", "工作", "WORK"}, {"other", "其他", "OTHER"}});
  person->addrsArr = parserReadList(record, kABPersonAddressProperty, false);
  person->datesArr = parserReadList(
      record, kABPersonDateProperty, true,
      {{"anniversary", "周年", kABPersonAnniversaryLabel}, {"other", "其他", kABOtherLabel}});
  person->instantMessageArr = parserReadList(record, kABPersonInstantMessageProperty, false);
  person->phonesArr = parserReadList(record, kABPersonPhoneProperty, false);
  person->urlsArr = parserReadList(record, kABPersonURLProperty, true,
                                   {{"home page", "首页", kABPersonHomePageLabel},
                                    {"home", "住宅", kABHomeLabel},
                                    {"work", "工作", kABWorkLabel},
                                    {"other", "其他", kABOtherLabel}});
  person->relatedNames = parserReadList(record, kABPersonRelatedNamesProperty, false);
  if (std::optional<ABMultiValue> profiles =
          ABRecordCopyMultiValue(record, kABPersonSocialProfileProperty)) {
    for (const auto& entry : profiles->entries) {
      // Each profile is keyed by its service name, and a profile without one is not kept.
      const std::string* service = entry.value[kABPersonSocialProfileServiceKey].string();
      if (service) person->profileArr.emplace_back(*service, entry.value);
    }
  }
  // Backups carry the picture, so a restore keeps it.
  person->image = ABPersonCopyImageData(record);
  return person;
}

// Address and instant-message entries come back keyed by the card's words.
std::string parserStoredLabel(const std::string& key) {
  // "WORK" becomes kABWorkLabel; any other key, such as a custom label, is used as given.
  if (key == "WORK") return kABWorkLabel;
  if (key == "HOME") return kABHomeLabel;
  if (key == "OTHER") return kABOtherLabel;
  return key;
}

// Does the reverse of parserPersonFromRecord, filling a new device record ready for
// ABAddressBookAddRecord. Fields with nothing in them set nothing, so the record carries only what
// the Person had.
ABRecordRef parserRecordFromPerson(const Person& person) {
  ABRecordRef record = ABPersonCreate();
  for (const auto& single : parserSingleValues()) {
    // An empty text is no value on the device; the card writes both the same way.
    if (single.text && person.*single.text && !(person.*single.text)->empty()) {
      ABRecordSetValue(record, single.property, *(person.*single.text));
    }
    if (single.date && person.*single.date) {
      ABRecordSetValue(record, single.property, *(person.*single.date));
    }
  }
  // An empty list sets no property at all. translate applies parserStoredLabel, and only addresses
  // and instant messages use it.
  auto setList = [&record](ABPropertyID property, const Person::LabeledList& list, bool translate) {
    if (list.empty()) return;
    ABMultiValue multi;
    for (const auto& [label, value] : list) {
      // Null values are skipped, matching how reading drops them.
      if (value.isNull()) continue;
      // A card's empty free label ("LABEL=") still brings its value back.
      if (label.empty()) {
        multi.add(value, kABOtherLabel);
      } else {
        multi.add(value, translate ? parserStoredLabel(label) : label);
      }
    }
    ABRecordSetMultiValue(record, property, std::move(multi));
  };
  setList(kABPersonEmailProperty, person.emailArr, false);
  setList(kABPersonDateProperty, person.datesArr, false);
  setList(kABPersonPhoneProperty, person.phonesArr, false);
  setList(kABPersonURLProperty, person.urlsArr, false);
  setList(kABPersonRelatedNamesProperty, person.relatedNames, false);
  setList(kABPersonAddressProperty, person.addrsArr, true);
  setList(kABPersonInstantMessageProperty, person.instantMessageArr, true);
  if (!person.profileArr.empty()) {
    ABMultiValue profiles;
    for (const auto& [key, value] : person.profileArr) {
      // Built once, on the first profile written. A key matching one of these words gets the
      // device's built-in service label; any other key is used as the label as it is.
      static const std::vector<std::pair<std::string, std::string>> kProfileLabels{
          {"twitter", "_$!<Twitter>!$_"},
          {"facebook", "_$!<Facebook>!$_"},
          {"flickr", "_$!<Flickr>!$_"},
          {"linkedIn", "_$!<LinkedIn>!$_"},
          {"myspace", "_$!<Myspace>!$_"}};
      std::string label = key;
      for (const auto& [word, builtIn] : kProfileLabels) {
        if (key == word) label = builtIn;
      }
      // Only a dictionary value is written as a profile; anything else is dropped.
      if (value.isDictionary()) profiles.add(value, label);
    }
    ABRecordSetMultiValue(record, kABPersonSocialProfileProperty, std::move(profiles));
  }
  if (person.image) ABPersonSetImageData(record, *person.image);
  return record;
}

// 0.4237 gives "42.4%", rounded to one decimal; the %% writes the percent sign.
std::string parserPercentText(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", fraction * 100);
  return text;
}

}  // namespace

// Nothing is formatted when no delegate listens. The report is sent without waiting, so progress
// never holds up the work.
void AddressBookParser::sendProgress(double fraction) {
  if (delegate.expired()) return;
  std::string text = parserPercentText(fraction);
  parserTellDelegate(
      delegate, [text](AddressBookParserDelegate& d) { d.updateProgress(text); }, false);
}

long AddressBookParser::getPeopleCount() {
  // Systems where ABAddressBookHasRequestAccess is false never ask. There the book is opened
  // directly, addressBookUpdate is delivered before returning, and the count is the return value.
  if (!ABAddressBookHasRequestAccess()) {
    ABAddressBookRef book = ABAddressBookCreate();
    parserTellDelegate(
        delegate, [](AddressBookParserDelegate& d) { d.addressBookUpdate(); }, true);
    return ABAddressBookGetPersonCount(book);
  }
  Error error;
  ABAddressBookRef book = ABAddressBookCreateWithOptions(&error);
  // Copied so the completion holds its own weak reference to the delegate.
  ParserDelegateRef target = delegate;
  if (!book) {
    parserTellDelegate(
        target, [](AddressBookParserDelegate& d) { d.addressBookUnavailable(); }, false);
    return 0;
  }
  // getPeopleCount returns 0 without waiting for the answer, so on asking systems the count
  // arrives only through uploadLocalCount.
  ABAddressBookRequestAccessWithCompletion(
      book, [book, target](bool granted, std::optional<Error> failure) {
        auto d = target.lock();
        if (!d) return;
        if (failure) {
          d->addressBookUnavailable();
        } else if (!granted) {
          d->addressBookDeniedAcess();
        } else {
          // Revert reloads the book so the count includes contacts changed since it was opened.
          ABAddressBookRevert(book);
          d->uploadLocalCount(std::to_string(ABAddressBookGetPersonCount(book)));
          d->addressBookUpdate();
        }
      });
  return 0;
}

std::shared_ptr<ABAddressBook> AddressBookParser::openGranted() {
  // Systems that never ask hand back the book at once.
  if (!ABAddressBookHasRequestAccess()) return ABAddressBookCreate();
  ParserDelegateRef target = delegate;
  Error error;
  ABAddressBookRef book = ABAddressBookCreateWithOptions(&error);
  if (!book) {
    parserTellDelegate(
        target, [](AddressBookParserDelegate& d) { d.addressBookUnavailable(); }, false);
    return nullptr;
  }
  // The answer comes on the main queue; reading before it would find no contacts.
  struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool granted = false;
  };
  // Shared with the completion, which runs on another thread. done is the wait's predicate, so an
  // answer that lands before the wait starts, or a spurious wakeup, is handled correctly.
  auto answer = std::make_shared<Answer>();
  ABAddressBookRequestAccessWithCompletion(
      book, [answer, target](bool granted, std::optional<Error> failure) {
        if (auto d = target.lock()) {
          if (failure) {
            d->addressBookUnavailable();
          } else if (!granted) {
            d->addressBookDeniedAcess();
          }
        }
        std::lock_guard lock(answer->mutex);
        answer->done = true;
        // A failure counts as refused even when granted is true.
        answer->granted = granted && !failure;
        answer->changed.notify_all();
      });
  std::unique_lock lock(answer->mutex);
  // Blocks until the completion sets done. The answer needs the main queue, which is why callers
  // run off the main thread.
  answer->changed.wait(lock, [&answer] { return answer->done; });
  if (!answer->granted) return nullptr;
  // Reloaded after the grant so the reads that follow see the current contacts.
  ABAddressBookRevert(book);
  return book;
}

bool AddressBookParser::getPeoples() {
  ABAddressBookRef book = openGranted();
  if (!book) return false;
  // Cleared only after access is given, so a refusal leaves earlier results in place.
  allPeople.clear();
  std::vector<ABRecordRef> records = ABAddressBookCopyArrayOfAllPeople(book);
  for (std::size_t i = 0; i < records.size(); ++i) {
    allPeople.push_back(parserPersonFromRecord(records[i]));
    // Reading covers the first fifth of the bar: with 50 contacts, i = 25 reports 0.1, shown as
    // "10.0%".
    sendProgress(static_cast<double>(i) * 0.2 / static_cast<double>(records.size()));
  }
  return true;
}

bool AddressBookParser::parseFromFile(const std::string& path) {
  // Reset on every call, so it describes only this file.
  fileTooLarge = false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // The size comes from stat before anything is read, so an oversized file is refused without
  // being loaded.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
    fileTooLarge = true;
    return false;
  }
  std::optional<Data> bytes = DataWithContentsOfFile(path);
  // The size is checked again on the bytes actually read, since the file may change between stat
  // and the read.
  if (bytes && bytes->size() > kMaxFileSize) fileTooLarge = true;
  if (!bytes || bytes->empty() || bytes->size() > kMaxFileSize) return false;
  std::string text(bytes->begin(), bytes->end());
  // The raw bytes are released at once, so the contents are held only as text.
  bytes.reset();
  allPeople.clear();
  constexpr std::string_view kEnd = "END:VCARD";
  std::size_t start = 0;
  // Each card runs from just after the previous END:VCARD up to the next one, without the marker.
  // "A END:VCARD\nB END:VCARD" gives "A " and "\nB ". Text after the last marker is not kept.
  for (std::size_t at = text.find(kEnd); at != std::string::npos; at = text.find(kEnd, start)) {
    auto person = std::make_shared<Person>();
    person->vcardString = text.substr(start, at - start);
    allPeople.push_back(std::move(person));
    start = at + kEnd.size();
  }
  return true;
}

bool AddressBookParser::savePeoples() {
  // Reset so the count describes only this restore.
  leftOut = 0;
  // Cards are read before anything is deleted, and no card means the device stays as it is.
  std::vector<ABRecordRef> records;
  for (const auto& person : allPeople) {
    if (!person) continue;
    // Fills the fields from the card text before that text is freed.
    person->pasrseVCardString();
    // The card's text and picture are needed no more: a large backup is held once, not thrice.
    std::string().swap(person->vcardString);
    records.push_back(parserRecordFromPerson(*person));
    person->image.reset();
  }
  if (records.empty()) return false;
  ABAddressBookRef book = openGranted();
  if (!book) return false;
  // Every existing contact is removed in memory; nothing reaches the device until
  // ABAddressBookSave.
  std::vector<ABRecordRef> old = ABAddressBookCopyArrayOfAllPeople(book);
  for (std::size_t i = 0; i < old.size(); ++i) {
    ABAddressBookRemoveRecord(book, old[i]);
    // Deleting covers 10–15%: with 200 old contacts, i = 100 reports 0.125, shown as "12.5%".
    sendProgress(static_cast<double>(i) * 0.05 / static_cast<double>(old.size()) + 0.1);
  }
  // A card the device refuses is left out; it never costs the others their place.
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (!ABAddressBookAddRecord(book, records[k])) ++leftOut;
    // Adding covers 15–99%: with 4 cards, the last (k = 3) reports 0.78, shown as "78.0%".
    sendProgress(static_cast<double>(k) * 0.84 / static_cast<double>(records.size()) + 0.15);
  }
  // The book was changed in memory only: when none of the cards could be added, not saving it
  // keeps the device's contacts.
  if (leftOut == records.size() || !ABAddressBookSave(book)) return false;
  // Sent as fixed text because the adds stop short of 99%.
  parserTellDelegate(
      delegate, [](AddressBookParserDelegate& d) { d.updateProgress("100%"); }, false);
  return true;
}

}  // namespace lumra
