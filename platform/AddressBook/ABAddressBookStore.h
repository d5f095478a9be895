#pragma once

// The address book's store file, used by ABAddressBook.cpp only. The file is a log: a header
// ("LUMRAAB" 0x03, then a random 64-bit identity written anew with every rewrite) followed by
// saves. A save is a run of entries, each framed as a kind byte, a 32-bit little-endian payload
// length, the save's 64-bit sequence number (one more than the save before, in the file or the
// file it replaced), a 64-bit checksum of the payload, a 32-bit checksum of these 21 bytes,
// then the payload: 'p' puts a record (its whole encoding, ID included), 'd' removes a record by
// ID, and 'c' (written twice) closes the save with the next record ID. A rewrite writes the
// file whole as one save and puts it in place by a rename; an appended save's entries are
// synced before its closing is written. A reader finds every whole frame by its checksums,
// whatever lies before or after it, and applies the saves in the order of their numbers: a
// damaged entry costs that entry alone, and only a last save that the end of the file cuts
// short is as if it never happened. Stores of earlier formats still read and are written anew
// in this one at the next save: "LUMRAAB" 0x02, whose frames ('P', 'D', 'C') lack the sequence
// number and belong to saves by position, and "LUMRAAB" 0x01, whose entries of kind and length
// alone have one checksum per save in its closing, a save whose checksum fails skipped.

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
