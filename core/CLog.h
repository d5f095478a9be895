#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

// One usage event of the file log. Its text (description) is one line of 21 tab-separated fields,
// "-" standing for an absent value, followed by the custom actions as name and value pairs:
//
//   1 "1"  2 app key  3 "clientVer"  4 clientVerCode  5 "osAndVer"  6 "device"  7 "install id"
//   8 netEnv  9 "client IP"  10 lumraUid  11 yaxoUid  12 "method URL"  13 status  14 API error
//   15 client error  16 bytes up  17 bytes down  18 time to response  19 time of response
//   20 "elapsed"  21 customType  [\t name \t value ...]
//
// A tab, carriage return or line feed inside a value is written as the two characters "\t", "\r"
// or "\n", so no value can add a field or a line. In the URL, the values of query parameters whose
// names speak of a token, password or secret, and a password in the user part, are written as
// "***".
class CLog {
 public:
  CLog() = default;

  // The line, with the device, network, install and account facts read at the moment of the
  // call (the logging core formats when the event is logged).
  std::string description() const;

  // Line format version.
  std::string logVer = "1";
  // "<method> <URL>" of a reported request.
  std::optional<std::string> httpMethodAndUrl;
  std::optional<std::string> httpResponseStatusCode;
  std::optional<std::string> apiErroeCode;
  std::optional<std::string> clientErrorCode;
  std::optional<std::string> httpBytesUp;
  std::optional<std::string> httpBytesDown;
  std::optional<std::string> httpTimeRequest;
  std::optional<std::string> httpTimeResponse;
  // Milliseconds, "%f".
  std::optional<std::string> elapsed;
  // "user_event" for usage events.
  std::optional<std::string> customType;
  // Event name -> value, written in insertion order. Values are texts or numbers (written as their
  // decimal text); any other kind is written as "-".
  Value::Dictionary customActions;
  // Start of a measurement in seconds since 1970; 0 when none runs.
  double timePassedMs = 0;

  // The client IP the service last reported (the "x-lumra-cip" response header), shared by all
  // records; safe from any thread.
  static void setSharedClientIp(std::optional<std::string> ip);
  static std::optional<std::string> clientIp();

  // The facts the line reads.
  static std::string clientVer();      // CFBundleShortVersionString
  static std::string clientVerCode();  // CFBundleVersion
  static std::string osAndVer();       // "<system name> <system version>"
  static std::string device();         // the device's display name, such as "iPhone 4S"
  // "wifi" when the local Wi-Fi is reachable, else "3g" when the internet is, else "no".
  static std::string netEnv();
  static bool isEnableWIFI();
  static bool isEnable3G();
  // The signed-in account's user id and microblog user id; nothing when signed out.
  static std::optional<std::string> lumraUid();
  static std::optional<std::string> yaxoUid();

  // Starts a measurement at the current time.
  void startRecordTime();
  // Ends a running measurement: elapsed = the milliseconds since its start ("%f"). Does nothing
  // when none runs.
  void stopRecordTime();
  // httpMethodAndUrl = "<method> <url>"; nothing when either is missing.
  void setHttpMethod(const std::optional<std::string>& method,
                     const std::optional<std::string>& url);

  // Logs a usage event the way every screen does: a record of type "user_event" with the one
  // action name -> value, at information level, asynchronously.
  static void logUsageEvent(const std::string& name, const std::string& value = "-");
};

}  // namespace lumra
