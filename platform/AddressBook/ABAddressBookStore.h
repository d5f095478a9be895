#pragma once

// The address book's store file, used by ABAddressBook.cpp only. The file is a log: a header
// ("LUMRAAB" 0x02, then a random 64-bit identity written anew with every rewrite) followed by
// saves. A save is a run of entries, each framed as a kind byte, a 32-bit little-endian payload
// length, a 64-bit checksum of the payload, a 32-bit checksum of these 13 bytes, then the
// payload: 'P' puts a record (its whole encoding, ID included), 'D' removes a record by ID, and
// 'C' (written twice) closes the save with the next record ID. An appended save's entries are
// synced before its closing is written. A reader applies the entries of closed saves whose
// checksums hold, so a save cut short by a crash is as if it never happened, and a damaged
// entry costs that entry alone: the reader finds the next whole frame by its checksums and goes
// on. Stores of the earlier format ("LUMRAAB" 0x01: entries of kind and length alone, the
// closing holding a checksum of the whole save) still read, a save whose checksum fails skipped,
// and are written anew in this format at the next save.

#include "platform/AddressBook/ABAddressBook.h"

namespace lumra {

// The store file of earlier versions: a property list of every contact.
std::string ABAddressBookEarlierStorePath();

// Reads the store into the book (the earlier store when there is no other); a missing or
// unreadable store is an empty book, and one not read whole is marked to be kept before the
// next save. The caller holds the book's lock.
void ABAddressBookStoreLoad(ABAddressBook& book);
// Writes the book's changes to the store (see the header of ABAddressBook.h), having kept what
// the store held that could not be read. The caller holds the book's lock.
bool ABAddressBookStoreSave(ABAddressBook& book, Error* error);

}  // namespace lumra
