/*
 * Builds an offer of files for a peer and posts it as a FileShareReq UPnP action. Files come
 * ready-made through pushToTransfer or from photo-library picks through pushToTransferAssets; both
 * report the count through addBegan, fill wifiFiles and then call addComplete, which gives each
 * file a fresh UUID and hash and builds the arguments and a fresh token. WIFISendWithParams keeps
 * the offer it posts as a process-wide last offer behind a mutex, so "post again" and askAgain can
 * reuse it. WIFISendBegan and WIFISendErrCode are sent to the delegate on the main thread;
 * WIFISendReady runs on the building thread.
 */
#include "wifi/WIFISend.h"

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "core/Static.h"
#include "foundation/Hash.h"
#include "foundation/URLParser.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/dispatch/dispatch.h"
#include "wifi/upnp/CGUpnpDevice.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

namespace {

// How long an offer being built waits for the photo library's answer.
constexpr std::int64_t kWIFISendAssetWaitSeconds = 60;

// The offer last handed to WIFISendWithParams, shared by every WIFISend; the mutex guards offer
// because posts run on background threads.
struct WIFISendLastOffer {
  std::mutex mutex;
  std::optional<WIFISend::Offer> offer;
};

WIFISendLastOffer& wifiSendLastOffer() {
  static NoDestructor<WIFISendLastOffer> last;
  return *last;
}

// Throws rather than returning a predictable value when the random source fails.
std::uint32_t wifiSendRandom() {
  std::uint32_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
    throw std::runtime_error("no random bytes");
  return value;
}

}  // namespace

std::string WIFISend::newToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return LowerHex(bytes, sizeof bytes);
}

std::string WIFISend::photoName(const std::string& assetURL) {
  NSDateFormatter formatter;
  formatter.setDateFormat("yyMMddHHmmss");
  char number[8];
  // "%3d" pads with spaces, not zeros, so a draw of 42 gives " 42"; the value is at most 999, so
  // it needs three characters plus the terminator, which fits in number.
  std::snprintf(number, sizeof number, "%3d", static_cast<int>(wifiSendRandom() % 1000));
  auto ext = URLParser(assetURL).valueForVariable("ext");
  return formatter.stringFromDate(Date::now()) + number + "." + (ext ? *ext : "JPG");
}

// The WIFISendBegan call is passed true, while errCode passes false.
void WIFISend::addBegan(int count) {
  auto self = shared_from_this();
  performOnMainThread(
      [self, count] {
        if (auto d = self->delegate.lock()) d->WIFISendBegan(*self, count);
      },
      true);
}

void WIFISend::errCode(int code, const std::string& msg) {
  auto self = shared_from_this();
  performOnMainThread(
      [self, code, msg] {
        if (auto d = self->delegate.lock()) d->WIFISendErrCode(code, msg, *self);
      },
      false);
}

void WIFISend::pushToTransfer(const std::vector<ShareFileInfo>& files) {
  if (files.empty()) return;
  addBegan(static_cast<int>(files.size()));
  wifiFiles = files;
  addComplete();
}

// Each pick that cannot be read is reported as 2014 and skipped, so wifiFiles can end up holding
// fewer files than the count WIFISendBegan announced.
void WIFISend::pushToTransferAssets(const std::vector<Value::Dictionary>& picks) {
  // The wait below blocks until the library answers on the main thread, so calling this on the
  // main thread would hang for the full time-out on every pick.
  if (NSThread::isMainThread())
    throw std::logic_error("pushToTransferAssets waits for the main thread; call it elsewhere");
  if (picks.empty()) return;
  addBegan(static_cast<int>(picks.size()));
  wifiFiles.clear();
  ALAssetsLibrary library;
  for (const auto& pick : picks) {
    const Value* urlValue = pick.find("UIImagePickerControllerReferenceURL");
    std::string urlText = urlValue && urlValue->isString() ? urlValue->stringValue() : "";
    ShareFileInfo file;
    file.fileName = photoName(urlText);
    file.assetsURL = urlText;
    auto url = NSURL::URLWithString(urlText);
    struct Answer {
      std::optional<std::string> filename;
      std::uint64_t size = 0;
      std::optional<std::string> error;
    };
    // Held by shared_ptr so that a block answering after a time-out still writes into live memory.
    auto answer = std::make_shared<Answer>();
    auto done = dispatch_semaphore_create(0);
    if (url) {
      library.assetForURL(
          *url,
          [answer, done](std::shared_ptr<ALAsset> asset) {
            if (asset) {
              answer->filename = asset->defaultRepresentation()->filename();
              answer->size = asset->defaultRepresentation()->size();
            } else {
              answer->error = "asset not found";
            }
            dispatch_semaphore_signal(done);
          },
          [answer, done](const Error& error) {
            answer->error = error.localizedDescription();
            dispatch_semaphore_signal(done);
          });
      // A nonzero result means the 60-second wait ran out before either block signalled.
      if (dispatch_semaphore_wait(
              done, dispatch_time(DISPATCH_TIME_NOW, kWIFISendAssetWaitSeconds * NSEC_PER_SEC)))
        answer->error = "the photo library did not answer";
    } else {
      answer->error = "not an asset URL";
    }
    // The block may still run after a time-out; read what it wrote only after a success.
    if (answer->error || !answer->filename) {
      errCode(2014, "file stat error: [ " + answer->error.value_or("") + " ]");
      continue;
    }
    // An asset whose own file name is empty keeps the name photoName gave it.
    if (!answer->filename->empty()) file.fileName = *answer->filename;
    file.fileLength = answer->size;
    wifiFiles.push_back(std::move(file));
  }
  addComplete();
}

