/*
 * Exercises gzip compression and decompression of whole buffers, chunk-by-chunk streams,
 * zlib-wrapped bodies and files, along with the error codes and descriptions reported on failure.
 * Each result is checked two ways: by inflating it directly with zlib, and, where the gzip command
 * exists, with the command-line tool. SampleData and RandomData are seeded, so every run sees the
 * same bytes. The GzipFileTest cases keep their files in a temporary folder owned by the fixture.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/ASIDataCompressor.h"
#include "foundation/ASIDataDecompressor.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "platform/Foundation/NSStream.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Text-like bytes: compressible, but not trivially.
Data SampleData(std::size_t size, unsigned seed = 1) {
  // A fixed seed makes the output depend only on size and seed, so each test sees the same bytes
  // on every run.
  std::mt19937 rng(seed);
  static const char kWords[][8] = {"disk", "lumra", "upload", "folder", "share", " ", "\n"};
  Data data;
  data.reserve(size);
  while (data.size() < size) {
    // The modulus 7 matches the seven words in kWords. The inner loop may cut the last word short,
    // so the result is exactly size bytes long.
    const char* word = kWords[rng() % 7];
    for (const char* p = word; *p && data.size() < size; ++p) data.push_back(*p);
  }
  return data;
}

Data RandomData(std::size_t size, unsigned seed = 2) {
  std::mt19937 rng(seed);
  Data data(size);
  // Keeping only the low byte of each 32-bit draw gives bytes with no pattern, so deflate can
  // barely shrink them and may even make them slightly larger.
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

// Inflates with zlib directly, accepting only a gzip wrapper: an independent check of the bytes
// the compressor writes. nullopt unless the stream is complete.
std::optional<Data> GunzipWithZlib(const Data& gzip) {
  z_stream z{};
  // A windowBits of 31 (15 plus 16) tells zlib to use a 15-bit window and to accept only a gzip
  // header and trailer, so zlib-wrapped or raw data fails here.
  if (inflateInit2(&z, 31) != Z_OK) return std::nullopt;
  Data out;
  std::uint8_t buffer[65536];
  z.next_in = const_cast<Bytef*>(gzip.data());
  z.avail_in = static_cast<uInt>(gzip.size());
  int status;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    // The loop keeps going while inflate returns Z_OK. It stops on Z_STREAM_END, on Z_BUF_ERROR
    // when the input runs out before the end, or on any negative error code.
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (status == Z_OK);
  inflateEnd(&z);
  // Demanding Z_STREAM_END rejects a stream that stops early, and demanding avail_in == 0 rejects
  // any bytes left after the gzip trailer.
  if (status != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

Data ZlibWrapped(const Data& data) {
  // compressBound gives the worst-case output size. compress2 at level 9 writes the zlib wrapper
  // (a 2-byte header and an Adler-32 trailer), not gzip, and the resize trims the buffer to the
  // bytes actually written.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Data out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

void WriteFile(const std::string& path, const Data& content) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
}

Data ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), {});
}

// std::system returns 0 only when the shell's "command -v" finds gzip on the PATH. Its output is
// thrown away.
bool HaveGzipTool() { return std::system("command -v gzip >/dev/null 2>&1") == 0; }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Every compression and decompression failure checked here uses code 11 in
// ASIHTTPRequestErrorDomain, and the description is compared in full.
void ExpectCompressionError(const Error& error, const std::string& description) {
  EXPECT_EQ(error.domain, ASIHTTPRequestErrorDomain);
  EXPECT_EQ(error.code, 11);
  EXPECT_EQ(error.localizedDescription(), description);
}

TEST(ASIDataCompressorTest, CompressesWholeBodiesIntoGzip) {
  // The inputs are a single byte, small text, 70000 random bytes (more than one 64 KiB inflate
  // buffer), 256 KiB of text and 3 MiB of zeros.
  for (const Data& input : {Data{'x'}, SampleData(1000), RandomData(70000), SampleData(262144),
                            Data(3 * 1024 * 1024, 0)}) {
    Error error;
    std::optional<Data> gzip = ASIDataCompressor::compressData(input, &error);
    ASSERT_TRUE(gzip) << input.size() << ": " << error.localizedDescription();
    // 18 bytes is the smallest possible gzip stream: a 10-byte header plus an 8-byte trailer
    // holding the CRC-32 and the length.
    ASSERT_GE(gzip->size(), 18u);
    // 0x1f 0x8b are the two gzip magic bytes.
    EXPECT_EQ((*gzip)[0], 0x1f);
    EXPECT_EQ((*gzip)[1], 0x8b);
    EXPECT_EQ(GunzipWithZlib(*gzip), input) << input.size();
    EXPECT_EQ(ASIDataDecompressor::uncompressData(*gzip), input) << input.size();
  }
}

TEST(ASIDataCompressorTest, EmptyInputGivesNothingAndNoError) {
  // The error starts out with the domain "Untouched", so the test can see whether a call wrote to
  // it.
  Error error("Untouched", 1);
  EXPECT_EQ(ASIDataCompressor::compressData(Data(), &error), std::nullopt);
  EXPECT_EQ(error.domain, "Untouched");
  EXPECT_EQ(ASIDataDecompressor::uncompressData(Data(), &error), std::nullopt);
  EXPECT_EQ(error.domain, "Untouched");
}

TEST(ASIDataCompressorTest, ChunksFormOneStreamFinishedByTheLastChunk) {
  const Data input = SampleData(200000);
  // The sizes repeat via i % 6. Offsets run 0, 1, 8, 8, 4104, 69640, 69641, and so on. The 0 can
  // never be the final chunk, because the loop runs only while bytes remain.
  const std::size_t chunkSizes[] = {1, 7, 0, 4096, 65536, 1};
  auto compressor = ASIDataCompressor::compressor();
  ASSERT_TRUE(compressor->streamReady());
  Data gzip;
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < input.size(); ++i) {
    std::size_t size = std::min(chunkSizes[i % std::size(chunkSizes)], input.size() - offset);
    // Only the chunk that reaches the end of the input passes last = true, which finishes the gzip
    // stream. std::min clips that chunk to the bytes left.
    const bool last = offset + size == input.size();
    Error error("Untouched", 1);
    std::optional<Data> out = compressor->compressBytes(input.data() + offset, size, &error, last);
    if (size == 0) {
      EXPECT_EQ(out, std::nullopt);
      EXPECT_EQ(error.domain, "Untouched") << "an empty chunk is no error";
    } else {
      ASSERT_TRUE(out) << error.localizedDescription();
      gzip.insert(gzip.end(), out->begin(), out->end());
    }
    offset += size;
  }
  // In these tests closeStream gives a false result after a successful close, and streamReady then
  // reports false.
  EXPECT_FALSE(compressor->closeStream());
  EXPECT_FALSE(compressor->streamReady());
  EXPECT_EQ(GunzipWithZlib(gzip), input);
}

TEST(ASIDataCompressorTest, ClosedCompressorFailsWithZlibsCode) {
  auto compressor = ASIDataCompressor::compressor();
  EXPECT_FALSE(compressor->closeStream());
  Data input = SampleData(10);
  Error error;
  EXPECT_EQ(compressor->compressBytes(input.data(), input.size(), &error, true), std::nullopt);
  // -2 is zlib's Z_STREAM_ERROR, which a closed deflate stream returns. It is reported through the
  // compression error.
  ExpectCompressionError(error, "Compression of data failed with code -2");

  // Set up again, it works as a fresh stream.
  EXPECT_FALSE(compressor->setupStream());
  std::optional<Data> gzip = compressor->compressBytes(input.data(), input.size(), &error, true);
  ASSERT_TRUE(gzip);
  EXPECT_EQ(GunzipWithZlib(*gzip), input);
}

TEST(ASIDataDecompressorTest, InflatesChunkByChunkAsOneStream) {
  const Data input = SampleData(150000, 7);
  const Data gzip = *ASIDataCompressor::compressData(input);
  // One-byte chunks split the gzip header across calls. 13 and 16384 cover uneven sizes and large
  // sizes.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{13}, std::size_t{16384}}) {
    auto decompressor = ASIDataDecompressor::decompressor();
    Data out;
    for (std::size_t offset = 0; offset < gzip.size(); offset += chunk) {
      Error error;
      std::optional<Data> piece = decompressor->uncompressBytes(
          gzip.data() + offset, std::min(chunk, gzip.size() - offset), &error);
      ASSERT_TRUE(piece) << error.localizedDescription();
      out.insert(out.end(), piece->begin(), piece->end());
    }
    // streamEnded turns true only once the chunk holding the gzip trailer has been inflated.
    EXPECT_TRUE(decompressor->streamEnded());
    EXPECT_EQ(out, input) << "chunks of " << chunk;
  }
}

TEST(ASIDataDecompressorTest, InflatesZlibWrappedBodiesToo) {
  for (const Data& input : {Data{'a'}, SampleData(100000), Data(1 << 20, 'z')}) {
    // The same uncompressData decodes zlib-wrapped bodies as well as gzip ones.
    EXPECT_EQ(ASIDataDecompressor::uncompressData(ZlibWrapped(input)), input) << input.size();
  }
}

TEST(ASIDataDecompressorTest, BufferGrowsForHighRatios) {
  // Runs of zeros compress at ratios far above the starting buffer of 1.5 times the input.
  for (std::size_t size = 1000; size < 400000; size = size * 5 / 4 + 37) {
    const Data input(size, 0);
    for (const Data& body : {*ASIDataCompressor::compressData(input), ZlibWrapped(input)}) {
      Error error;
      std::optional<Data> out = ASIDataDecompressor::uncompressData(body, &error);
      ASSERT_TRUE(out) << size << ": " << error.localizedDescription();
      EXPECT_EQ(out->size(), size);
    }
  }
}

TEST(ASIDataDecompressorTest, CorruptAndTruncatedBodiesFailWithZlibsCode) {
  const Data input = SampleData(50000);
  const Data gzip = *ASIDataCompressor::compressData(input);

  Data corrupt = gzip;
  // XORing bytes 10 through 39 with 0x5a garbles the data after the first ten bytes. zlib then
  // stops with -3 (Z_DATA_ERROR), as it does for the HTML, which starts with no valid gzip or zlib
  // header.
  for (std::size_t i = 10; i < 40; ++i) corrupt[i] ^= 0x5a;
  Data notCompressed = DataFromString("<html>not gzip</html>");
  for (const Data& body : {corrupt, notCompressed}) {
    Error error;
    EXPECT_EQ(ASIDataDecompressor::uncompressData(body, &error), std::nullopt);
    ExpectCompressionError(error, "Decompression of data failed with code -3");
  }

  // A whole body that stops early is refused; chunk by chunk the decompressor cannot know, but
  // tells that the stream has not ended.
  Data truncated(gzip.begin(), gzip.begin() + static_cast<std::ptrdiff_t>(gzip.size() / 2));
  Error error;
  EXPECT_EQ(ASIDataDecompressor::uncompressData(truncated, &error), std::nullopt);
  // -5 is Z_BUF_ERROR: the whole input was used before the stream ended.
  ExpectCompressionError(error, "Decompression of data failed with code -5");
  auto decompressor = ASIDataDecompressor::decompressor();
  // Fed as one chunk, the same bytes succeed, and only streamEnded shows that the stream is
  // incomplete.
  EXPECT_TRUE(decompressor->uncompressBytes(truncated.data(), truncated.size(), &error));
  EXPECT_FALSE(decompressor->streamEnded());

  // Bytes after the end of the stream are ignored.
  Data trailing = gzip;
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  // Unlike GunzipWithZlib, uncompressData returns the inflated body and ignores anything after the
  // trailer.
  EXPECT_EQ(ASIDataDecompressor::uncompressData(trailing), input);
}

// What is allocated for an inflated body (its capacity) stays within the bound it is inflated
// under, however the pieces fall; a gzip trailer that tells the length gives room of that length
// once.
TEST(ASIDataDecompressorTest, RoomForAnInflatedBodyStaysWithinItsBound) {
  const Data input = SampleData(600000);
  const Data gzip = *ASIDataCompressor::compressData(input);
  Data trailing = gzip;
  trailing.insert(trailing.end(), 64, 'j');
  struct Case {
    const char* name;
    Data body;
    std::uint64_t bound;
    std::size_t mostRoom;
  };
  // A plain gzip body's trailer states its length, 600000, so room is capped there even with no
  // bound or a bound of 650000. When junk follows the trailer, or the body is zlib-wrapped, no
  // trusted length is known and the room is capped by the bound, 700000.
  const Case cases[] = {
      {"gzip, no bound", gzip, std::numeric_limits<std::uint64_t>::max(), input.size()},
      {"gzip, bound a little above", gzip, 650000, input.size()},
      {"gzip with bytes after it", trailing, 700000, 700000},
      {"zlib", ZlibWrapped(input), 700000, 700000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    std::optional<Data> out = ASIDataDecompressor::uncompressData(c.body, &error, c.bound);
    ASSERT_TRUE(out) << error.localizedDescription();
    EXPECT_EQ(*out, input);
    // capacity(), not size(), is checked, so over-allocation during growth would also fail the
    // test.
    EXPECT_LE(out->capacity(), c.mostRoom);
  }
}

class GzipFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(GzipFileTest, FileRoundTripsAgreeWithTheGzipTool) {
  const bool haveGzip = HaveGzipTool();
  // The sizes are empty, one byte, exactly one file chunk, and two chunks plus 5 bytes, to cover
  // reads that end on and off a chunk boundary.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, ASIDataCompressor::kFileChunkSize,
                           2 * ASIDataCompressor::kFileChunkSize + 5}) {
    SCOPED_TRACE(size);
    const Data input = SampleData(size, static_cast<unsigned>(size));
    const std::string source = dir_.file("source");
    const std::string gz = dir_.file("source.gz");
    const std::string back = dir_.file("back");
    WriteFile(source, input);
    // The destination is filled with stale bytes first, so each check also shows that the old
    // content is replaced rather than appended to.
    WriteFile(gz, DataFromString("stale content to be replaced"));

    Error error;
    ASSERT_TRUE(ASIDataCompressor::compressDataFromFile(source, gz, &error))
        << error.localizedDescription();
    if (size == 0) {
      // An empty source produces an empty destination, not an 18-byte gzip stream, matching
      // compressData's result of nothing for empty input.
      EXPECT_TRUE(ReadFile(gz).empty());
    } else {
      EXPECT_EQ(GunzipWithZlib(ReadFile(gz)), input);
      if (haveGzip) {
        // gzip -t checks the file's integrity, and -dc writes the inflated bytes to standard
        // output, which is redirected into back.
        EXPECT_EQ(std::system(("gzip -t " + Quoted(gz)).c_str()), 0);
        ASSERT_EQ(std::system(("gzip -dc " + Quoted(gz) + " > " + Quoted(back)).c_str()), 0);
        EXPECT_EQ(ReadFile(back), input);
      }
    }
    // Inflating back into the same path overwrites what the gzip tool wrote there.
    ASSERT_TRUE(ASIDataDecompressor::uncompressDataFromFile(gz, back, &error))
        << error.localizedDescription();
    EXPECT_EQ(ReadFile(back), input);
  }
}

TEST_F(GzipFileTest, InflatesWhatTheGzipToolWrote) {
  if (!HaveGzipTool()) GTEST_SKIP() << "no gzip command";
  const Data input = SampleData(700000, 3);
  WriteFile(dir_.file("tool"), input);
  // gzip -9 replaces the file "tool" with "tool.gz", which is the name read below.
  ASSERT_EQ(std::system(("gzip -9 " + Quoted(dir_.file("tool"))).c_str()), 0);
  Error error;
  ASSERT_TRUE(
      ASIDataDecompressor::uncompressDataFromFile(dir_.file("tool.gz"), dir_.file("out"), &error))
      << error.localizedDescription();
  EXPECT_EQ(ReadFile(dir_.file("out")), input);
}

TEST_F(GzipFileTest, FileFailuresNameTheFiles) {
  const std::string source = dir_.file("source");
  WriteFile(source, SampleData(1000));
  const std::string missing = dir_.file("missing");
  // The destination lies under folders that do not exist, so creating it fails.
  const std::string noFolder = dir_.file("no/such/dest");
  const Data gzip = *ASIDataCompressor::compressData(SampleData(1000));
  WriteFile(dir_.file("source.gz"), gzip);
  // Cutting off the last 20 bytes removes the 8-byte trailer and part of the deflate data.
  WriteFile(dir_.file("truncated.gz"), Data(gzip.begin(), gzip.end() - 20));

  struct Case {
    bool compress;
    std::string from, to, description;
    int underlyingErrno;  // 0: no underlying error
  };
  std::vector<Case> cases = {
      {true, source, noFolder,
       "Compression of " + source + " failed because we were to create a file at " + noFolder, 0},
      {false, dir_.file("source.gz"), noFolder,
       "Decompression of " + dir_.file("source.gz") +
           " failed because we were to create a file at " + noFolder,
       0},
      {true, missing, dir_.file("out"),
       "Compression of " + missing + " failed the file does not exist", 0},
      {false, missing, dir_.file("out"),
       "Decompression of " + missing + " failed the file does not exist", 0},
      {true, dir_.path(), dir_.file("out"),
       "Compression of " + dir_.path() +
           " failed because we were unable to read from the source data file",
       EISDIR},
      {false, dir_.path(), dir_.file("out"),
       "Decompression of " + dir_.path() +
           " failed because we were unable to read from the source data file",
       EISDIR},
      {false, dir_.file("truncated.gz"), dir_.file("out"),
       "Decompression of data failed with code -5", 0},
  };
  // /dev/full accepts opens, but every write fails with ENOSPC. These cases are added only where
  // the device can be opened.
  if (std::ifstream("/dev/full").good()) {
    cases.push_back({true, source, "/dev/full",
                     "Compression of " + source +
                         " failed because we were unable to write to the destination data file "
                         "at /dev/full",
                     ENOSPC});
    cases.push_back({false, dir_.file("source.gz"), "/dev/full",
                     "Decompression of " + dir_.file("source.gz") +
                         " failed because we were unable to write to the destination data file "
                         "at /dev/full",
                     ENOSPC});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Error error;
    bool ok = c.compress ? ASIDataCompressor::compressDataFromFile(c.from, c.to, &error)
                         : ASIDataDecompressor::uncompressDataFromFile(c.from, c.to, &error);
    EXPECT_FALSE(ok);
    ExpectCompressionError(error, c.description);
    // underlyingErrno is 0 for the failures that carry no POSIX error, and then error.underlying
    // must be empty.
    if (c.underlyingErrno) {
      ASSERT_TRUE(error.underlying);
      EXPECT_EQ(error.underlying->domain, NSPOSIXErrorDomain);
      EXPECT_EQ(error.underlying->code, c.underlyingErrno);
    } else {
      EXPECT_FALSE(error.underlying);
    }
  }
}

}  // namespace
}  // namespace lumra
