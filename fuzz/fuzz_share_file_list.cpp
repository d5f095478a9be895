// The file list a peer sends with an offer or an answer (inFiles): parsed, then written back in
// the answer form, which must parse to the same entries (a character XML cannot carry comes back
// as '?').
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzInput.h"
#include "wifi/FileReqInfo.h"
#include "wifi/upnp/CgUpnpUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  lumra::FileReqInfo info =
      lumra::FileReqInfo::initWithDictionary({{"inFiles", std::string(input.remainingText())}});
  info.isAskableOffer();
  std::string answer = info.getFilesXMLWithAcceptState(1);
  auto again = lumra::FileReqInfo::parseFiles(answer);
  if (again.size() != info.files.size()) std::abort();
  for (std::size_t i = 0; i < again.size(); ++i) {
    if (again[i].wifiFileUUID != lumra::upnp::xmlCharacters(info.files[i].wifiFileUUID) ||
        again[i].accept != 1) {
      std::abort();
    }
  }
  return 0;
}
