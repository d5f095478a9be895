/*
 * Implements the response body framing. forResponse picks the framing from the request method, the
 * status and the headers. decode then strips that framing from each run of bytes after the header
 * and returns how many bytes it used, so any leftover bytes stay with the caller. Length and
 * until-close bodies are copied straight through. Chunked bodies go through a line-collecting
 * state machine that keeps a partial line in line_ across calls. finishAtEOF settles a body that
 * is still waiting when the peer closes.
 */
#include "platform/CFNetwork/HTTPBodyDecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// Strips only spaces and tabs, the optional whitespace of header fields, from both ends.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits a comma-separated header value into trimmed items and drops empty ones, so " gzip ,
// ,chunked" gives "gzip" and "chunked" and an all-blank value gives an empty list.
std::vector<std::string_view> SplitList(std::string_view s) {
  std::vector<std::string_view> items;
  while (true) {
    std::size_t comma = s.find(',');
    std::string_view item = Trim(s.substr(0, comma));
    if (!item.empty()) items.push_back(item);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return items;
}

// Value of one hex digit in either case, or -1 for any other character, which parseChunkSizeLine
// treats as a malformed size.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

HTTPBodyDecoder::HTTPBodyDecoder(Framing framing, std::uint64_t remaining)
    : framing_(framing), remaining_(remaining) {
  // A bodiless message is complete from the start, so decode uses none of its input.
  if (framing_ == Framing::kNone) status_ = Status::kComplete;
}

HTTPBodyDecoder HTTPBodyDecoder::length(std::uint64_t contentLength) {
  HTTPBodyDecoder decoder(Framing::kLength, contentLength);
  // Content-Length 0 is complete at once, like kNone, while framing() still reports kLength.
  if (contentLength == 0) decoder.status_ = Status::kComplete;
  return decoder;
}

std::optional<std::uint64_t> HTTPBodyDecoder::parseContentLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Rejects a digit that would push the value past 2^64-1 before multiplying, so twenty nines
    // fail instead of wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<HTTPBodyDecoder> HTTPBodyDecoder::forResponse(
    std::string_view requestMethod, int statusCode,
    const std::optional<std::string>& transferEncoding,
    const std::optional<std::string>& contentLength) {
  // These replies never carry a body, whatever their headers say, so they are checked before
  // Transfer-Encoding and Content-Length.
  if (requestMethod == "HEAD" || (statusCode >= 100 && statusCode < 200) || statusCode == 204 ||
      statusCode == 304) {
    return none();
  }
  // Transfer-Encoding outranks Content-Length; a value with no items, only commas or blanks,
  // counts as absent and falls through.
  if (transferEncoding) {
    std::vector<std::string_view> codings = SplitList(*transferEncoding);
    // Only the last coding matters: "gzip, chunked" gives chunked framing, while "chunked, gzip"
    // reads to the close.
    if (!codings.empty()) {
      // Only a final "chunked" marks the end; any other coding runs to the close.
      return ASCIIEqualsIgnoringCase(codings.back(), "chunked") ? chunked() : untilClose();
    }
  }
  if (contentLength) {
    std::vector<std::string_view> values = SplitList(*contentLength);
    // A Content-Length made only of blanks and commas is malformed.
    if (values.empty()) return std::nullopt;
    std::optional<std::uint64_t> first = parseContentLength(values.front());
    if (!first) return std::nullopt;
    // Every listed value must parse to the same number: "5, 5" frames 5 bytes, while "5, 6" or "5,
    // x" makes the message unreadable.
    for (std::string_view v : values) {
      if (parseContentLength(v) != first) return std::nullopt;
    }
    return length(*first);
  }
  return untilClose();
}

