/*
 * Holds a socket's TLS session in one of two roles and forwards the handshake, reads, writes and
 * the pending-bytes query to it. Each call uses the client object whenever it is set and the
 * server object otherwise, and returns results in the client's types for both roles.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "platform/CFNetwork/TLSClient.h"
#include "platform/CFNetwork/TLSServer.h"

namespace lumra {

// The TLS session of a socket, in either role.
struct GCDAsyncSocket::TLSLayer {
  std::unique_ptr<TLSClient> client;
  std::unique_ptr<TLSServer> server;

  TLSClient::Status handshake(Error* error) {
    return client ? client->handshake(error) : server->handshake(error);
  }
  TLSClient::IOResult read(std::uint8_t* buffer, std::size_t length, Error* error) {
    return client ? client->read(buffer, length, error) : server->read(buffer, length, error);
  }
  TLSClient::IOResult write(const std::uint8_t* buffer, std::size_t length, Error* error) {
    return client ? client->write(buffer, length, error) : server->write(buffer, length, error);
  }
  bool hasPendingBytes() const {
    return client ? client->hasPendingBytes() : server->hasPendingBytes();
  }
};

}  // namespace lumra
