#pragma once

#include "logging/DDLog.h"

// Log calls of the HTTP server, with its logging context: errors synchronous, warnings and
// information asynchronous.
#define HTTPLogError(frmt, ...)                                     \
  DDLOG_MAYBE(false, ::lumra::appLogLevel, ::lumra::LOG_FLAG_ERROR, \
              ::lumra::DDLogContextHTTPServer, frmt __VA_OPT__(, ) __VA_ARGS__)
#define HTTPLogWarn(frmt, ...)                                                                     \
  DDLOG_MAYBE(true, ::lumra::appLogLevel, ::lumra::LOG_FLAG_WARN, ::lumra::DDLogContextHTTPServer, \
              frmt __VA_OPT__(, ) __VA_ARGS__)
#define HTTPLogInfo(frmt, ...)                                                                     \
  DDLOG_MAYBE(true, ::lumra::appLogLevel, ::lumra::LOG_FLAG_INFO, ::lumra::DDLogContextHTTPServer, \
              frmt __VA_OPT__(, ) __VA_ARGS__)
