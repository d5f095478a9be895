/*
 * Tests the HTTP body decoder's three framings: chunked, fixed length, and reading until the
 * connection closes. Each test pushes wire bytes through decode() and checks status(), the bytes
 * appended to the output, and how many input bytes were consumed. Feed drives one decoder through
 * a series of offers, each starting at the first byte not yet consumed. Because of that, every
 * table case is also replayed split at each offset and one byte at a time, which shows the result
 * does not depend on how reads fall. Other tests cover the trailer and line limits, bytes left
 * over for a following reply, finishAtEOF on cut-off bodies, and how forResponse picks a framing
 * from the method, status and headers.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/CFNetwork/HTTPBodyDecoder.h"

namespace lumra {
namespace {

// Views the text's characters as bytes without copying. The span is valid only while the viewed
// string lives, and each use here ends inside a single decode call.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Records where one Feed run ends: the decoder's final status, everything it appended as text, and
// the total input bytes it reported taking.
struct DecoderOutcome {
  HTTPBodyDecoder::Status status;
  std::string body;
  std::size_t used;
};

// Feeds the wire bytes in pieces of the given sizes (the rest in one piece), re-offering what
// the decoder left unused as a real reader would.
DecoderOutcome Feed(HTTPBodyDecoder decoder, std::string_view wire,
                    std::vector<std::size_t> cuts = {}) {
  Data out;
  std::size_t used = 0;
  std::size_t offered = 0;
  for (std::size_t cut : cuts) {
    // offered is the running end of what has arrived so far. Clamping it to the wire size keeps
    // the substr below within range.
    offered = std::min(wire.size(), offered + cut);
    // Offers everything from the first unconsumed byte up to offered. Bytes the decoder left
    // earlier are therefore offered again together with the new ones, and decode returns how many
    // it took.
    used += decoder.decode(Bytes(wire.substr(used, offered - used)), out);
  }
  // The last offer is the whole remaining tail. A decoder that stops at the end of its body leaves
  // the rest, so used marks where the body ended.
  used += decoder.decode(Bytes(wire.substr(used)), out);
  return {decoder.status(), StringFromData(out), used};
}

using S = HTTPBodyDecoder::Status;

// body is the output expected even for error cases, because bytes already decoded stay in the
// output.
struct ChunkedCase {
  const char* name;
  std::string wire;
  S status;
  std::string body;
};

TEST(HTTPBodyDecoderTest, ChunkedTable) {
  // Error cases may still carry output. In "data longer than size" the two declared bytes are
  // emitted before the error. "size line too long" has no line end at all, so its error comes from
  // the length bound alone.
  const ChunkedCase cases[] = {
      {"simple", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", S::kComplete, "hello world"},
      {"hex sizes in both cases", "a\r\n0123456789\r\nA\r\nabcdefghij\r\n0\r\n\r\n", S::kComplete,
       "0123456789abcdefghij"},
      {"extensions and spaces", "5 ;name=val;x\r\nhello\r\n0;last\r\n\r\n", S::kComplete, "hello"},
      {"trailers", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", S::kComplete, "abc"},
      {"bare LF lines", "3\nabc\n0\n\n", S::kComplete, "abc"},
      {"leading zeros", "0003\r\nabc\r\n0\r\n\r\n", S::kComplete, "abc"},
      {"incomplete trailers", "3\r\nabc\r\n0\r\n", S::kNeedMore, "abc"},
      {"inside a chunk", "8\r\nabc", S::kNeedMore, "abc"},
      {"not hex", "zz\r\nabc\r\n", S::kError, ""},
      {"empty size", "\r\nabc\r\n", S::kError, ""},
      {"negative", "-3\r\nabc\r\n", S::kError, ""},
      {"overflowing size", "10000000000000000\r\n", S::kError, ""},
      {"data longer than size", "2\r\nabc\r\n0\r\n\r\n", S::kError, "ab"},
      {"size line too long", std::string(HTTPBodyDecoder::kMaxChunkLineLength + 1, '0'), S::kError,
       ""},
  };
  for (const ChunkedCase& c : cases) {
    DecoderOutcome whole = Feed(HTTPBodyDecoder::chunked(), c.wire);
    EXPECT_EQ(whole.status, c.status) << c.name;
    EXPECT_EQ(whole.body, c.body) << c.name;
    // The same bytes split at every boundary, and byte by byte, decode the same.
    for (std::size_t cut = 1; cut < c.wire.size(); ++cut) {
      // A single cut makes the first offer wire[0, cut) and the second the rest, so every boundary
      // between two reads is covered.
      DecoderOutcome split = Feed(HTTPBodyDecoder::chunked(), c.wire, {cut});
      EXPECT_EQ(split.status, c.status) << c.name << " cut at " << cut;
      EXPECT_EQ(split.body, c.body) << c.name << " cut at " << cut;
    }
    // One-byte cuts: each offer adds one new byte to whatever the decoder has not yet consumed.
    DecoderOutcome bytewise =
        Feed(HTTPBodyDecoder::chunked(), c.wire, std::vector<std::size_t>(c.wire.size(), 1));
    EXPECT_EQ(bytewise.status, c.status) << c.name;
    EXPECT_EQ(bytewise.body, c.body) << c.name;
  }
}

// A zero-size chunk is followed by 69-byte "X-Pad" lines (7 + 60 + 2) until the trailers pass
// kMaxTrailerBytes by 100 or more. No blank line ever ends them, so the error can only come from
// the size bound.
TEST(HTTPBodyDecoderTest, TrailersAreBounded) {
  std::string wire = "0\r\n";
  while (wire.size() < HTTPBodyDecoder::kMaxTrailerBytes + 100)
    wire += "X-Pad: " + std::string(60, 'p') + "\r\n";
  EXPECT_EQ(Feed(HTTPBodyDecoder::chunked(), wire).status, S::kError);
}

TEST(HTTPBodyDecoderTest, BytesAfterTheBodyAreLeftForTheNextReply) {
  std::string next = "HTTP/1.1 200 OK\r\n";
  // The body takes 3 + 4 + 3 + 2 = 12 bytes ("2\r\n", "ab\r\n", "0\r\n", "\r\n"), so consumption
  // stops right before the next status line.
  DecoderOutcome chunked = Feed(HTTPBodyDecoder::chunked(), "2\r\nab\r\n0\r\n\r\n" + next);
  EXPECT_EQ(chunked.status, S::kComplete);
  EXPECT_EQ(chunked.used, 12u);
  // Fed as 2 bytes and then the rest, the length decoder still takes only its 4 bytes.
  DecoderOutcome length = Feed(HTTPBodyDecoder::length(4), "abcd" + next, {2});
  EXPECT_EQ(length.status, S::kComplete);
  EXPECT_EQ(length.body, "abcd");
  EXPECT_EQ(length.used, 4u);
}

TEST(HTTPBodyDecoderTest, LengthAndCloseFramingAtEOF) {
  HTTPBodyDecoder short_ = HTTPBodyDecoder::length(10);
  Data out;
  short_.decode(Bytes("abc"), out);
  // EOF after 3 of 10 promised bytes is a failure.
  short_.finishAtEOF();
  EXPECT_TRUE(short_.failed());

  HTTPBodyDecoder chunkedCut = HTTPBodyDecoder::chunked();
  chunkedCut.decode(Bytes("3\r\nabc\r\n"), out);
  // A chunked body that ends after a whole chunk but before the zero-size chunk also fails at EOF.
  chunkedCut.finishAtEOF();
  EXPECT_TRUE(chunkedCut.failed());

  HTTPBodyDecoder toClose = HTTPBodyDecoder::untilClose();
  Data body;
  toClose.decode(Bytes("anything at all"), body);
  // Until-close framing never completes from data alone. Only finishAtEOF marks it complete, and
  // it reports that it is not self-delimited.
  EXPECT_EQ(toClose.status(), S::kNeedMore);
  toClose.finishAtEOF();
  EXPECT_TRUE(toClose.isComplete());
  EXPECT_EQ(StringFromData(body), "anything at all");
  EXPECT_FALSE(toClose.isSelfDelimited());

  // A zero-length body is complete before any decode call.
  EXPECT_TRUE(HTTPBodyDecoder::length(0).isComplete());
}

// framing nullopt means forResponse returns no decoder. completeAtOnce is isComplete() before any
// bytes arrive.
struct FramingCase {
  const char* method;
  int status;
  std::optional<std::string> transferEncoding;
  std::optional<std::string> contentLength;
  std::optional<HTTPBodyDecoder::Framing> framing;  // nullopt: unreadable
  bool completeAtOnce;
};

TEST(HTTPBodyDecoderTest, FramingOfResponses) {
  using F = HTTPBodyDecoder::Framing;
  // HEAD, 1xx, 204 and 304 replies get no body whatever the headers say. A repeated equal
  // Content-Length is accepted, while differing, hexadecimal, negative or overflowing values are
  // refused. "chunked" is matched case-insensitively and wins over Content-Length only when it is
  // the last coding; otherwise, or with neither header, the body runs until close.
  const FramingCase cases[] = {
      {"HEAD", 200, std::nullopt, "1234", F::kNone, true},
      {"GET", 204, std::nullopt, std::nullopt, F::kNone, true},
      {"GET", 304, "chunked", "10", F::kNone, true},
      {"GET", 101, std::nullopt, std::nullopt, F::kNone, true},
      {"GET", 200, std::nullopt, "0", F::kLength, true},
      {"GET", 200, std::nullopt, "42", F::kLength, false},
      {"GET", 200, std::nullopt, "42, 42", F::kLength, false},
      {"GET", 200, std::nullopt, "42, 43", std::nullopt, false},
      {"GET", 200, std::nullopt, "0x10", std::nullopt, false},
      {"GET", 200, std::nullopt, "010", F::kLength, false},
      {"GET", 200, std::nullopt, "-1", std::nullopt, false},
      {"GET", 200, std::nullopt, "99999999999999999999", std::nullopt, false},
      {"GET", 200, "chunked", "5", F::kChunked, false},
      {"GET", 200, "gzip, Chunked", std::nullopt, F::kChunked, false},
      {"GET", 200, "chunked, gzip", std::nullopt, F::kUntilClose, false},
      {"POST", 200, std::nullopt, std::nullopt, F::kUntilClose, false},
  };
  for (const FramingCase& c : cases) {
    std::optional<HTTPBodyDecoder> d =
        HTTPBodyDecoder::forResponse(c.method, c.status, c.transferEncoding, c.contentLength);
    std::string label = std::string(c.method) + " " + std::to_string(c.status) +
                        " TE=" + c.transferEncoding.value_or("-") +
                        " CL=" + c.contentLength.value_or("-");
    // Asserting here keeps the dereference of c.framing below safe.
    ASSERT_EQ(d.has_value(), c.framing.has_value()) << label;
    if (!d) continue;
    EXPECT_EQ(d->framing(), *c.framing) << label;
    EXPECT_EQ(d->isComplete(), c.completeAtOnce) << label;
  }
  // "010" is decimal ten, never octal.
  DecoderOutcome ten =
      Feed(*HTTPBodyDecoder::forResponse("GET", 200, std::nullopt, "010"), "0123456789xx");
  EXPECT_EQ(ten.body, "0123456789");
}

}  // namespace
}  // namespace lumra
