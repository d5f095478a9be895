#pragma once

// The address book's store file, used by ABAddressBook.cpp only. The file is a log: a header
// ("LUMRAAB" 0x01, then a random 64-bit identity written anew with every rewrite) followed by
// saves. A save is a run of entries, each a kind byte, a 32-bit little-endian payload length and
// the payload: 'P' puts a record (its whole encoding, ID included), 'D' removes a record by ID,
// and 'C' closes the save with the next record ID and a checksum of the save's other entries. A
// reader applies only closed saves whose checksum holds, so a save cut short by a crash is as
// if it never happened, and the next save writes over it.

#include "platform/AddressBook/ABAddressBook.h"

namespace lumra {

// The store file of earlier versions: a property list of every contact.
std::string ABAddressBookEarlierStorePath();

// Reads the store into the book (the earlier store when there is no other); a missing or
// unreadable store is an empty book. The caller holds the book's lock.
void ABAddressBookStoreLoad(ABAddressBook& book);
// Writes the book's changes to the store (see the header of ABAddressBook.h). The caller holds
// the book's lock.
bool ABAddressBookStoreSave(ABAddressBook& book, Error* error);

}  // namespace lumra
