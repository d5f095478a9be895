/*
 * Keeps one table of every SettingKey constant that the app and platform layers declare, and
 * answers whether a name is among them. The many includes only bring those constants into scope.
 * The table refers to each constant, so each entry carries whatever name its declaring header
 * gives it. KnownSettings owns the table and IsKnownSetting reads it. A setting left out of the
 * table makes IsKnownSetting return false, even when some module reads it.
 */
#include "app/KnownSettings.h"

#include <algorithm>

#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "HttpServer/HTTP/HTTPConnection.h"
#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "core/AppDelegate.h"
#include "core/CLogReport.h"
#include "core/LoginViewController.h"
#include "core/LumraEngine.h"
#include "core/LumraRequest.h"
#include "core/LumraUtil.h"
#include "core/PushUtil.h"
#include "core/Static.h"
#include "core/YaxoMurmo/YaxoMurmo.h"
#include "core/YaxoMurmo/YaxoMurmoRequest.h"
#include "devservice/DevService.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/Hardware.h"
#include "photoviewer/TTURLCache.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/CFNetwork/TLSClient.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Security/KeychainStore.h"
#include "platform/SystemConfiguration/CaptiveNetwork.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImagePickerController.h"
#include "platform/UIKit/UIPasteboard.h"
#include "platform/UIKit/UIWebView.h"
#include "settings/AddressBookViewController.h"
#include "settings/HelpGuideController.h"
#include "settings/MoreViewController.h"
#include "settings/TaskViewController.h"
#include "settings/UpdateCheck.h"
#include "share/FeedbackViewController.h"
#include "share/Shares.h"
#include "upload/ComplexUpload.h"
#include "upload/UploadOperation.h"

namespace lumra {

const std::vector<SettingKey>& KnownSettings() {
  // A function-local static, built on the first call only; later calls return the same vector, so
  // the returned reference stays valid for the whole process. The order here only groups entries
  // for readers: IsKnownSetting ignores it.
  static const std::vector<SettingKey> known = {
      // platform
      kBundlePath,
      kKeychainKeyFile,
      kProxyHTTPSetting,
      kProxyHTTPSSetting,
      kProxyAllSetting,
      kProxyNoProxySetting,
      kTLSCAFileSetting,
      kTLSAllowInsecureSetting,
      kWifiSSIDSetting,
      kAssetsLibraryRootSetting,
      kAssetsLibraryDeniedSetting,
      kDeviceNameSetting,
      kCameraAvailableSetting,
      kCameraFlashSetting,
      kCameraPictureSetting,
      kCameraMovieSetting,
      kPasteboardFolderSetting,
      kWebViewShownTypes,
      kWebViewManualLoads,
      // foundation
      kDeviceModelIdentifier,
      kDeviceHardwareModel,
      kDeviceMacInterface,
      kMaxInflatedBodyBytes,
      // core
      kDeviceIPInterfaces,
      kDiskApiBaseSetting,
      kMaxApiReplyBytes,
      kDiskAppKeySetting,
      kDiskAppSecretSetting,
      kLogReportURLSetting,
      kPushPinSetting,
      kYaxoMurmoOAuthURL,
      kYaxoMurmoAppKey,
      kYaxoMurmoAppSecret,
      kYaxoMurmoRedirectURI,
      kYaxoMurmoSiteURL,
      kRegisterHostSetting,
      kAppLinkHostSetting,
      kAnalyticsAppKeySetting,
      // uploads, photo viewer, shares
      kUploadAssetWaitSetting,
      kUploadLookupHostSetting,
      kUploadStorageSchemeSetting,
      kTTImageCacheMaxPixels,
      kFeedbackAccountSetting,
      kShareMailWebAddressSetting,
      // HTTP server, settings screens, analytics
      kHTTPServerMaxConnectionsSetting,
      kHTTPServerMaxBodySetting,
      kGuideDownloadLinkSetting,
      kContactsUploadBaseSetting,
      kUpdateCheckURLSetting,
      kServiceHostsSetting,
      kStoreReviewURLSetting,
      kOfficialMurmoAccountSetting,
      kAnalyticsServiceURLSetting,
      kAnalyticsFallbackServiceURLSetting,
      kAnalyticsReportURLSetting,
      kAnalyticsFallbackReportURLSetting,
      // the local stand-in of the service's hosts
      kDevReplyDelaySetting,
  };
  return known;
}

bool IsKnownSetting(const std::string& name) {
  const std::vector<SettingKey>& known = KnownSettings();
  // A linear scan that compares the name exactly with each key's name. A name that differs from a
  // listed one only in letter case or in a trailing space counts as unknown.
  return std::any_of(known.begin(), known.end(),
                     [&](const SettingKey& key) { return name == key.name; });
}

}  // namespace lumra
