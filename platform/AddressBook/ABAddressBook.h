#pragma once

// The device address book: contacts with single values, labelled lists and a picture, kept in
// one file of the sandbox (Library/AddressBook/AddressBook.store, mode 0600). Each opened book
// works on its own copy: changes reach the file on ABAddressBookSave, and ABAddressBookRevert
// reads the file again. A save appends what changed since the book last read or wrote the file
// (so its cost follows the change, not the book), and rewrites the file whole only when another
// book wrote it in between (the last save wins, as before) or when what it replaced outweighs
// what it holds. Each entry of the file carries its own checksum and its save's sequence number:
// a damaged byte costs the contact it lies in, every whole contact reads wherever it lies, and
// saves apply in the order they were made. A store that could not be read whole (damaged, of an
// unknown kind, a folder, anything but a regular file, a read error) is kept beside it
// (AddressBook.store.kept-N, the last few such files once each) before a save changes it; a save
// that cannot keep it is refused. A store kept by earlier versions
// (AddressBook.plist) is read when there is no newer one, and goes once its contacts have been
// saved in the new form. Access is answered as the device was set up by
// ABAddressBookSetAuthorizationForTesting.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

using ABPropertyID = int;
using ABRecordID = std::int32_t;

// Single values (text, or a date for birthday and the record dates).
inline constexpr ABPropertyID kABPersonFirstNameProperty = 1;
inline constexpr ABPropertyID kABPersonLastNameProperty = 2;
inline constexpr ABPropertyID kABPersonMiddleNameProperty = 3;
inline constexpr ABPropertyID kABPersonPrefixProperty = 4;
inline constexpr ABPropertyID kABPersonSuffixProperty = 5;
inline constexpr ABPropertyID kABPersonNicknameProperty = 6;
inline constexpr ABPropertyID kABPersonFirstNamePhoneticProperty = 7;
inline constexpr ABPropertyID kABPersonLastNamePhoneticProperty = 8;
inline constexpr ABPropertyID kABPersonMiddleNamePhoneticProperty = 9;
inline constexpr ABPropertyID kABPersonOrganizationProperty = 10;
inline constexpr ABPropertyID kABPersonJobTitleProperty = 11;
inline constexpr ABPropertyID kABPersonDepartmentProperty = 12;
inline constexpr ABPropertyID kABPersonBirthdayProperty = 13;
inline constexpr ABPropertyID kABPersonNoteProperty = 14;
inline constexpr ABPropertyID kABPersonCreationDateProperty = 15;
inline constexpr ABPropertyID kABPersonModificationDateProperty = 16;
// Labelled lists.
inline constexpr ABPropertyID kABPersonEmailProperty = 17;
inline constexpr ABPropertyID kABPersonAddressProperty = 18;
inline constexpr ABPropertyID kABPersonDateProperty = 19;
inline constexpr ABPropertyID kABPersonInstantMessageProperty = 20;
inline constexpr ABPropertyID kABPersonPhoneProperty = 21;
inline constexpr ABPropertyID kABPersonURLProperty = 22;
inline constexpr ABPropertyID kABPersonRelatedNamesProperty = 23;
inline constexpr ABPropertyID kABPersonSocialProfileProperty = 24;

// Keys of address, instant-message and social-profile maps.
inline constexpr const char* kABPersonAddressStreetKey = "Street";
inline constexpr const char* kABPersonAddressCityKey = "City";
inline constexpr const char* kABPersonAddressStateKey = "State";
inline constexpr const char* kABPersonAddressZIPKey = "ZIP";
inline constexpr const char* kABPersonAddressCountryKey = "Country";
inline constexpr const char* kABPersonAddressCountryCodeKey = "CountryCode";
inline constexpr const char* kABPersonInstantMessageServiceKey = "service";
inline constexpr const char* kABPersonInstantMessageUsernameKey = "username";
inline constexpr const char* kABPersonSocialProfileServiceKey = "service";
inline constexpr const char* kABPersonSocialProfileUsernameKey = "username";

// Built-in labels as stored.
inline constexpr const char* kABHomeLabel = "_$!<Home>!$_";
inline constexpr const char* kABWorkLabel = "_$!<Work>!$_";
inline constexpr const char* kABOtherLabel = "_$!<Other>!$_";
inline constexpr const char* kABPersonPhoneMobileLabel = "_$!<Mobile>!$_";
inline constexpr const char* kABPersonPhoneIPhoneLabel = "iPhone";
inline constexpr const char* kABPersonPhoneMainLabel = "_$!<Main>!$_";
inline constexpr const char* kABPersonPhoneHomeFAXLabel = "_$!<HomeFAX>!$_";
inline constexpr const char* kABPersonPhoneWorkFAXLabel = "_$!<WorkFAX>!$_";
inline constexpr const char* kABPersonPhoneOtherFAXLabel = "_$!<OtherFAX>!$_";
inline constexpr const char* kABPersonPhonePagerLabel = "_$!<Pager>!$_";
inline constexpr const char* kABPersonHomePageLabel = "_$!<HomePage>!$_";
inline constexpr const char* kABPersonAnniversaryLabel = "_$!<Anniversary>!$_";

// One labelled list (ABMultiValue): entries of a raw label and a value of one kind.
struct ABMultiValue {
  struct Entry {
    std::string label;
    Value value;
  };
  std::vector<Entry> entries;

