/*
 * Serves scripted HTTP replies on loopback so tests can meet hostile servers. server_ calls serve
 * for each connection; serve parses the request line, finds the path's script under the mutex,
 * records the header, and writes the reply. A reply may announce a false length, close, or reset.
 * gzip and gzipOfZeros build bodies; the latter makes large inflating payloads from one repeated
 * compressed block.
 */
#include "tests/support/HostileServer.h"

#include <zlib.h>

#include <stdexcept>

#include "platform/Foundation/NSString.h"

namespace lumra::test {

namespace {

// Any status not listed gets the generic phrase "Status".
std::string hostileReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Raw deflate of the next piece of input with a sync flush, so that the output ends on a byte
// boundary and later output may be appended to it.
std::string hostileDeflateSync(z_stream& z, const std::string& input, int flush) {
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  char buffer[65536];
  // Loops until all input is consumed and deflate leaves output space unused, which means it had
  // nothing more to write; the round cap bounds the loop.
  for (int rounds = 0; rounds < 100000; ++rounds) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.append(buffer, sizeof buffer - z.avail_out);
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
  return out;
}

void hostileAppendLE32(std::string& out, std::uint32_t value) {
  // Little-endian, as the gzip trailer fields are.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

const char kHostileGzipHeader[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\x03'};

}  // namespace

HostileServer::HostileServer()
    : server_([this](ServerConnection& connection) { serve(connection); }) {}

void HostileServer::script(const std::string& path, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(script);
}

void HostileServer::script(const std::string& path, Reply reply) {
  // A fixed reply becomes a script that ignores the request.
  script(path, [reply](const std::string&) { return reply; });
}

std::string HostileServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
}

std::vector<std::string> HostileServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<std::string> HostileServer::headerField(const std::string& requestHeader,
                                                      std::string_view name) {
  // The search runs on a lowercased copy, but the value is taken from the original so its case is
  // kept. The leading CRLF matches only at a line start, so the request line never matches and the
  // name must be whole.
  const std::string lower = ASCIILowercase(requestHeader);
  const std::string key = "\r\n" + ASCIILowercase(name) + ":";
  const std::size_t at = lower.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + key.size();
  const std::size_t end = requestHeader.find("\r\n", start);
  while (start < end && requestHeader[start] == ' ') ++start;
  return requestHeader.substr(start, end - start);
}

void HostileServer::serve(ServerConnection& connection) {
  // A connection carries a bounded number of requests; the client's own time-outs end the rest.
  for (int served = 0; served < 64; ++served) {
    std::optional<ServerConnection::Request> request = connection.readRequest();
    if (!request) return;
    const std::string& header = request->header;
    // The path is the second space-separated token of the request line.
    const std::size_t space = header.find(' ');
    const std::size_t pathEnd = header.find(' ', space + 1);
    std::string path = header.substr(space + 1, pathEnd - space - 1);
    // The query is dropped, so scripts are keyed by path alone.
    if (std::size_t query = path.find('?'); query != std::string::npos) path.resize(query);
    Script script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(header);
      // The script is copied under the lock and run outside it, so scripts can be added while a
      // reply is being built.
      if (auto it = scripts_.find(path); it != scripts_.end()) script = it->second;
    }
    Reply reply =
        script ? script(header) : Reply{404, {}, "no such path", std::nullopt, true, false};
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       hostileReasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // announcedLength overrides the real size, letting a reply promise more or fewer bytes than it
    // sends.
    head += "Content-Length: " + std::to_string(reply.announcedLength.value_or(reply.body.size())) +
            "\r\n";
    if (reply.closeAfter) head += "Connection: close\r\n";
    head += "\r\n";
    // A failed write ends this connection.
    if (!connection.write(head) || !connection.write(reply.body)) return;
    if (reply.resetAfter) connection.reset();
    if (reply.closeAfter || reply.resetAfter) return;
  }
}

std::string HostileServer::gzip(std::string_view plain) {
  z_stream z{};
  // windowBits 31 (15 plus 16) asks zlib for the gzip header and trailer itself.
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out = hostileDeflateSync(z, std::string(plain), Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string HostileServer::gzipOfZeros(std::uint64_t size) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // For example, 3 MiB passes and repeats the block three times; 0 or 1.5 MiB throws.
  if (size == 0 || size % kMiB != 0) throw std::invalid_argument("size must be whole MiB");
  z_stream z{};
  // -15 gives raw deflate; the header and trailer are written here by hand.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  const std::string zeros(kMiB, '\0');
  std::string out(kHostileGzipHeader, sizeof kHostileGzipHeader);
  // A full flush ends on a byte boundary and forgets the window, so the blocks of one MiB refer
  // to nothing before them and can be repeated as often as needed.
  const std::string repeated = hostileDeflateSync(z, zeros, Z_FULL_FLUSH);
  for (std::uint64_t i = 0; i < size / kMiB; ++i) out += repeated;
  // Finishing with empty input closes the stream with a final block.
  out += hostileDeflateSync(z, std::string(), Z_FINISH);
  deflateEnd(&z);
  uLong crc = crc32(0, nullptr, 0);
  const uLong crcOfMiB = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kMiB);
  // Combines the CRC of one MiB once per repeat instead of hashing every byte.
  for (std::uint64_t i = 0; i < size / kMiB; ++i) crc = crc32_combine(crc, crcOfMiB, kMiB);
  hostileAppendLE32(out, static_cast<std::uint32_t>(crc));
  // The gzip size field holds the length modulo 2^32, so 4096 MiB is stored as 0.
  hostileAppendLE32(out, static_cast<std::uint32_t>(size & 0xffffffffu));
  return out;
}

}  // namespace lumra::test
