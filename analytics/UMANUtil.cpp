/*
 * Gathers device, locale and bundle facts for the report header, and supplies the time, digest,
 * URL, zlib and JSON helpers that records and uploads rely on. Facts are read fresh from the
 * platform singletons on each call. The timezone, resolution and access strings each have a core
 * that takes its inputs as arguments, and a no-argument form that feeds it live values. The JSON
 * helpers wrap the agent's own codec and write its error trace to stderr on failure.
 */
#include "analytics/UMANUtil.h"

#include <net/if.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analytics/MobClick.h"
#include "analytics/MobClickOpenUDID.h"
#include "analytics/MobClickSBJsonParser.h"
#include "analytics/MobClickSBJsonWriter.h"
#include "foundation/Hardware.h"
#include "foundation/LumraEncode.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSLocale.h"
#include "platform/Foundation/NSTimeZone.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIScreen.h"

namespace lumra {

namespace {

std::string umanInfoString(const char* key) {
  const Value& value = NSBundle::mainBundle()->objectForInfoDictionaryKey(key);
  // A missing key or a value that is not text yields the empty string, so a fact is never absent.
  return value.isString() ? *value.string() : "";
}

std::string umanFormatDate(Date date, const char* pattern) {
  NSDateFormatter formatter;
  // The POSIX locale pins Gregorian digits and 24-hour time whatever the user's settings; only the
  // time zone follows the device.
  formatter.setLocale("en_US_POSIX");
  formatter.setTimeZone(NSTimeZone::defaultTimeZoneName());
  formatter.setDateFormat(pattern);
  return formatter.stringFromDate(date);
}

void umanLogJSONFailure(const char* what, const SBJsonBase& codec) {
  std::string trace;
  for (const auto& error : codec.errorTrace()) {
    // Joins the descriptions of all errors with "; " into one log line.
    if (!trace.empty()) trace += "; ";
    trace += error->localizedDescription();
  }
  std::fprintf(stderr, "-%s failed. Error trace is: (%s)\n", what, trace.c_str());
}

}  // namespace

std::string UMANUtil::deviceIDString() { return UIDevice::currentDevice().uniqueIdentifier(); }

std::string UMANUtil::deviceIDMD5String() { return md5Value(deviceIDString()); }

std::string UMANUtil::countryString() { return NSLocale::currentCountryCode(); }

std::string UMANUtil::languageString() {
  std::vector<std::string> languages = NSLocale::preferredLanguages();
  return languages.empty() ? "" : languages.front();
}

std::string UMANUtil::deviceModelString() { return Hardware::platform(); }

std::string UMANUtil::osVersionString() { return UIDevice::currentDevice().systemVersion(); }

std::string UMANUtil::appVersionString() {
  std::string version = MobClick::appVersion();
  // An empty override counts as unset, so the bundle version is used.
  return version.empty() ? umanInfoString("CFBundleVersion") : version;
}

std::string UMANUtil::appShortVersionString() {
  return umanInfoString("CFBundleShortVersionString");
}

std::string UMANUtil::appPackageNameString() { return umanInfoString("CFBundleIdentifier"); }

std::string UMANUtil::appDisplayNameString() { return umanInfoString("CFBundleDisplayName"); }

std::string UMANUtil::openUDIDString() { return MobClickOpenUDID::value(); }

bool UMANUtil::isPad() { return UIDeviceIsPad(); }

std::string UMANUtil::timezoneString() {
  return timezoneStringForSecondsFromGMT(
      NSTimeZone::secondsFromGMT(NSTimeZone::defaultTimeZoneName(), Date::now()));
}

std::string UMANUtil::timezoneStringForSecondsFromGMT(long seconds) {
  // 19800 seconds (+05:30) gives "5"; the minutes are dropped.
  return std::to_string(seconds / 3600);
}

std::string UMANUtil::resolutionString() {
  UIScreen* screen = UIScreen::mainScreen();
  if (!screen) return "";
  return resolutionStringForBounds(screen->bounds(), screen->scale());
}

std::string UMANUtil::resolutionStringForBounds(CGRect bounds, CGFloat scale) {
  // A non-positive scale counts as 1; 375 x 667 points at scale 2 gives "1334 x 750", with the
  // cast truncating any fraction.
  const CGFloat factor = scale > 0 ? scale : 1;
  return std::to_string(static_cast<long>(bounds.size.height * factor)) + " x " +
         std::to_string(static_cast<long>(bounds.size.width * factor));
}

std::string UMANUtil::accessString() {
  const std::string machine = deviceModelString();
  // A simulator is recognised by the device model name or by a desktop machine identifier.
  const bool simulator = UIDevice::currentDevice().model() == "iPhone Simulator" ||
                         machine == "i386" || machine == "x86_64";
  return accessStringForInterfaces(Static::interfaceAddresses(), Static::deviceIPInterfaceNames(),
                                   simulator);
}

std::string UMANUtil::accessStringForInterfaces(
    const std::vector<Static::InterfaceAddress>& entries, const std::vector<std::string>& accepted,
    bool simulator) {
  if (simulator) return "WiFi";
  bool any = false;
  for (const Static::InterfaceAddress& entry : entries) {
    // Entries without IPv4 and the loopback say nothing about the outside network, so they are
    // skipped.
    if (!entry.ipv4 || (entry.flags & IFF_LOOPBACK)) continue;
    any = true;
    if (accepted.empty() ||
        std::find(accepted.begin(), accepted.end(), entry.name) != accepted.end()) {
      return "WiFi";
    }
  }
  return any ? "CellNetwork" : "";
}

std::string UMANUtil::dateString(Date date) { return umanFormatDate(date, "yyyy-MM-dd"); }

std::string UMANUtil::timeString(Date date) { return umanFormatDate(date, "HH:mm:ss"); }

long UMANUtil::millisecondsSince(double since) {
  // The difference is rounded to whole microseconds before flooring to milliseconds: 1.9999996 ms
  // of float noise becomes 2000 µs and so 2 ms, not 1.
  const double micros = std::round((Clock::shared().now() - since) * 1e6);
  return static_cast<long>(std::floor(micros / 1000));
}

std::string UMANUtil::md5Value(std::string_view text) {
  return LumraEncode::MD5EncodedString(text);
}

std::string UMANUtil::urlEncode(std::string_view text) {
  return LumraEncode::URLEncodedString(text);
}

std::optional<Data> UMANUtil::deflatedData(const Data& source) {
  return deflatedDataPrefixedWithLevelSource({}, Z_DEFAULT_COMPRESSION, source);
}

std::optional<Data> UMANUtil::deflatedDataPrefixedWithLevelSource(const Data& prefix, int level,
                                                                  const Data& source) {
  // compress2's bound, rather than the 0.1 % + 12 of old zlib, so that no input can overflow.
  uLongf length = compressBound(static_cast<uLong>(source.size()));
  // Allocates the prefix plus zlib's worst case; the unused tail is trimmed once zlib reports the
  // real length.
  Data out(prefix.size() + length);
  std::copy(prefix.begin(), prefix.end(), out.begin());
  // compress2 writes just after the prefix and sets length to the number of bytes it produced.
  if (compress2(out.data() + prefix.size(), &length, source.data(),
                static_cast<uLong>(source.size()), level) != Z_OK) {
    // Any zlib error, such as an invalid level, gives nullopt rather than partial data.
    return std::nullopt;
  }
  out.resize(prefix.size() + length);
  return out;
}

std::optional<std::string> UMANUtil::JSONFragment(const Value& value) {
  MobClickSBJsonWriter writer;
  std::optional<std::string> text = writer.stringWithFragment(value);
  // The writer is local, so its error trace covers this call only.
  if (!text) umanLogJSONFailure("JSONFragment", writer);
  return text;
}

std::optional<std::string> UMANUtil::JSONRepresentation(const Value& value) {
  MobClickSBJsonWriter writer;
  std::optional<std::string> text = writer.stringWithObject(value);
  if (!text) umanLogJSONFailure("JSONRepresentation", writer);
  return text;
}

std::optional<Value> UMANUtil::JSONValue(const std::string& text) {
  MobClickSBJsonParser parser;
  std::optional<Value> value = parser.objectWithString(text);
  if (!value) umanLogJSONFailure("JSONValue", parser);
  return value;
}

}  // namespace lumra
