#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/AppDelegate.h"
#include "core/Static.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFITransferDB.h"

namespace lumra::test {

// The user whose Wi-Fi history the tests fill.
inline void signInWifiUser() {
  AppDelegate::Account account;
  account.userID = "345";
  AppDelegate::sharedAppDelegate().setAccount(account);
}

inline std::string wifiUserFolder() { return Static::documentsPath() + "/userdata/345"; }

// A file received completely at its temporary path, as the fetch leaves it: written as the
// partial download beside it, then moved into place.
inline std::shared_ptr<WIFIFile> receivedWifiFile(const std::string& name,
                                                  const std::string& body) {
  auto file = std::make_shared<WIFIFile>();
  file->fileName = name;
  file->fileLength = body.size();
  if (std::optional<std::string> tmp = file->wifiTmpPath()) {
    const std::string partial = *tmp + std::string(WIFIFile::kDownloadSuffix);
    std::ofstream(partial, std::ios::binary) << body;
    EXPECT_EQ(std::rename(partial.c_str(), tmp->c_str()), 0) << partial;
  }
  return file;
}

// The same, kept in the history; nullptr when that failed.
inline std::shared_ptr<WIFIFile> keptWifiFile(const std::string& name, const std::string& body) {
  std::shared_ptr<WIFIFile> file = receivedWifiFile(name, body);
  if (!WIFITransferDB().saveReceivedFile(*file, "uuid:peer", "Peer", "iPhone")) return nullptr;
  return file;
}

}  // namespace lumra::test
