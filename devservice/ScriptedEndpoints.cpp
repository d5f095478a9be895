/*
 * Serves test endpoints whose responses are fully scripted by the request. They echo the raw
 * request or its decoded body, answer any status from 200 to 599, stream a periodic byte pattern
 * of a given length, or send that pattern gzip or zlib compressed. After building its body, each
 * handler except /echo/body's early failure calls applyOptions. The query there can change
 * framing, chunk size, keep-alive, HTTP version, extra headers, interim 1xx responses, stalls,
 * resets and hang-ups. A bad option replaces the whole response with a plain 400.
 */
#include "devservice/ScriptedEndpoints.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "devservice/DevCompression.h"
#include "devservice/DevService.h"
#include "platform/CFNetwork/CFHTTPMessage.h"

namespace lumra {

namespace {

// The pattern byte at body offset i is i % 251.
constexpr std::size_t kPeriod = 251;
// Whole periods copied per step when filling.
constexpr std::size_t kPeriodsPerCopy = 64;
// Largest accepted chunk=, 16 MiB.
constexpr std::size_t kMaxChunk = 16 * 1024 * 1024;
constexpr std::size_t kMaxEchoBody = 256 * 1024 * 1024;

// The whole text must be digits. "", "12x", "-1" and values over 2^64-1 give nullopt.
std::optional<std::uint64_t> scriptedParseNumber(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void badRequest(DevResponse& response, const std::string& why) {
  // Resetting drops the body and any options already applied, so a 400 carries only its message.
  response = DevResponse();
  response.setStatus(400);
  response.setBody(why + "\n");
}

// "before" or a body offset; false when neither.
bool parseCutPoint(const std::string& text, std::optional<std::uint64_t>& at) {
  if (text == "before") {
    at.reset();
    return true;
  }
  at = scriptedParseNumber(text);
  return at.has_value();
}

// Applies the delivery options of the request's query; false after answering 400.
bool applyOptions(const DevRequest& request, DevResponse& response) {
  if (std::optional<std::string> framing = request.queryValue("framing")) {
    if (*framing == "length") {
      response.setFraming(DevFraming::kContentLength);
    } else if (*framing == "chunked") {
      response.setFraming(DevFraming::kChunked);
    } else if (*framing == "close") {
      response.setFraming(DevFraming::kClose);
    } else {
      badRequest(response, "framing must be length, chunked or close");
      return false;
    }
  }
  if (std::optional<std::string> chunk = request.queryValue("chunk")) {
    std::optional<std::uint64_t> size = scriptedParseNumber(*chunk);
    if (!size || *size == 0 || *size > kMaxChunk) {
      badRequest(response, "chunk must be 1 to 16777216");
      return false;
    }
    response.setChunkSize(static_cast<std::size_t>(*size));
  }
  // Any connection= value other than "close" is ignored.
  if (request.queryValue("connection") == "close") response.setKeepAlive(false);
  if (std::optional<std::string> version = request.queryValue("version")) {
    if (*version != "1.0" && *version != "1.1") {
      badRequest(response, "version must be 1.0 or 1.1");
      return false;
    }
    response.setVersion("HTTP/" + *version);
  }
  // Example: header=X-A:  b adds X-A with value "b". Without a colon the whole line is the name
  // and the value is empty.
  for (const std::string& line : request.queryValues("header")) {
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Checked here so that a bad line is the client's 400, not the handler's 500.
    if (!CFHTTPMessageCreateEmpty(false)->addHeaderFieldValue(name, value)) {
      badRequest(response, "header must be Name:Value without line breaks");
      return false;
    }
    response.addHeader(name, value);
  }
  for (const std::string& code : request.queryValues("interim")) {
    std::optional<std::uint64_t> status = scriptedParseNumber(code);
    // 101 is excluded because it would switch protocols instead of being an interim reply.
    if (!status || *status < 100 || *status > 199 || *status == 101) {
      badRequest(response, "interim must be a 1xx status other than 101");
      return false;
    }
    response.sendInterim(static_cast<int>(*status));
  }
  // Example: stall=1500&stall_after=10 stalls 1.5 s after 10 bytes. A bad stall_after clears ms,
  // so it too gives 400.
  if (std::optional<std::string> stall = request.queryValue("stall")) {
    std::optional<std::uint64_t> ms = scriptedParseNumber(*stall);
    std::optional<std::uint64_t> after;
    if (std::optional<std::string> afterText = request.queryValue("stall_after")) {
      after = scriptedParseNumber(*afterText);
      if (!after) ms.reset();
    }
    if (!ms) {
      badRequest(response, "stall must be milliseconds, stall_after bytes");
      return false;
    }
    response.stall(static_cast<double>(*ms) / 1000.0, after);
  }
  // Both may be given. "before" passes nullopt, otherwise the byte offset.
  for (const char* kind : {"reset", "hangup"}) {
    std::optional<std::string> point = request.queryValue(kind);
    if (!point) continue;
    std::optional<std::uint64_t> after;
    if (!parseCutPoint(*point, after)) {
      badRequest(response, std::string(kind) + " must be before or a byte count");
      return false;
    }
    if (std::strcmp(kind, "reset") == 0) {
      response.resetConnection(after);
    } else {
      response.closeConnection(after);
    }
  }
  return true;
}

// The number after a prefix such as "/bytes/"; nullopt when the rest is not one.
std::optional<std::uint64_t> pathNumber(const DevRequest& request, std::string_view prefix) {
  // Relies on the path starting with the prefix, as handlePrefix routes it. "/bytes/" or
  // "/bytes/9/x" gives nullopt.
  return scriptedParseNumber(std::string_view(request.path).substr(prefix.size()));
}

}  // namespace

// Fills out with the bytes the pattern has at offset onward, so a streamed body can be produced
// piece by piece without holding all of it.
void ScriptedEndpoints::fillPattern(std::uint64_t offset, std::span<std::uint8_t> out) {
  static const auto cycle = [] {
    // 65 periods long: any start phase below 251 plus a copy of 64 periods still fits inside the
    // array.
    std::array<std::uint8_t, kPeriod*(kPeriodsPerCopy + 1)> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i % kPeriod);
    return bytes;
  }();
  // Example: offset 300 starts at phase 49, so the first bytes are 49, 50, ... and wrap to 0 after
  // 250.
  std::size_t phase = static_cast<std::size_t>(offset % kPeriod);
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min(out.size() - done, kPeriod * kPeriodsPerCopy);
    std::memcpy(out.data() + done, cycle.data() + phase, n);
    done += n;  // n is whole periods or the tail, so the phase carries over unchanged
  }
}

