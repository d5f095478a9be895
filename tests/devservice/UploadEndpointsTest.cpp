/*
 * Exercises the devservice's upload endpoints over real loopback connections. The fixture starts a
 * DevService carrying a DiskService and an UploadEndpoints module, issues a token, and sends
 * hand-built HTTP/1.1 requests through TestClient, parsing each reply body as JSON where it can. A
 * large upload runs in a fixed order: open a session with big_file_upload, get signed part entries
 * from big_file_upload_part_batch, PUT each part to its entry's URI with the signed headers, then
 * call big_file_upload_merge with per-part MD5s and the whole file's SHA-1. Other tests cover
 * scripted fault replies and the host lookup.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "devservice/UploadEndpoints.h"
#include "foundation/Hash.h"
#include "foundation/SBJsonParser.h"
#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "tests/devservice/TestClient.h"

namespace lumra {
namespace {

class UploadEndpointsTest : public ::testing::Test {
 protected:
  // Both modules are added before start, and the token is issued only once the service runs; api()
  // appends it to every form.
  void SetUp() override {
    service_.addModule(disk_);
    service_.addModule(uploads_);
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    token_ = disk_->issueToken("10001");
  }

  // status stays 0 and body and json stay empty when no whole header arrived, so a test's status
  // check fails instead of a null head being read.
  struct Reply {
    int status = 0;
    std::string body;
    Value json;
  };
  // Each call opens a fresh connection. Content-Length always comes from the body, so a GET with
  // an empty body still carries "Content-Length: 0". Extra headers must each end in CRLF, since
  // they are spliced in just before Content-Length.
  Reply send(const std::string& method, const std::string& target, const std::string& body,
             const std::string& headers = "Content-Type: application/x-www-form-urlencoded\r\n") {
    test::TestClient client(service_.port());
    EXPECT_TRUE(client.send(
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service_.port()) +
        "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    test::TestClient::Response response = client.readResponse();
    Reply reply;
    if (!response.head) return reply;
    reply.status = response.head->responseStatusCode();
    reply.body = StringFromData(response.body);
    // A body that is not JSON, such as a scripted "busy", leaves json as an empty Value through
    // value_or.
    reply.json = SBJsonParser().objectWithString(reply.body).value_or(Value());
    return reply;
  }
  // The action goes in the query and the form in the body; an empty form still gets "&token=...",
  // with a leading ampersand.
  Value api(const std::string& action, const std::string& form) {
    return send("POST", "/?m=file&a=" + action, form + "&token=" + token_).json;
  }
  // Content-Type and Expires are copied from the signed entry, so passing another type or a
  // changed Expires sends headers that no longer match what was signed.
  Reply put(const Value& entry, const std::string& body, const std::string& type = "") {
    return send("PUT", entry["URI"].stringValue(), body,
                "Content-Type: " + (type.empty() ? entry["contentType"].stringValue() : type) +
                    "\r\nExpires: " + entry["Expires"].stringValue() + "\r\n");
  }
  // A large upload of the given parts opened and signed; the part list.
  Value openSession(const std::vector<std::string>& parts, std::string* key) {
    // The SHA-1 sent when opening is that of the joined parts; {"aaaa", "bb"} gives the digest of
    // "aaaabb", which the merge later checks.
    std::string whole;
    for (const std::string& p : parts) whole += p;
    Value opened =
        api("big_file_upload",
            "file_name=big.bin&s3host=x&dir_id=0&sha1=" + sha1Of(whole) + "&fover=rename");
    *key = opened["data"]["upload_key"].stringValue();
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_FALSE(key->empty());
    // part_total is the part count, and the returned data array holds one signed entry per part,
    // indexed like parts.
    return api("big_file_upload_part_batch",
               "upload_key=" + *key + "&part_total=" + std::to_string(parts.size()))["data"];
  }
  static std::string sha1Of(const std::string& text);

  // disk_ is declared before uploads_ and service_, so it already exists when uploads_ is built on
  // it.
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>();
  std::shared_ptr<UploadEndpoints> uploads_ = std::make_shared<UploadEndpoints>(disk_);
  DevService service_;
  std::string token_;
};

// Lowercase hex of the 20-byte SHA-1 digest, 40 characters.
std::string UploadEndpointsTest::sha1Of(const std::string& text) {
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  CC_SHA1(text.data(), text.size(), digest);
  return LowerHex(digest, sizeof digest);
}

TEST_F(UploadEndpointsTest, ScriptedFaultsWaitTheirTurnAndAreUsedOnce) {
  // The trailing 1 lets one matching request through before this reply is used, which is why the
  // first GET below still gets 200.
  service_.scriptNextReply("/status/", DevFault::answer(503, "busy"), 1);
  // Queued behind the 503; each scripted reply is used once, so after the 503 and the 404 the path
  // answers normally again.
  service_.scriptNextReply("/status/", DevFault::answer(404, "second"));
  EXPECT_EQ(send("GET", "/status/200", "").status, 200) << "skipped";
  Reply first = send("GET", "/status/200", "");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, "busy");
  EXPECT_EQ(send("GET", "/status/200", "").status, 404);
  EXPECT_EQ(send("GET", "/status/200", "").status, 200);
  // Matching is on the "/status/" prefix, so another path is never answered by a script.
  EXPECT_EQ(send("GET", "/bytes/3", "").status, 200) << "another path never matches";
}

TEST_F(UploadEndpointsTest, LookupAnswersTheHostQuotedWithANewline) {
  // The op parameter need not come first in the query; the body is empty.
  Reply reply = send("POST", "/?extra&op=domain.json", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "\"127.0.0.1:" + std::to_string(service_.port()) + "\"\n");
  EXPECT_EQ(api("get_quota", "")["err_code"].int64Value(), 0) << "the disk API still answers";
}

TEST_F(UploadEndpointsTest, PartsAreCheckedAtPutAndMerge) {
  std::string key;
  Value entries = openSession({"aaaa", "bb"}, &key);
  ASSERT_EQ(entries.array()->size(), 2u);
  // text/plain differs from the signed contentType, so the PUT is refused.
  EXPECT_EQ(put(entries[0], "aaaa", "text/plain").status, 403) << "content type not signed";
  Value forged = entries[0];
  forged.dictionary()->set("Expires", Value("1"));
  EXPECT_EQ(put(forged, "aaaa").status, 403) << "expiry not signed";
  // A wrong body is accepted at PUT time and only caught later by the merge's MD5 check; the next
  // PUT overwrites it.
  EXPECT_EQ(put(entries[0], "zzzz").status, 200);
  EXPECT_EQ(put(entries[0], "aaaa").status, 200) << "a resent part replaces";
  std::string md5s = Hash::md5WithString("aaaa") + "," + Hash::md5WithString("bb");
  std::string form =
      "upload_key=" + key + "&file_name=big.bin&dir_id=0&force=rename&sha1=" + sha1Of("aaaabb");
  // Only part 0 is stored yet, so the merge answers 9.
  EXPECT_EQ(api("big_file_upload_merge", form + "&md5s=" + md5s)["err_code"].int64Value(), 9)
      << "part 1 missing";
  EXPECT_EQ(put(entries[1], "bb").status, 200);
  // One MD5 against a part_total of 2 is refused with 8, before any digest is compared.
  EXPECT_EQ(api("big_file_upload_merge", form + "&md5s=" + Hash::md5WithString("aaaa"))["err_code"]
                .int64Value(),
            8)
      << "count against part_total";
  // A wrong MD5 for part 0 is refused with 10.
  EXPECT_EQ(api("big_file_upload_merge", form + "&md5s=" + Hash::md5WithString("x") + "," +
                                             Hash::md5WithString("bb"))["err_code"]
                .int64Value(),
            10);
  Value merged = api("big_file_upload_merge", form + "&md5s=" + md5s);
  ASSERT_EQ(merged["err_code"].int64Value(), 0) << merged["err_msg"].stringValue();
  EXPECT_EQ(merged["data"]["sha1"].stringValue(), sha1Of("aaaabb"));
  EXPECT_EQ(merged["data"]["length"].stringValue(), "6");
  // The two 403 PUTs are not counted: part 0 has two accepted PUTs (zzzz, aaaa) and part 1 one.
  EXPECT_EQ(uploads_->putCounts(key), (std::map<std::uint64_t, int>{{0, 2}, {1, 1}}));
  // The same content under the same name is that file again; under a taken name, an instant
  // upload under a free name.
  auto instant = [&](const std::string& name) {
    // Opens a new session with the merged file's digest, so no parts need to be sent.
    return api("big_file_upload", "file_name=" + name + "&s3host=x&dir_id=0&sha1=" +
                                      sha1Of("aaaabb") + "&fover=rename");
  };
  Value again = instant("big.bin");
  EXPECT_EQ(again["data"]["name"].stringValue(), "big.bin");
  EXPECT_EQ(again["data"]["fid"].stringValue(), merged["data"]["fid"].stringValue());
  Value copy = instant("Welcome.txt");
  EXPECT_EQ(copy["data"]["name"].stringValue(), "Welcome(1).txt");
  EXPECT_NE(copy["data"]["fid"].stringValue(), merged["data"]["fid"].stringValue());
}

// The parts are joined and digested as they come in order; however they came, the merge makes
// the file of the parts stored last, with its digests.
TEST_F(UploadEndpointsTest, MergeMakesTheFileOfThePartsStoredLast) {
  // A step: a PUT of a part (body), a wait until `part` parts are joined (body empty,
  // merge 0), or a merge answered `merge`.
  struct Step {
    // For a PUT, the part index; for a wait, how many parts must be joined.
    std::uint64_t part = 0;
    std::string body;
    // Non-zero marks a merge step and is the err_code it must answer.
    long merge = 0;
  };
  // The last part, which differs from row to row.
  const std::string kLast = "<last>";
  auto store = [](std::uint64_t part, std::string body) { return Step{part, std::move(body), 0}; };
  auto joinedUpTo = [](std::uint64_t parts) { return Step{parts, "", 0}; };
  auto mergeAnswered = [](long code) { return Step{0, "", code}; };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // Each row ends with parts 0..2 stored as aaaa, bbbb and the row's last part, whatever came
  // between.
  const std::vector<Row> rows = {
      {"in order", {store(0, "aaaa"), store(1, "bbbb"), store(2, kLast)}},
      {"out of order", {store(2, kLast), store(0, "aaaa"), store(1, "bbbb")}},
      {"a part again at once",
       {store(0, "zzzz"), store(0, "aaaa"), store(1, "bbbb"), store(2, kLast)}},
      {"a joined part again",
       {store(0, "zzzz"), store(1, "bbbb"), store(2, kLast), joinedUpTo(3), store(0, "aaaa")}},
      {"a part again after a refused merge",
       {store(0, "aaaa"), store(1, "zzzz"), store(2, kLast), mergeAnswered(11), store(1, "bbbb")}},
  };
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const Row& row = rows[n];
    SCOPED_TRACE(row.name);
    // Each row's file is new to the service (no instant upload).
    const std::string last = "c" + std::to_string(n);
    const std::vector<std::string> parts = {"aaaa", "bbbb", last};
    const std::string whole = "aaaabbbb" + last;
    auto md5sOf = [](const std::vector<std::string>& bodies) {
      std::string md5s;
      for (const std::string& body : bodies) {
        // Comma-separated MD5s in part order, with no leading comma.
        md5s += (md5s.empty() ? "" : ",") + Hash::md5WithString(body);
      }
      return md5s;
    };
    std::string key;
    Value entries = openSession(parts, &key);
    ASSERT_EQ(entries.array()->size(), parts.size());
    std::string form = "upload_key=" + key +
                       "&file_name=big.bin&dir_id=0&force=rename&sha1=" + sha1Of(whole) + "&md5s=";
    for (const Step& step : row.steps) {
      // These MD5s match the stored parts, but the SHA-1 in form is the whole file's, so the merge
      // is refused with the row's code (11) and the row then resends part 1.
      if (step.merge != 0) {
        // The parts as stored, none of them the whole file's.
        EXPECT_EQ(api("big_file_upload_merge", form + md5sOf({"aaaa", "zzzz", last}))["err_code"]
                      .int64Value(),
                  step.merge);
      } else if (step.body.empty()) {
        // Blocks until the service has joined that many parts and returns the count, so the later
        // resend of part 0 comes after it was already joined.
        ASSERT_EQ(uploads_->waitForJoinedParts(key, step.part), step.part);
      } else {
        // kLast stands for the row's own last part.
        ASSERT_EQ(put(entries[step.part], step.body == kLast ? last : step.body).status, 200);
      }
    }
    // The final merge sends the right MD5s; whatever came before, the result must be the file of
    // the last-stored parts.
    Value merged = api("big_file_upload_merge", form + md5sOf(parts));
    ASSERT_EQ(merged["err_code"].int64Value(), 0) << merged["err_msg"].stringValue();
    EXPECT_EQ(merged["data"]["sha1"].stringValue(), sha1Of(whole));
    EXPECT_EQ(merged["data"]["md5"].stringValue(), Hash::md5WithString(whole));
    EXPECT_EQ(merged["data"]["length"].stringValue(), std::to_string(whole.size()));
    // The merged content is served under /s3/ by its SHA-1.
    Reply content = send("GET", "/s3/" + sha1Of(whole), "");
    EXPECT_EQ(content.status, 200);
    EXPECT_EQ(content.body, whole);
  }
}

}  // namespace
}  // namespace lumra
