#include "platform/Foundation/NSPathUtilities.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

TEST(PathUtilitiesTest, SandboxHasTheStandardFolders) {
  test::TempSandbox sandbox;
  EXPECT_EQ(NSHomeDirectory(), sandbox.root());
  auto docs = NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0], sandbox.root() + "/Documents");
  EXPECT_TRUE(std::filesystem::is_directory(docs[0]));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.root() + "/Library/Caches"));
  EXPECT_EQ(NSTemporaryDirectory(), sandbox.root() + "/tmp/");
}

TEST(PathUtilitiesTest, PathPieces) {
  EXPECT_EQ(StringByAppendingPathComponent("/a/", "/b"), "/a/b");
  EXPECT_EQ(StringByAppendingPathComponent("/", "b"), "/b");
  EXPECT_EQ(LastPathComponent("/a/b.txt/"), "b.txt");
  EXPECT_EQ(PathExtension("/a/b.tar.gz"), "gz");
  EXPECT_EQ(PathExtension("/a/.hidden"), "");
  EXPECT_EQ(StringByDeletingLastPathComponent("/a/b"), "/a");
  EXPECT_EQ(StringByDeletingLastPathComponent("/a"), "/");
  EXPECT_EQ(StringByDeletingPathExtension("x/y.jpg"), "x/y");
}

TEST(PathUtilitiesTest, OutsideNamesCannotLeaveTheirFolder) {
  struct Row {
    const char* candidate;
    bool inside;
  } rows[] = {
      {"/cache/files/abc/name.txt", true}, {"/cache/files/../x", false},
      {"/cache/files", false},             {"/cache/filesX/a", false},
      {"abc/../def", true},                {"../etc/passwd", false},
      {"/etc/passwd", false},              {"a/./b", true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(PathStaysInside("/cache/files/", r.candidate), r.inside) << r.candidate;
  }
}

}  // namespace
}  // namespace lumra
