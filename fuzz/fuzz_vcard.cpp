// Contacts backup files from the server: every card read, written again and read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/Person.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::Person person;
  person.vcardString.assign(reinterpret_cast<const char*>(data), size);
  person.pasrseVCardString();
  person.vcardString.clear();
  person.to_vcardString();
  lumra::Person again;
  again.vcardString = person.vcardString;
  again.pasrseVCardString();
  return 0;
}
