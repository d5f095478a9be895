#pragma once

#include "HttpServer/HTTP/GCDAsyncSocketTLSSettings.h"

namespace lumra {

// The point in both the read and the write queue where TLS starts.
class GCDAsyncSpecialPacket {
 public:
  explicit GCDAsyncSpecialPacket(GCDAsyncSocketTLSSettings settings)
      : tlsSettings(std::move(settings)) {}

  GCDAsyncSocketTLSSettings tlsSettings;
};

}  // namespace lumra
