/*
 * Shared helpers for the photo viewer tests. They hash and encode test pictures, write files into
 * folders that may not exist yet, and bring a signed-in session with the in-process disk service
 * up and back down.
 */
#include "tests/photoviewer/PhotoTestSupport.h"

#include <filesystem>
#include <stdexcept>

#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra::test {

std::string Sha1Hex(const Data& data) {
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  // The digest is written in lower-case hex, two characters per byte.
  CC_SHA1(data.data(), data.size(), digest);
  return LowerHex(digest, sizeof digest);
}

Data SolidPNG(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
  // Four bytes per pixel in RGBA order, with alpha always 255. For example, 40x30 pixels take 4800
  // bytes.
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t i = 0; i < width * height; ++i) {
    pixels[4 * i] = r;
    pixels[4 * i + 1] = g;
    pixels[4 * i + 2] = b;
    pixels[4 * i + 3] = 255;
  }
  auto contents =
      UIImageContents::imageWithCGImage(CGImage::create(width, height, std::move(pixels), true));
  // A failed image build or PNG encoding throws instead of returning empty data.
  auto png = contents ? UIImagePNGRepresentation(*contents) : std::nullopt;
  if (!png) throw std::runtime_error("cannot encode the test picture");
  return *png;
}

void WriteFileMakingFolders(const std::string& path, const Data& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // A failed write throws with the path in the message, so the test stops at the setup step.
  if (!DataWriteToFile(data, path, false)) throw std::runtime_error("cannot write " + path);
}

bool StartSignedIn(DevService& service, const std::shared_ptr<DiskService>& disk) {
  // The shared delegate, picture cache and request queue are reset before the service starts, so
  // nothing a previous test left behind reaches this one.
  AppDelegate::resetSharedAppDelegateForTesting();
  TTURLCache::setSharedCache(nullptr);
  TTURLRequestQueue::resetMainQueueForTesting();
  service.addModule(disk);
  if (!service.start()) return false;
  service.setTrustedCAOverride();
  // The override points every disk API request at this service's own HTTPS root.
  Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
  LumraEngine keychain;
  AppDelegate::Account account;
  account.userID = "10001";
  // The token is issued by the disk service itself, so requests carrying it authenticate as user
  // 10001.
  account.accessToken = disk->issueToken("10001");
  account.username = "demo@lumra.example";
  account.password = "demo1234";
  account.murmoUserID = "2000100";
  AppDelegate::sharedAppDelegate().setAccount(account);
  // The keychain save comes after setAccount has installed the account on the shared delegate.
  keychain.saveAuthorizeDataToKeychain();
  return true;
}

void StopSignedIn(DevService& service) {
  // The queue is reset before the service stops, then the settings overrides, cache and delegate
  // are cleared, roughly undoing StartSignedIn.
  TTURLRequestQueue::resetMainQueueForTesting();
  service.stop();
  Settings::clearOverrides();
  TTURLCache::setSharedCache(nullptr);
  AppDelegate::resetSharedAppDelegateForTesting();
}

}  // namespace lumra::test