Data ScriptedEndpoints::pattern(std::uint64_t offset, std::size_t length) {
  Data out(length);
  fillPattern(offset, out);
  return out;
}

void ScriptedEndpoints::registerHandlers(DevService& service) {
  // Options run after the body is set, so a bad option's 400 replaces the echo.
  service.handle("", "/echo", [](const DevRequest& request, DevResponse& response) {
    response.setHeader("Content-Type", "application/octet-stream");
    response.setBody(request.raw);
    applyOptions(request, response);
  });

  service.handle("", "/echo/body", [](const DevRequest& request, DevResponse& response) {
    // The body is decoded as the request's framing requires, up to 256 MiB, and sent with the
    // request's own Content-Type.
    std::optional<Data> body = request.decodedBody(kMaxEchoBody);
    if (!body) return badRequest(response, "the body cannot be decoded");
    response.setHeader("Content-Type",
                       request.header("Content-Type").value_or("application/octet-stream"));
    response.setBody(std::move(*body));
    applyOptions(request, response);
  });

  service.handlePrefix("", "/status/", [](const DevRequest& request, DevResponse& response) {
    std::optional<std::uint64_t> code = pathNumber(request, "/status/");
    // "/status/abc", 199 and 600 all get 400.
    if (!code || *code < 200 || *code > 599) return badRequest(response, "status must be 200-599");
    int status = static_cast<int>(*code);
    response.setStatus(status);
    // 204 and 304 responses carry no body in HTTP, so only their status is set.
    if (status != 204 && status != 304) {
      response.setHeader("Content-Type", "text/plain");
      response.setBody(std::to_string(status) + " " + CFHTTPStatusReasonPhrase(status) + "\n");
    }
    applyOptions(request, response);
  });

  service.handlePrefix("", "/bytes/", [](const DevRequest& request, DevResponse& response) {
    std::optional<std::uint64_t> length = pathNumber(request, "/bytes/");
    if (!length || *length > kMaxPatternBytes) {
      return badRequest(response, "length must be 0 to 2^40");
    }
    response.setHeader("Content-Type", "application/octet-stream");
    // Streamed through fillPattern, so even a very large length is produced piece by piece rather
    // than held in memory.
    response.setStreamedBody(*length, &ScriptedEndpoints::fillPattern);
    applyOptions(request, response);
  });

  service.handlePrefix("", "/gzip/", [](const DevRequest& request, DevResponse& response) {
    std::optional<std::uint64_t> length = pathNumber(request, "/gzip/");
    if (!length || *length > kMaxGzipBytes) {
      return badRequest(response, "length must be 0 to 67108864");
    }
    bool zlib = request.queryValue("format") == "zlib";
    // The whole plain pattern is built in memory before compressing, which is why this length has
    // a much smaller cap than /bytes/.
    Data plain = pattern(0, static_cast<std::size_t>(*length));
    response.setHeader("Content-Type", "application/octet-stream");
    response.setBody(DevCompression::compress(
        plain, zlib ? DevCompression::Format::kZlib : DevCompression::Format::kGzip));
    // format=zlib is sent as Content-Encoding deflate. Anything else means gzip.
    response.setHeader("Content-Encoding", zlib ? "deflate" : "gzip");
    applyOptions(request, response);
  });
}

}  // namespace lumra
