#pragma once

// Reads every device contact into Person objects, splits a backup file into cards, and
// replaces the device contacts with the cards of a file. Runs on a background thread of its
// caller; every delegate call is made on the main thread.

#include <memory>
#include <string>
#include <vector>

#include "settings/Person.h"

namespace lumra {

// Optional callbacks; a default body means "not answered".
class AddressBookParserDelegate {
 public:
  virtual ~AddressBookParserDelegate() = default;
  // Progress as text, such as "42.0%" or "100%".
  virtual bool updateProgress(const std::string& text) { return false; }
  // The device's contact count as decimal text.
  virtual bool uploadLocalCount(const std::string& count) { return false; }
  virtual bool addressBookUpdate() { return false; }
  virtual bool addressBookUnavailable() { return false; }
  virtual bool addressBookDeniedAcess() { return false; }
};

class AddressBookParser {
 public:
  // A backup file larger than this is not a contacts file; the contacts screen makes none
  // larger.
  static constexpr std::size_t kMaxFileSize = std::size_t{256} << 20;

  std::vector<std::shared_ptr<Person>> allPeople;
  std::weak_ptr<AddressBookParserDelegate> delegate;
  // After savePeoples: the cards the device would not take (ABAddressBookAddRecord refused
  // them), left out while the others were restored.
  std::size_t leftOut = 0;
  // After parseFromFile: the file was refused for being larger than kMaxFileSize.
  bool fileTooLarge = false;

  // Asks for access; once granted, the count goes to uploadLocalCount: and addressBookUpdate
  // follows. Answers 0 at once, except on systems that never ask, where it answers the count.
  long getPeopleCount();
  // Waits for access, then fills allPeople with one Person per device contact, picture
  // included. False when access is refused or unavailable. Not on the main thread.
  bool getPeoples();
  // Fills allPeople with the cards of the file (not yet read); an empty, unreadable or
  // oversized file changes nothing.
  bool parseFromFile(const std::string& path);
  // Waits for access, reads every card, and only when at least one card was in allPeople
  // deletes every device contact and adds one per card; a card the device refuses is counted in
  // leftOut and the others go on. False, with the device unchanged, when no card could be added
  // or the save failed. Not on the main thread.
  bool savePeoples();

 private:
  // Opens the book and waits for the access answer; nullptr when access is not given (the
  // delegate has been told).
  std::shared_ptr<class ABAddressBook> openGranted();
  void sendProgress(double fraction);
};

}  // namespace lumra