std::size_t HTTPBodyDecoder::decode(std::span<const std::uint8_t> input, Data& out) {
  // Once the body is complete or failed, nothing is consumed, which leaves the following bytes for
  // the next exchange.
  if (status_ != Status::kNeedMore) return 0;
  switch (framing_) {
    case Framing::kNone:
      return 0;
    case Framing::kUntilClose:
      out.insert(out.end(), input.begin(), input.end());
      return input.size();
    case Framing::kLength: {
      // Takes no more than the body still owes: with 10 bytes remaining and 25 given, 10 are
      // copied, the status becomes complete and 10 is returned, leaving 15 with the caller.
      std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(input.size())));
      out.insert(out.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
      remaining_ -= n;
      if (remaining_ == 0) status_ = Status::kComplete;
      return n;
    }
    case Framing::kChunked:
      return decodeChunked(input, out);
  }
  return 0;
}

std::size_t HTTPBodyDecoder::decodeChunked(std::span<const std::uint8_t> input, Data& out) {
  std::size_t pos = 0;
  // Loops until the input runs out or the body completes or fails. Tracing
  // "5\r\nhello\r\n0\r\n\r\n": size 5, five data bytes, the empty line after them, size 0 moving
  // to trailers, then the empty trailer line completes the body with all 15 bytes used.
  while (pos < input.size() && status_ == Status::kNeedMore) {
    if (chunkState_ == ChunkState::kData) {
      std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(input.size() - pos)));
      out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(pos),
                 input.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
      remaining_ -= n;
      // A chunk split across calls keeps its remaining count; the line end after it is expected
      // only once the count reaches zero.
      if (remaining_ == 0) chunkState_ = ChunkState::kDataEnd;
      continue;
    }
    // The other states collect one line up to LF (a CR before it is dropped).
    const std::uint8_t* begin = input.data() + pos;
    const void* lf = std::memchr(begin, '\n', input.size() - pos);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - begin)
                          : input.size() - pos;
    // Trailer lines share one budget for the whole trailer section, while other lines each get
    // kMaxChunkLineLength. The check runs before appending, so line_ never grows past the bound.
    std::size_t limit = chunkState_ == ChunkState::kTrailers ? kMaxTrailerBytes - trailerBytes_
                                                             : kMaxChunkLineLength;
    if (line_.size() + take > limit) {
      fail();
      break;
    }
    line_.append(reinterpret_cast<const char*>(begin), take);
    pos += take;
    // With no LF yet, the partial line stays in line_ and every input byte counts as used.
    if (!lf) break;
    ++pos;  // the LF
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    switch (chunkState_) {
      case ChunkState::kSizeLine:
        if (!parseChunkSizeLine()) fail();
        break;
      case ChunkState::kDataEnd:
        // The chunk data must be followed by an empty line.
        if (line_.empty()) {
          chunkState_ = ChunkState::kSizeLine;
        } else {
          fail();
        }
        break;
      case ChunkState::kTrailers:
        // Counts each trailer line plus two bytes for its line end, whether or not a CR was sent;
        // the trailer contents themselves are discarded.
        trailerBytes_ += line_.size() + 2;
        if (line_.empty()) status_ = Status::kComplete;
        break;
      case ChunkState::kData:
        break;
    }
    line_.clear();
  }
  return pos;
}

bool HTTPBodyDecoder::parseChunkSizeLine() {
  std::string_view line(line_);
  // Chunk extensions after ';' are ignored; only the hex size before them is read, with blanks
  // trimmed, so "1a;name=x" gives 26.
  std::size_t semicolon = line.find(';');
  std::string_view size = Trim(line.substr(0, semicolon));
  if (size.empty()) return false;
  std::uint64_t value = 0;
  for (char c : size) {
    int digit = HexDigit(c);
    // Refuses another digit once the top four bits are in use, since the shift would lose them;
    // leading zeros never trip this.
    if (digit < 0 || value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return false;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  remaining_ = value;
  // Size 0 is the last chunk, after which only trailers and the final empty line follow.
  chunkState_ = value == 0 ? ChunkState::kTrailers : ChunkState::kData;
  return true;
}

void HTTPBodyDecoder::finishAtEOF() {
  if (status_ != Status::kNeedMore) return;
  // Only a body read to the close is finished by the close, and a length or chunked body still
  // waiting fails. kNone bodies are already complete and left untouched.
  status_ = framing_ == Framing::kUntilClose ? Status::kComplete : Status::kError;
}

}  // namespace lumra