  std::size_t count() const { return entries.size(); }
  void add(Value value, std::string label) {
    entries.push_back({std::move(label), std::move(value)});
  }
};

// One contact (ABRecord of the person kind).
class ABRecord {
 public:
  ABRecordID recordID = -1;
  // Single values by property; absent properties are missing.
  std::vector<std::pair<ABPropertyID, Value>> values;
  std::vector<std::pair<ABPropertyID, ABMultiValue>> multiValues;
  std::optional<Data> imageData;
  // Kept by the book: whether the record changed since its book last saved it (the setters
  // below set it).
  bool changedSinceSave = true;
};
using ABRecordRef = std::shared_ptr<ABRecord>;

// How the device answers the access request.
enum class ABAccessAnswer {
  kGranted,
  kRefused,
  kError,
  // A system that never asks: ABAddressBookRequestAccessWithCompletion is absent.
  kNoRequest,
};

class ABAddressBook;
using ABAddressBookRef = std::shared_ptr<ABAddressBook>;

// Device set-up for tests and the runner (process-wide): the access answer and the language of
// localized labels ("en" or "zh"). Defaults: granted, "en".
void ABAddressBookSetAuthorizationForTesting(ABAccessAnswer answer);
void ABAddressBookSetLabelLanguageForTesting(std::string language);

// Whether the system asks the user for access (the request function is present).
bool ABAddressBookHasRequestAccess();
// Opens the book of the current sandbox; nullptr with an error when access was answered with an
// error. The old path opens without asking.
ABAddressBookRef ABAddressBookCreateWithOptions(Error* error = nullptr);
ABAddressBookRef ABAddressBookCreate();
// Asks for access; the completion runs on the main queue with (granted, error).
void ABAddressBookRequestAccessWithCompletion(
    const ABAddressBookRef& book, std::function<void(bool granted, std::optional<Error>)> done);
// Drops unsaved changes and reads the stored contacts again.
void ABAddressBookRevert(const ABAddressBookRef& book);
std::vector<ABRecordRef> ABAddressBookCopyArrayOfAllPeople(const ABAddressBookRef& book);
long ABAddressBookGetPersonCount(const ABAddressBookRef& book);
bool ABAddressBookRemoveRecord(const ABAddressBookRef& book, const ABRecordRef& record);
// Adds a new contact. A contact the device cannot take (a text that is not UTF-8 or holds a
// NUL, in a value, a label or a map) is refused: false with an error, and the book unchanged.
bool ABAddressBookAddRecord(const ABAddressBookRef& book, const ABRecordRef& record,
                            Error* error = nullptr);
// Writes the book's changes to the store in one atomic step: after a crash the store holds the
// contacts of this save or of the one before.
bool ABAddressBookSave(const ABAddressBookRef& book, Error* error = nullptr);
// The label as shown in the device language; free labels come back unchanged.
std::string ABAddressBookCopyLocalizedLabel(std::string_view label);

ABRecordRef ABPersonCreate();
// The single value of a property; nullopt when absent.
std::optional<Value> ABRecordCopyValue(const ABRecordRef& record, ABPropertyID property);
// The labelled list of a property; nullopt when absent.
std::optional<ABMultiValue> ABRecordCopyMultiValue(const ABRecordRef& record,
                                                   ABPropertyID property);
bool ABRecordSetValue(const ABRecordRef& record, ABPropertyID property, Value value);
bool ABRecordSetMultiValue(const ABRecordRef& record, ABPropertyID property, ABMultiValue value);
std::optional<Data> ABPersonCopyImageData(const ABRecordRef& record);
bool ABPersonSetImageData(const ABRecordRef& record, Data data);

// The store file of the current sandbox.
std::string ABAddressBookStorePath();
// Whether a store found damaged as a book read it (a contact may be missing, or one removed
// back) was kept since the last call: the user is told once.
bool ABAddressBookTakeDamageNotice();

// An opened book; use the functions above.
class ABAddressBook {
 public:
  std::mutex mutex;
  // The contacts in the order they were added; a removed one leaves a null in its place until
  // the next listing closes the gaps.
  std::vector<ABRecordRef> people;
  std::unordered_map<ABRecordID, std::size_t> positions;
  std::size_t personCount = 0;
  ABRecordID nextID = 1;

  // What the book knows of the store file it last read or wrote.
  struct Stored {
    // Which file (its header's random identity) and how far its saves reach; another book's
    // save in between changes one of them.
    std::uint64_t storeID = 0;
    std::uint64_t length = 0;
    // The sequence number of the file's last save; the next save takes the one after.
    std::uint64_t save = 0;
    // Bytes of the file's live records (the rest is what later saves replaced or removed).
    std::uint64_t liveBytes = 0;
    // Stored records by ID, with their size in the file.
    std::unordered_map<ABRecordID, std::uint64_t> recordBytes;
    // Stored records removed since.
    std::vector<ABRecordID> removed;
    // The contacts came from the store of earlier versions, which goes after the next save.
    bool fromEarlierStore = false;
    // The next save writes the file whole: it is of an earlier format, or was not read whole.
    bool rewrite = false;
    // The file held what the book could not read (damage, an unknown kind, a read error): it is
    // kept under another name before the next save changes it, if it is still that file (its
    // device and inode).
    bool keepBeforeWriting = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  } stored;
};

}  // namespace lumra
