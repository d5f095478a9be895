/*
 * Turns the arguments of a received Wi-Fi transfer action into a FileReqInfo and rebuilds its file
 * list as XML. initWithDictionary copies the plain arguments and passes inFiles to parseFiles.
 * parseFiles reads that list through RXMLElement and reports whether it parsed and whether any
 * size was negative or out of range. getFilesXMLWithAcceptState stamps one accept value on the
 * stored files and serialises them through getXMLChild and ShareFileInfoListXML.
 */
#include "wifi/FileReqInfo.h"

#include <cerrno>
#include <cstdlib>

#include "core/LumraEngine.h"
#include "platform/Foundation/NSStringEncoding.h"
#include "wifi/RXMLElement.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

namespace {

// A missing key gives an empty string, so an absent argument leaves its field empty instead of
// failing.
std::string shareFileArgument(const std::map<std::string, std::string>& arguments,
                              const char* name) {
  auto it = arguments.find(name);
  return it == arguments.end() ? std::string() : it->second;
}

std::string shareFileChildText(const RXMLElement& entry, const char* name) {
  auto child = entry.child(name);
  return child ? child->text() : std::string();
}

}  // namespace

std::string WIFITransferUserID() {
  auto uid = LumraEngine::accountInfoOfKey("userID");
  return uid ? uid->stringValue() : std::string();
}

std::string ShareFileInfoListXML(const std::vector<std::string>& entries) {
  std::string list = "<ShareFileInfoList>";
  for (const auto& e : entries) list += e;
  return list + "</ShareFileInfoList>";
}

std::string ShareFileInfo::getXMLChild() const {
  // Only the four text values are escaped; size and accept are printed as decimal numbers and need
  // no escaping.
  return "<ShareFileInfo><fileName>" + upnp::escapeXml(fileName) + "</fileName><fileUUID>" +
         upnp::escapeXml(wifiFileUUID) + "</fileUUID><fileHash>" + upnp::escapeXml(wifiTransHash) +
         "</fileHash><fileUrl>" + upnp::escapeXml(wifiFileURLString) + "</fileUrl><fileSize>" +
         std::to_string(static_cast<std::int64_t>(fileLength)) + "</fileSize><accept>" +
         std::to_string(accept) + "</accept></ShareFileInfo>";
}

FileReqInfo FileReqInfo::initWithDictionary(const std::map<std::string, std::string>& arguments) {
  FileReqInfo info;
  info.host = shareFileArgument(arguments, "inHost");
  info.port = shareFileArgument(arguments, "inPort");
  info.seq = shareFileArgument(arguments, "inSeq");
  info.token = shareFileArgument(arguments, "inToken");
  info.uin = shareFileArgument(arguments, "inUin");
  info.uuid = shareFileArgument(arguments, "inUuid");
  info.files =
      parseFiles(shareFileArgument(arguments, "inFiles"), &info.listParsed, &info.negativeSize);
  return info;
}

std::vector<ShareFileInfo> FileReqInfo::parseFiles(const std::string& list, bool* listParsed,
                                                   bool* negativeSize) {
  std::vector<ShareFileInfo> files;
  bool negative = false;
  RXMLElement root = RXMLElement::elementFromXMLString(list, NSUTF8StringEncoding);
  // An invalid root has no tag, so unparsable text and a different root name both give listParsed
  // false and no entries.
  bool parsed = root.isValid() && root.tag() == "ShareFileInfoList";
  if (parsed) {
    root.iterate("ShareFileInfo", [&](const RXMLElement& entry) {
      ShareFileInfo file;
      file.fileName = shareFileChildText(entry, "fileName");
      file.wifiFileUUID = shareFileChildText(entry, "fileUUID");
      file.wifiTransHash = shareFileChildText(entry, "fileHash");
      file.wifiFileURLString = shareFileChildText(entry, "fileUrl");
      std::string size = shareFileChildText(entry, "fileSize");
      // Cleared so that ERANGE below reflects this call only. Example: "-5" sets the flag and
      // stores 0, a value past the long long range also sets it, and an empty or non-numeric size
      // stores 0 without the flag.
      errno = 0;
      long long length = std::strtoll(size.c_str(), nullptr, 10);
      if (length < 0 || errno == ERANGE) negative = true;
      file.fileLength = length < 0 ? 0 : static_cast<std::uint64_t>(length);
      // A missing or non-numeric accept reads as 0.
      file.accept = std::atoi(shareFileChildText(entry, "accept").c_str());
      files.push_back(std::move(file));
    });
  }
  if (listParsed) *listParsed = parsed;
  if (negativeSize) *negativeSize = negative;
  return files;
}

std::string FileReqInfo::getFilesXMLWithAcceptState(int state) {
  std::vector<std::string> entries;
  entries.reserve(files.size());
  for (auto& file : files) {
    // This writes into the stored files as well as into the answer.
    file.accept = state;
    entries.push_back(file.getXMLChild());
  }
  return ShareFileInfoListXML(entries);
}

}  // namespace lumra
