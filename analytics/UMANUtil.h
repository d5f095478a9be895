#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Static.h"
#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Device and application facts, digests, encodings and compression of the analytics agent.
// A fact the device does not give is the empty string, never absent.
class UMANUtil {
 public:
  static std::string sdkVersionString() { return "2.1.1.UDID"; }
  static std::string protocolVersionString() { return "6"; }
  static std::string sdkTypeString() { return "iOS"; }
  static std::string osString() { return "iOS"; }

  // The install's device identifier and its md5Value.
  static std::string deviceIDString();
  static std::string deviceIDMD5String();
  // No hardware address leaves the device: always "".
  static std::string deviceMacAddressString() { return ""; }
  // No carrier is known to the headless device: always "".
  static std::string carrierString() { return ""; }
  static std::string countryString();
  static std::string languageString();
  // The machine identifier ("hw.machine").
  static std::string deviceModelString();
  static std::string osVersionString();
  // The agent's version override when set, else the bundle's "CFBundleVersion".
  static std::string appVersionString();
  static std::string appShortVersionString();
  static std::string appPackageNameString();
  static std::string appDisplayNameString();
  // The shared device identifier of MobClickOpenUDID.
  static std::string openUDIDString();
  static bool isPad();

  // Whole hours from GMT of the default time zone now, truncated toward zero ("-3" for -03:30).
  static std::string timezoneString();
  static std::string timezoneStringForSecondsFromGMT(long seconds);
  // "<height> x <width>" of the main screen in pixels.
  static std::string resolutionString();
  static std::string resolutionStringForBounds(CGRect bounds, CGFloat scale);
  // "WiFi", "CellNetwork" or "": see accessStringForInterfaces.
  static std::string accessString();
  // "WiFi" on a simulator; otherwise, over the entries with an IPv4 address that are not the
  // loopback: none gives "", one of an accepted interface "WiFi" (an empty list accepts every
  // interface), else "CellNetwork".
  static std::string accessStringForInterfaces(const std::vector<Static::InterfaceAddress>& entries,
                                               const std::vector<std::string>& accepted,
                                               bool simulator);
  // "yyyy-MM-dd" and "HH:mm:ss" of `date` in the default time zone.
  static std::string dateString(Date date);
  static std::string timeString(Date date);

  // Whole milliseconds from `since` to now (seconds since 1970), truncated; the clock's
  // microsecond noise does not cost a millisecond.
  static long millisecondsSince(double since);
  // MD5 of the UTF-8 bytes as 32 upper-case hexadecimal digits.
  static std::string md5Value(std::string_view text);
  // Percent-encodes everything but ASCII letters, digits and "-", "_", ".", "~".
  static std::string urlEncode(std::string_view text);
  // A zlib stream (header and Adler-32 trailer) of `source` at the default level.
  static std::optional<Data> deflatedData(const Data& source);
  // `prefix` followed by the zlib stream of `source` at `level`; nullopt when zlib fails.
  static std::optional<Data> deflatedDataPrefixedWithLevelSource(const Data& prefix, int level,
                                                                 const Data& source);
  // JSON text of any value, of an array or dictionary only, and the value of a JSON text, through
  // the agent's codec; nullopt (with a line in the log) on failure.
  static std::optional<std::string> JSONFragment(const Value& value);
  static std::optional<std::string> JSONRepresentation(const Value& value);
  static std::optional<Value> JSONValue(const std::string& text);
};

}  // namespace lumra
