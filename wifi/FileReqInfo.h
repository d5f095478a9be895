#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// The service every copy of the app offers for negotiating a transfer.
inline constexpr const char* kWIFITransferServiceId = "urn:upnp-org:serviceId:wifi-transfer:1";

// The signed-in disk user id that every action of a transfer carries as inUin; empty when nobody
// is signed in.
std::string WIFITransferUserID();

// One entry of a ShareFileInfoList: what an offer or an answer says about a file and, on the
// sender, where its bytes come from. The history keeps its own file records; the screen copies
// between the two.
struct ShareFileInfo {
  std::string fileName;
  std::string wifiFileUUID;
  std::string wifiTransHash;
  // fileUrl as the offer carried it.
  std::string wifiFileURLString;
  std::uint64_t fileLength = 0;
  // 1 accepted, 0 refused.
  int accept = 0;
  // Sender only: the photo-library asset, or else the local file, that is served.
  std::optional<std::string> assetsURL;
  std::optional<std::string> wifiTransPath;

  // The answer form of this entry (length as signed decimal, accept 0 or 1), values escaped.
  std::string getXMLChild() const;
};

// "<ShareFileInfoList>" + the entries + "</ShareFileInfoList>". Entries carry their values
// XML-escaped: peers read lists with a real XML parser, which turns them back, and a name can
// no longer add or break entries.
std::string ShareFileInfoListXML(const std::vector<std::string>& entries);

// The arguments of one received FileShareReq (on the receiver: the offer) or
// FileShareAcceptOrDeny (on the sender: the answer).
class FileReqInfo {
 public:
  FileReqInfo() = default;
  // Reads inHost, inPort, inSeq, inToken, inUin, inUuid and parses the list in inFiles; missing
  // arguments stay empty.
  static FileReqInfo initWithDictionary(const std::map<std::string, std::string>& arguments);
  // Parses a ShareFileInfoList: every ShareFileInfo child of the root in document order. A text
  // that does not parse gives no entries and listParsed false.
  static std::vector<ShareFileInfo> parseFiles(const std::string& list, bool* listParsed = nullptr,
                                               bool* negativeSize = nullptr);

  // Sets accept of every file and answers the answer-form list of all of them.
  std::string getFilesXMLWithAcceptState(int state);

  // An offer worth asking the user about: its list parsed, holds at least one file, and no
  // size is negative.
  bool isAskableOffer() const { return listParsed && !negativeSize && !files.empty(); }

  std::string host;
  std::string port;
  std::string seq;
  std::string token;
  std::string uin;
  std::string uuid;
  std::vector<ShareFileInfo> files;
  bool listParsed = false;
  bool negativeSize = false;
};

}  // namespace lumra
