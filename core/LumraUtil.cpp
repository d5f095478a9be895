/*
 * Builds the texts that identify the disk client from the app's information table, a fresh UUID
 * and the configured API base.
 */
#include "core/LumraUtil.h"

#include <algorithm>

#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSUUID.h"

namespace lumra {

namespace {

// An information value as a "%@" format shows it.
std::string infoText(const char* key) {
  const Value& v = NSBundle::mainBundle()->objectForInfoDictionaryKey(key);
  // A missing key reads "(null)", so the agent text always keeps all of its parts.
  if (v.isNull()) return "(null)";
  return v.stringValue();
}

}  // namespace

std::string LumraUtil::userAgent() {
  // The lambda runs once, under C++ static initialization, so the table is read only on first use.
  static const std::string agent = [] {
    std::string name = infoText("CFBundleDisplayName");
    // Every space is removed, so "My Disk" becomes "MyDisk".
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name + "/" + infoText("CFBundleShortVersionString") + " OfficialLumraIosSdk/" +
           infoText("CFBundleVersion");
  }();
  return agent;
}

std::string LumraUtil::GUIDString() { return NSUUID().UUIDString(); }

std::string LumraUtil::apiBaseURL() { return Settings::value(kDiskApiBaseSetting); }

}  // namespace lumra
