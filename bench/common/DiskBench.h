// Start-up shared by the benchmark programs that use the disk service of the loopback
// devservice.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Settings.h"

namespace lumra::bench {

// Starts service (its modules added) on loopback, makes our clients trust its CA and points the
// disk API at it; false, said on stderr, when it cannot start.
inline bool StartDevService(DevService& service) {
  Error error;
  if (!service.start(&error)) {
    std::fprintf(stderr, "devservice: %s\n", error.localizedDescription().c_str());
    return false;
  }
  service.setTrustedCAOverride();
  Settings::setOverride(kDiskApiBaseSetting.name, service.httpsUrl("/"));
  return true;
}

// Signs the demo user in as the app would be: a fresh token in the app's account and in the
// keychain (engines read the stored account when they are made). The token.
inline std::string SignInDemoUser(DiskService& disk) {
  const std::string token = disk.issueToken("10001");
  AppDelegate::Account account;
  account.userID = "10001";
  account.accessToken = token;
  account.username = "demo@lumra.example";
  account.password = "demo1234";
  account.murmoUserID = "2000100";
  LumraEngine keeper;
  AppDelegate::sharedAppDelegate().setAccount(account);
  keeper.saveAuthorizeDataToKeychain();
  return token;
}

// The SHA-1 of data in lower-case hex: the name of a body on the storage host ("/s3/<sha1>").
inline std::string SHA1Hex(const Data& data) {
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  CC_SHA1(data.data(), data.size(), digest);
  return LowerHex(digest, sizeof digest);
}

}  // namespace lumra::bench
