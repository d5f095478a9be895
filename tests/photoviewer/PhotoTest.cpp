#include <gtest/gtest.h>

#include "core/File.h"
#include "core/Static.h"
#include "foundation/NSString_SBJSON.h"
#include "photoviewer/NSStringAdditions.h"
#include "photoviewer/Photo.h"
#include "photoviewer/PhotoLocator.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Versions 1 and 2 give URL, versions 3 and 4 give smallURL, and 0, 5 and negative versions give
// nothing.
TEST(PhotoTest, UrlForVersionTable) {
  Photo photo("large", "small", {}, "a.jpg");
  const std::pair<int, std::optional<std::string>> cases[] = {
      {0, std::nullopt}, {1, "large"},      {2, "large"},       {3, "small"},
      {4, "small"},      {5, std::nullopt}, {-1, std::nullopt},
  };
  for (const auto& [version, expected] : cases) {
    EXPECT_EQ(photo.URLForVersion(version), expected) << version;
  }
  // Once thumbURL is set, version 4 returns it while version 3 still returns smallURL.
  photo.thumbURL = "thumb";
  EXPECT_EQ(photo.URLForVersion(4), "thumb");
  EXPECT_EQ(photo.URLForVersion(3), "small");
  // An unplaced photo reports index 2'147'483'647, which is the largest 32-bit int, no source and
  // a zero size.
  EXPECT_EQ(photo.index(), 2'147'483'647);
  EXPECT_EQ(photo.photoSource(), nullptr);
  EXPECT_EQ(photo.size().width, 0);
}

TEST(PhotoTest, Md5HashIsLowerHexOfTheUtf8Bytes) {
  // These are the well-known MD5 digests of the empty string and "abc", written in lower-case hex.
  EXPECT_EQ(Additions::md5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Additions::md5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // A non-ASCII name is checked only for its form: 32 characters, all lower-case hex digits.
  const std::string digest = Additions::md5Hash("照片.jpg");
  EXPECT_EQ(digest.size(), 32u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The three-byte string holds a NUL, so the digest must cover every byte and not stop at the
  // NUL.
  EXPECT_NE(Additions::md5Hash(std::string("a\0b", 3)), Additions::md5Hash("a"));
}

// Builds Files that differ only in id and source, all named beach.jpg and cached at one path under
// the documents folder.
class PhotoLocatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<File> file(std::uint64_t fid, std::int32_t source) {
    auto f = std::make_shared<File>();
    f->fileId = fid;
    f->fileSource = source;
    f->fileName = "beach.jpg";
    f->setFileCachePath(documents() + "/userdata/42/cache/files/abc/beach.jpg");
    return f;
  }
  std::string documents() const { return Static::documentsPath(); }

  test::TempSandbox sandbox_;
};

// Both locators of an own file are JSON objects of three keys. The large one points at the
// ".small.jpg" display copy with type "big". The small one points at the ".thumb.png" thumbnail
// with type "small".
TEST_F(PhotoLocatorTest, OwnFilesHaveThreeKeysSharedFilesFour) {
  auto own = PhotoForFile(*file(7, FileSourceOwn), false);
  ASSERT_NE(own, nullptr);
  auto large = NSString_SBJSON::JSONValue(own->URL);
  auto small = NSString_SBJSON::JSONValue(own->smallURL);
  ASSERT_TRUE(large && small);
  EXPECT_EQ(large->dictionary()->size(), 3u);
  EXPECT_EQ(*(*large)["fileCachePath"].string(),
            documents() + "/userdata/42/cache/files/abc/beach.jpg.small.jpg");
  EXPECT_EQ(*(*large)["type"].string(), "big");
  EXPECT_EQ(*(*small)["thumbCachePath"].string(),
            documents() + "/userdata/42/cache/files/abc/beach.jpg.thumb.png");
  EXPECT_EQ(*(*small)["type"].string(), "small");
  EXPECT_EQ(own->thumbURL, own->smallURL);
  EXPECT_EQ(own->caption(), "beach.jpg");

  // A shared file's locator carries a fourth key, "share", set to "1".
  auto shared = PhotoForFile(*file(7, FileSourceShared), false);
  auto sharedLarge = NSString_SBJSON::JSONValue(shared->URL);
  EXPECT_EQ(sharedLarge->dictionary()->size(), 4u);
  EXPECT_EQ(*(*sharedLarge)["share"].string(), "1");

  // Shown directly: both locators name the file itself.
  auto direct = PhotoForFile(*file(7, FileSourceOwn), true);
  EXPECT_EQ(PhotoLocator::fromText(direct->URL)->path,
            documents() + "/userdata/42/cache/files/abc/beach.jpg");
  EXPECT_EQ(PhotoLocator::fromText(direct->smallURL)->path,
            documents() + "/userdata/42/cache/files/abc/beach.jpg");
}

TEST_F(PhotoLocatorTest, ReadsBackLocatorsAndNothingElse) {
  // An id above 2^53 survives the JSON round trip exactly.
  const std::uint64_t fid = 18'446'744'073'709'551'557ull;
  auto photo = PhotoForFile(*file(fid, FileSourceShared), false);
  auto large = PhotoLocator::fromText(photo->URL);
  ASSERT_TRUE(large);
  EXPECT_TRUE(large->large);
  EXPECT_EQ(large->fid, fid);
  EXPECT_EQ(large->share, "1");
  auto small = PhotoLocator::fromText(photo->smallURL);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->large);
  EXPECT_EQ(small->fid, fid);

  // Each text is rejected: JSON that is not an object, plain URLs, an object with only a thumbnail
  // path, an object with only an id, and empty text.
  for (const char* notLocator : {"[1,2]", "http://h/a.jpg", "documents://userdata/a.png",
                                 "{\"thumbCachePath\":\"/x\"}", "{\"fid\":1}", ""}) {
    EXPECT_FALSE(PhotoLocator::fromText(notLocator)) << notLocator;
  }
}

TEST_F(PhotoLocatorTest, LocalPathsBecomeDocumentsUrls) {
  const std::string path = documents() + "/userdata/42/cache/files/abc/beach.jpg.thumb.png";
  EXPECT_EQ(DocumentsURLForPath(path),
            "documents://userdata/42/cache/files/abc/beach.jpg.thumb.png");
  EXPECT_EQ(DocumentsURLFromUserdata(path),
            "documents://userdata/42/cache/files/abc/beach.jpg.thumb.png");
  // DocumentsURLForPath needs the documents folder as a prefix. DocumentsURLFromUserdata rebuilds
  // the URL from any "/userdata/" segment, but a documents path outside userdata gives nothing.
  EXPECT_EQ(DocumentsURLForPath("/elsewhere/userdata/1/x.png"), std::nullopt);
  EXPECT_EQ(DocumentsURLFromUserdata("/elsewhere/userdata/1/x.png"),
            "documents://userdata/1/x.png");
  EXPECT_EQ(DocumentsURLFromUserdata(documents() + "/inbox/x.png"), std::nullopt);
}

}  // namespace
}  // namespace lumra
