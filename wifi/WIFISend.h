#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Value.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFISendDelegate.h"

namespace lumra {

class CGUpnpDevice;

// One offer of the sender: the files, the FileShareReq arguments built for them and the token
// issued with it. Building runs on a background thread; posting too.
class WIFISend : public std::enable_shared_from_this<WIFISend> {
 public:
  // The arguments and files of an offer as last posted: "重试" and "再次发送" post it again.
  struct Offer {
    std::map<std::string, std::string> params;
    std::vector<ShareFileInfo> files;
    std::string token;
  };
  enum class PostResult {
    // No reply, an HTTP error or a SOAP fault, an answer code other than "0" and "409", or
    // nothing to post: "设备无响应".
    Failed,
    // outRetCode "409": the peer is busy.
    Busy,
    // outRetCode "0": the peer will ask its user; the answer comes as FileShareAcceptOrDeny.
    Sent,
  };

  // Offers files received earlier (each with its wifiTransPath). Background thread only.
  void pushToTransfer(const std::vector<ShareFileInfo>& files);
  // Offers photo-library picks: each dictionary's "UIImagePickerControllerReferenceURL".
  // Names are "yyMMddHHmmss" + a three-wide random number + the URL's "ext" (".JPG" without);
  // the asset's own file name replaces that when it has one. An asset that cannot be read is
  // reported as 2014 and left out. Background thread only: it waits for the library, which
  // answers on the main thread.
  void pushToTransferAssets(const std::vector<Value::Dictionary>& picks);

  // Builds the arguments of the offer of wifiFiles: fresh file UUIDs and hashes, a fresh token,
  // the list escaped; then WIFISendReady.
  void addComplete();
  // The offer-form entry of file, which gets a new file UUID and hash and enters wifiUuidDict.
  std::string generateXML(ShareFileInfo& file);

  // Posts FileShareReq to peer: offer replaces the process-wide last offer; nullopt posts the
  // last one again. The offered-file table then holds the offer, bound to that peer and token;
  // a post that fails or meets a busy peer leaves it empty.
  static PostResult WIFISendWithParams(const CGUpnpDevice& peer, std::optional<Offer> offer,
                                       WIFIOfferTable& table = *WIFIOfferTable::sharedTable());
  // Posts the last offer to peer again, leaving the offered-file table as it is: whether peer
  // still asks its user about it ("0": asked, or asked now), is busy with another question, or
  // did not answer.
  static PostResult askAgain(const CGUpnpDevice& peer);
  static std::optional<Offer> lastOffer();
  // The offer as built by addComplete.
  Offer offer() const { return Offer{params, wifiFiles, token}; }
  // Forgets the last offer (the screen's reset of the whole process state; tests).
  static void clearLastOffer();

  // A fresh secret: 32 lower-case hex digits from the system's random source.
  static std::string newToken();
  // The name a photo-library pick gets before the asset's own name is known.
  static std::string photoName(const std::string& assetURL);

  std::vector<ShareFileInfo> wifiFiles;
  std::map<std::string, ShareFileInfo> wifiUuidDict;
  std::map<std::string, std::string> params;
  std::string token;
  std::weak_ptr<WIFISendDelegate> delegate;

 private:
  void addBegan(int count);
  void errCode(int code, const std::string& msg);
};

}  // namespace lumra