std::string WIFISend::generateXML(ShareFileInfo& file) {
  // The entry is stored in wifiUuidDict only after the UUID and hash are set, so that copy carries
  // them too; file is an element of wifiFiles, which gets the same values.
  file.wifiFileUUID = Static::generateNewUuid();
  // The hash comes from the current whole second, so files built within the same second get the
  // same fileHash.
  file.wifiTransHash =
      Hash::md5WithString(std::to_string(static_cast<std::int32_t>(std::time(nullptr))));
  wifiUuidDict[file.wifiFileUUID] = file;
  std::string host = params.count("inHost") ? params["inHost"] : std::string();
  std::string port = params.count("inPort") ? params["inPort"] : std::string();
  // The file name and host are escaped; the UUID, hash, port and size are put in as they are.
  return "<ShareFileInfo><fileName>" + upnp::escapeXml(file.fileName) + "</fileName><fileUUID>" +
         file.wifiFileUUID + "</fileUUID><fileHash>" + file.wifiTransHash +
         "</fileHash><fileUrl>http://" + upnp::escapeXml(host) + ":" + port +
         "/getFile/</fileUrl><fileSize>" + std::to_string(file.fileLength) +
         "</fileSize><accept></accept></ShareFileInfo>";
}

void WIFISend::addComplete() {
  // Cleared first so no argument from an earlier build survives. inHost and inPort must be set
  // before the loop below, because generateXML reads them.
  params.clear();
  params["inUuid"] = Static::generateUuid();
  params["inUin"] = WIFITransferUserID();
  params["inSeq"] = "123";
  params["inHost"] = Static::getDeviceIPAddress().value_or("");
  params["inPort"] = std::to_string(WIFIOfferTable::sharedTable()->serverPort());
  wifiUuidDict.clear();
  std::vector<std::string> entries;
  for (auto& file : wifiFiles) entries.push_back(generateXML(file));
  params["inFiles"] = ShareFileInfoListXML(entries);
  // Every build issues a new token, so an offer built earlier no longer matches this one.
  token = newToken();
  if (auto d = delegate.lock()) d->WIFISendReady(*this, params);
}

std::optional<WIFISend::Offer> WIFISend::lastOffer() {
  auto& last = wifiSendLastOffer();
  std::lock_guard lock(last.mutex);
  return last.offer;
}

void WIFISend::clearLastOffer() {
  auto& last = wifiSendLastOffer();
  std::lock_guard lock(last.mutex);
  last.offer.reset();
}

namespace {

// Posts the offer to peer; `arm` runs before the post (the peer may answer before it returns).
WIFISend::PostResult wifiSendPost(
    const CGUpnpDevice& peer, const std::optional<WIFISend::Offer>& offer,
    const std::function<void(const std::string& udn, const std::string& address)>& arm) {
  using PostResult = WIFISend::PostResult;
  auto udn = peer.udn();
  auto address = peer.ipaddress();
  auto service = peer.getServiceForID(kWIFITransferServiceId);
  auto action = service ? service->getActionForName("FileShareReq") : nullptr;
  // Returns Failed before arm runs, so the table is not touched when there is nothing to post or
  // the peer lacks the action.
  if (!offer || !udn || !address || !action) return PostResult::Failed;
  std::map<std::string, std::string> arguments = offer->params;
  arguments["inToken"] = offer->token;
  arm(*udn, *address);
  if (!action->postWithArguments(arguments)) return PostResult::Failed;
  std::string code = action->argumentValueForName("outRetCode").value_or("");
  if (code == "0") return PostResult::Sent;
  return code == "409" ? PostResult::Busy : PostResult::Failed;
}

}  // namespace

WIFISend::PostResult WIFISend::WIFISendWithParams(const CGUpnpDevice& peer,
                                                  std::optional<Offer> offer,
                                                  WIFIOfferTable& table) {
  {
    auto& last = wifiSendLastOffer();
    std::lock_guard lock(last.mutex);
    if (offer) last.offer = std::move(offer);
    offer = last.offer;
  }
  PostResult result =
      wifiSendPost(peer, offer, [&](const std::string& udn, const std::string& address) {
        table.offer(offer->files, offer->token, udn, address);
      });
  // Any answer but "0" will never be followed by the peer's decision.
  if (result != PostResult::Sent) table.clear();
  return result;
}

WIFISend::PostResult WIFISend::askAgain(const CGUpnpDevice& peer) {
  // The no-op arm leaves the table as it is, unlike WIFISendWithParams.
  return wifiSendPost(peer, lastOffer(), [](const std::string&, const std::string&) {});
}

}  // namespace lumra
