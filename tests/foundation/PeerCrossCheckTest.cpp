// Our digests and Base64 against independent tools on the same random file.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "foundation/Base64.h"
#include "foundation/Hash.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Asks the shell whether the command exists on the path; exit status 0 means found, and all output
// is discarded.
bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command; nil when it fails.
std::optional<std::string> RunCommand(const std::string& command) {
  // Reads until fread returns 0, then uses pclose's status, so a command that runs but exits
  // non-zero also gives nullopt.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The fixed seed writes the same bytes on every run; when content is given it receives those bytes
// so the caller can encode them in memory.
std::string RandomFile(const test::TempDir& dir, std::size_t size, Data* content = nullptr) {
  std::mt19937 gen(20240601);
  Data data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(gen());
  const std::string path = dir.file("random.bin");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
  if (content) *content = std::move(data);
  return path;
}

TEST(PeerCrossCheckTest, FileDigestsMatchOpensslDgst) {
  // Missing tools skip the test rather than fail it; the file spans three 262144-byte chunks plus
  // a partial one.
  if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  test::TempDir dir;
  const std::string path = RandomFile(dir, 3 * 262144 + 12345);
  for (const char* algorithm : {"md5", "sha1"}) {
    // "-r" prints "<hex> *<path>".
    std::optional<std::string> out =
        RunCommand("openssl dgst -" + std::string(algorithm) + " -r '" + path + "'");
    ASSERT_TRUE(out.has_value()) << algorithm;
    // The hex digest is the text before the first space; openssl prints it in lower case, the same
    // form Hash returns.
    const std::string expected = out->substr(0, out->find(' '));
    const std::optional<std::string> ours = std::string(algorithm) == "md5"
                                                ? Hash::fileMD5HashCreateWithPath(path, 262144)
                                                : Hash::fileSHA1HashCreateWithPath(path, 262144);
    EXPECT_EQ(ours, expected) << algorithm;
  }
}

TEST(PeerCrossCheckTest, Base64MatchesTheBase64Tool) {
  if (!HaveTool("base64")) GTEST_SKIP() << "base64 is not installed";
  test::TempDir dir;
  Data content;
  const std::string path = RandomFile(dir, 100000 + 2, &content);
  // -w 0 turns off wrapping, so the output is one unbroken line that can be compared with the
  // encoder's result directly.
  std::optional<std::string> out = RunCommand("base64 -w 0 '" + path + "'");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(Base64::base64EncodedString(content), *out);

  // The tool's default, wrapped at 76 columns, decodes the same.
  std::optional<std::string> wrapped = RunCommand("base64 '" + path + "'");
  ASSERT_TRUE(wrapped.has_value());
  // The decoder must skip the newlines in the wrapped output to return the original bytes.
  EXPECT_EQ(Base64::dataFromBase64String(*wrapped), content);
}

}  // namespace
}  // namespace lumra
