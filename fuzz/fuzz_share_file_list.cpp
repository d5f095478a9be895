// The file list a peer sends with an offer or an answer (inFiles): parsed, then written back in
// the answer form, which must parse to as many entries, with the same file ids wherever the ids
// are UTF-8 (text that is not has no faithful form in XML, so a parser may drop part of it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/Foundation/NSString.h"
#include "wifi/FileReqInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  lumra::FileReqInfo info =
      lumra::FileReqInfo::initWithDictionary({{"inFiles", std::string(input.remainingText())}});
  info.isAskableOffer();
  std::string answer = info.getFilesXMLWithAcceptState(1);
  auto again = lumra::FileReqInfo::parseFiles(answer);
  if (again.size() != info.files.size()) std::abort();
  for (std::size_t i = 0; i < again.size(); ++i) {
    if (again[i].accept != 1) std::abort();
    if (lumra::IsValidUTF8(info.files[i].wifiFileUUID) &&
        again[i].wifiFileUUID != info.files[i].wifiFileUUID) {
      std::abort();
    }
  }
  return 0;
}
