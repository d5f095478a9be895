/*
 * Exercises DiskService, mounted as a module inside a DevService, through real HTTP calls whose
 * form-encoded requests return JSON answers. Each test gets a new fixture whose SetUp adds the
 * module, starts the service and issues a token for user "10001". The call helpers then send a
 * GET, or a POST when a form is given, choosing the API with the m and a query fields and parsing
 * err_code and data from the reply. Tests depend on the seeded folders, files and shares, and
 * sometimes add content or expire tokens directly through disk_ before checking what the API
 * reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "foundation/Base64.h"
#include "foundation/Hash.h"
#include "foundation/LumraEncode.h"
#include "foundation/SBJsonParser.h"
#include "foundation/SBJsonWriter.h"
#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/UIKit/UIImageContents.h"
#include "tests/devservice/TestClient.h"

namespace lumra {
namespace {

class DiskServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.addModule(disk_);
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    // The token is issued for "10001", the user the seed's folders and files are checked against.
    token_ = disk_->issueToken("10001");
  }

  // One call; the answer parsed, with the HTTP status and the client-address header.
  Value call(const std::string& target, const std::string& form = "",
             const std::string& extraHeaders = "") {
    test::TestClient client(service_.port());
    // A request with a form becomes a POST; each line in extraHeaders must already end in CR LF.
    std::string request = (form.empty() ? "GET " : "POST ") + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!form.empty()) {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(form.size()) + "\r\n";
    }
    request += "\r\n" + form;
    EXPECT_TRUE(client.send(request));
    test::TestClient::Response response = client.readResponse();
    EXPECT_TRUE(response.complete);
    // With no head, status_ and clientIp_ keep whatever the previous call left there.
    if (!response.head) return Value();
    status_ = response.head->responseStatusCode();
    // An absent client-address header is recorded as "".
    clientIp_ = response.head->copyHeaderFieldValue("x-lumra-cip").value_or("");
    // A body that does not parse as JSON yields an empty Value.
    return SBJsonParser().objectWithString(StringFromData(response.body)).value_or(Value());
  }
  Value callWithToken(const std::string& api, std::string form = "") {
    // The token becomes the last form field, after "&" when other fields exist, so these calls are
    // always POSTs.
    return call("/?" + api, form + (form.empty() ? "" : "&") + "token=" + token_);
  }

  // status_ and clientIp_ hold the HTTP status and client-address header from the most recent
  // call.
  std::shared_ptr<DiskService> disk_ = std::make_shared<DiskService>();
  DevService service_;
  std::string token_;
  int status_ = 0;
  std::string clientIp_;
};

// Returns the names under data.items in order, or an empty list when that array is absent.
std::vector<std::string> names(const Value& answer) {
  std::vector<std::string> out;
  if (const Value::Array* items = answer["data"]["items"].array()) {
    for (const Value& item : *items) out.push_back(item["name"].stringValue());
  }
  return out;
}

TEST_F(DiskServiceTest, PasswordSignInChecksSignatureClockAndPassword) {
  auto signIn = [&](const std::string& password, long long time, bool goodSignature = true) {
    std::string t = std::to_string(time);
    // The signed text lists account, appkey, password and time in alphabetical order with the
    // account unencoded, while the form sends it as %40; a bad signature is made by signing with
    // the key "wrong".
    std::string signature = *Hash::hmacWithAlgo(
        kCCHmacAlgSHA256,
        "account=demo@lumra.example&appkey=482057&password=" + password + "&time=" + t,
        goodSignature ? disk_->appSecret() : "wrong");
    return call("/?m=auth&a=get_token", "account=demo%40lumra.example&password=" + password +
                                            "&appkey=482057&time=" + t + "&signature=" + signature +
                                            "&app_type=yaxot");
  };
  long long now = static_cast<long long>(Date::now().secondsSince1970);
  Value ok = signIn("demo1234", now);
  EXPECT_EQ(ok["err_code"].int64Value(), 0);
  EXPECT_EQ(ok["data"]["uid"].stringValue(), "10001");
  EXPECT_EQ(ok["data"]["app_uid"].stringValue(), "2000100");
  EXPECT_EQ(clientIp_, "127.0.0.1");
  std::string token = ok["data"]["token"].stringValue();
  // The token returned by sign-in is accepted by a file API call.
  EXPECT_EQ(call("/?m=file&a=get_quota", "token=" + token)["err_code"].int64Value(), 0);

  // Traced: a wrong password gives err_code 1, a bad signature 2, and a timestamp an hour old 3.
  EXPECT_EQ(signIn("nope", now)["err_code"].int64Value(), 1);
  EXPECT_EQ(signIn("demo1234", now, false)["err_code"].int64Value(), 2);
  EXPECT_EQ(signIn("demo1234", now - 3600)["err_code"].int64Value(), 3);
}

TEST_F(DiskServiceTest, MicroblogTokenSwapChecksTheSignedHeader) {
  long long expires = static_cast<long long>(Date::now().secondsSince1970) + 86400;
  auto swap = [&](const std::string& token) {
    std::string e = std::to_string(expires);
    // The sign is ten characters taken from offset 5 of the Base64 form of an HMAC-SHA1 over
    // appkey, token and expiry joined together.
    std::string sign = Base64::base64EncodedString(LumraEncode::HMACSHA1EncodedDataWithKey(
                                                       "482057" + token + e, disk_->appSecret()))
                           .substr(5, 10);
    std::string json = *SBJsonWriter().stringWithObject(Value{{"appkey", Value("482057")},
                                                              {"access_token", Value(token)},
                                                              {"expires", Value(e)},
                                                              {"sign", Value(sign)}});
    // The signed JSON travels in an Authorization header after "Murmo "; the form "x=1" only makes
    // the call a POST.
    return call("/?m=auth&a=swap_murmo_token", "x=1", "Authorization: Murmo " + json + "\r\n");
  };
  Value ok = swap("demo-murmo-token");
  EXPECT_EQ(ok["err_code"].int64Value(), 0);
  EXPECT_EQ(ok["data"]["uid"].stringValue(), "10001");
  EXPECT_NE(swap("someone-else")["err_code"].int64Value(), 0);
}

TEST_F(DiskServiceTest, CallsWithoutAValidTokenAreExpired) {
  // Without a token the call gets 702; after expireTokens the fixture's token gets 702 as well.
  EXPECT_EQ(call("/?m=dir&a=getlist", "dir_id=0")["err_code"].int64Value(), 702);
  EXPECT_EQ(callWithToken("m=dir&a=getlist", "dir_id=0")["err_code"].int64Value(), 0);
  disk_->expireTokens();
  EXPECT_EQ(callWithToken("m=dir&a=getlist", "dir_id=0")["err_code"].int64Value(), 702);
  // An unknown module gives 404 both as err_code and as the HTTP status.
  EXPECT_EQ(call("/?m=nope&a=none")["err_code"].int64Value(), 404);
  EXPECT_EQ(status_, 404);
}

TEST_F(DiskServiceTest, FolderTreeListsCreatesRenamesAndDeletes) {
  Value root = callWithToken("m=dir&a=getlist", "dir_id=0");
  EXPECT_EQ(names(root), (std::vector<std::string>{"Photos", "Documents", "Music", "Welcome.txt"}));
  const Value& welcome = root["data"]["items"][3];
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  std::string text = "Welcome to Lumra, your disk in the cloud.\n";
  CC_SHA1(text.data(), text.size(), digest);
  char sha1[41];
  // The hex SHA-1 is built by hand: 20 digest bytes at two digits each, plus the terminator
  // written by snprintf, fill 41 chars.
  for (int i = 0; i < 20; ++i) std::snprintf(sha1 + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(welcome["sha1"].stringValue(), sha1);
  EXPECT_EQ(welcome["md5"].stringValue(),
            Hash::md5WithString("Welcome to Lumra, your disk in the cloud.\n"));
  // The welcome text is 42 bytes including its final newline.
  EXPECT_EQ(welcome["length"].int64Value(), 42);
  EXPECT_EQ(root["data"]["items"][1]["dir_num"].int64Value(), 1);
  EXPECT_EQ(root["data"]["items"][1]["file_num"].int64Value(), 2);

  // "+" in the form decodes to a space, so the folder is named "New folder".
  Value made = callWithToken("m=dir&a=create_dir", "parent_id=2&create_name=New+folder");
  ASSERT_EQ(made["err_code"].int64Value(), 0);
  std::string id = made["data"]["id"].stringValue();
  // Traced: the same name again gives 6, a name containing "/" (sent as %2F) gives 3, a missing
  // parent gives 7, and a rename to "Work", which is already in that folder, gives 4.
  EXPECT_EQ(callWithToken("m=dir&a=create_dir", "parent_id=2&create_name=New+folder")["err_code"]
                .int64Value(),
            6);
  EXPECT_EQ(
      callWithToken("m=dir&a=create_dir", "parent_id=2&create_name=a%2Fb")["err_code"].int64Value(),
      3);
  EXPECT_EQ(
      callWithToken("m=dir&a=create_dir", "parent_id=999&create_name=x")["err_code"].int64Value(),
      7);
  EXPECT_EQ(callWithToken("m=dir&a=rename_dir", "dir_id=" + id + "&new_name=Work")["err_code"]
                .int64Value(),
            4);
  EXPECT_EQ(callWithToken("m=dir&a=rename_dir", "dir_id=" + id + "&new_name=Later")["err_code"]
                .int64Value(),
            0);
  EXPECT_EQ(names(callWithToken("m=dir&a=getlist", "dir_id=2")),
            (std::vector<std::string>{"Work", "Later", "Plan.txt", "Plan.pdf"}));

  // Deleting folder 2 makes a listing of folder 3 fail with 2, and a search for "notes" then
  // returns no items.
  EXPECT_EQ(callWithToken("m=dir&a=delete_dir", "dir_id=2")["err_code"].int64Value(), 0);
  EXPECT_EQ(callWithToken("m=dir&a=getlist", "dir_id=3")["err_code"].int64Value(), 2);
  EXPECT_EQ(callWithToken("m=search&a=own&v=1", "keyword=notes")["data"]["items"].array()->size(),
            0u);
}

TEST_F(DiskServiceTest, FilesQuotaInfoSharesAndBodies) {
  Value quota = callWithToken("m=file&a=get_quota");
  // 10737418240 bytes is 10 GiB.
  EXPECT_EQ(quota["data"]["total"].int64Value(), 10737418240);
  std::int64_t used = quota["data"]["used"].int64Value();
  EXPECT_GT(used, 0);

  Value info = callWithToken("m=file&a=get_file_info", "fid=101");
  ASSERT_EQ(info["err_code"].int64Value(), 0);
  std::string s3 = info["data"]["s3_url"].stringValue();
  ASSERT_EQ(s3.rfind("http://", 0), 0u) << s3;
  test::TestClient client(service_.port());
  // The s3_url is absolute; its path from "/s3/" on is served by this same service.
  ASSERT_TRUE(client.sendRequest("GET", s3.substr(s3.find("/s3/"))));
  EXPECT_EQ(StringFromData(client.readResponse().body),
            "Welcome to Lumra, your disk in the cloud.\n");

  Value share = callWithToken("m=file&a=share_file", "fid=101");
  // Sharing the same file twice yields the same URL.
  EXPECT_EQ(share["data"]["url"], callWithToken("m=file&a=share_file", "fid=101")["data"]["url"]);
  EXPECT_EQ(share["data"]["password"].stringValue().size(), 4u);

  EXPECT_EQ(
      callWithToken("m=file&a=rename_file", "fid=101&new_name=Hello.txt")["err_code"].int64Value(),
      0);
  // "Music" is already a folder name in the same place, so the rename is refused with 6.
  EXPECT_EQ(
      callWithToken("m=file&a=rename_file", "fid=101&new_name=Music")["err_code"].int64Value(), 6);
  EXPECT_EQ(
      callWithToken("m=search&a=own&v=1", "keyword=Hello")["data"]["items"][0]["id"].stringValue(),
      "101");
  // A 21-character keyword is over the limit and gets 909.
  EXPECT_EQ(callWithToken("m=search&a=own&v=1", "keyword=" + std::string(21, 'k'))["err_code"]
                .int64Value(),
            909);
  EXPECT_EQ(callWithToken("m=file&a=delete_file", "fid=101")["err_code"].int64Value(), 0);
  // A second delete of the same file finds nothing and gets 2.
  EXPECT_EQ(callWithToken("m=file&a=delete_file", "fid=101")["err_code"].int64Value(), 2);
  EXPECT_LT(callWithToken("m=file&a=get_quota")["data"]["used"].int64Value(), used);
}

TEST_F(DiskServiceTest, BatchDeletesTakeAllTheirIdsOrNone) {
  std::uint64_t a = disk_->addFolder("10001", 0, "A");
  std::uint64_t b = disk_->addFolder("10001", a, "B");
  std::uint64_t inB = disk_->addFile("10001", b, "x.txt", DataFromString("x"));
  std::uint64_t c = disk_->addFolder("10001", 0, "C");
  // An unknown id in the list refuses the whole call and deletes nothing.
  EXPECT_EQ(
      callWithToken("m=dir&a=batch_delete_dir", "dir_ids=" + std::to_string(a) + ",999")["err_code"]
          .int64Value(),
      2);
  // A list with empty entries is refused as a whole, like one with an unknown id.
  EXPECT_EQ(
      callWithToken("m=dir&a=batch_delete_dir", "dir_ids=" + std::to_string(a) + ",,")["err_code"]
          .int64Value(),
      2);
  // A comma sent as %2C still separates ids.
  EXPECT_EQ(callWithToken("m=dir&a=batch_delete_dir",
                          "dir_ids=" + std::to_string(a) + "%2C" + std::to_string(c))["err_code"]
                .int64Value(),
            0);
  EXPECT_EQ(names(callWithToken("m=dir&a=getlist", "dir_id=0")),
            (std::vector<std::string>{"Photos", "Documents", "Music", "Welcome.txt"}));
  // Deleting A also removed B and the file inside B, so that file's id is no longer known.
  EXPECT_EQ(
      callWithToken("m=file&a=delete_file", "fid=" + std::to_string(inB))["err_code"].int64Value(),
      2);

  // The whole file batch is refused, so 101 survives until the next call deletes it with 102.
  EXPECT_EQ(callWithToken("m=file&a=batch_delete_file", "fids=101,1")["err_code"].int64Value(), 2);
  EXPECT_EQ(callWithToken("m=file&a=batch_delete_file", "fids=101%2C102")["err_code"].int64Value(),
            0);
  EXPECT_EQ(names(callWithToken("m=dir&a=getlist", "dir_id=2")),
            (std::vector<std::string>{"Work", "Plan.pdf"}));
}

TEST_F(DiskServiceTest, PicturesCarryAThumbnailThatIsASmallPNG) {
  Value photos = callWithToken("m=dir&a=getlist", "dir_id=1");
  const Value& beach = photos["data"]["items"][0];
  ASSERT_EQ(beach["name"].stringValue(), "beach.jpg");
  test::TestClient s3(service_.port());
  ASSERT_TRUE(s3.sendRequest("GET", "/s3/" + beach["sha1"].stringValue()));
  std::shared_ptr<const UIImageContents> original =
      UIImageContents::imageWithData(s3.readResponse().body);
  ASSERT_TRUE(original && original->CGImage()) << "the seed's picture is a real JPEG";

  std::string thumbnail = beach["thumbnail"].stringValue();
  ASSERT_EQ(thumbnail.rfind("http", 0), 0u) << thumbnail;
  // The thumbnail path is "/thumb/" followed by the file's SHA-1.
  ASSERT_EQ(thumbnail.substr(thumbnail.find("/thumb/")), "/thumb/" + beach["sha1"].stringValue());
  test::TestClient client(service_.port());
  ASSERT_TRUE(client.sendRequest("GET", thumbnail.substr(thumbnail.find("/thumb/"))));
  test::TestClient::Response response = client.readResponse();
  ASSERT_EQ(response.head->responseStatusCode(), 200);
  std::shared_ptr<const UIImageContents> png = UIImageContents::imageWithData(response.body);
  ASSERT_TRUE(png && png->CGImage());
  // The thumbnail's longer side is at most 100 pixels.
  EXPECT_LE(std::max(png->pixelWidth(), png->pixelHeight()), 100u);

  // A file named as a picture whose bytes are none gets a thumbnail address that answers 404;
  // other files get no address.
  std::uint64_t fake = disk_->addFile("10001", 1, "fake.png", DataFromString("not a picture"));
  Value listed = callWithToken("m=dir&a=getlist", "dir_id=1");
  ASSERT_EQ(names(listed), (std::vector<std::string>{"beach.jpg", "Holiday.mp4", "Harbour.jpg",
                                                     "Tower.jpg", "Strip.jpg", "fake.png"}));
  // A video in the same folder gets an empty thumbnail address.
  EXPECT_EQ(listed["data"]["items"][1]["thumbnail"], Value(""));
  std::string fakeThumb = listed["data"]["items"][5]["thumbnail"].stringValue();
  ASSERT_EQ(listed["data"]["items"][5]["id"].stringValue(), std::to_string(fake));
  test::TestClient refused(service_.port());
  ASSERT_TRUE(refused.sendRequest("GET", fakeThumb.substr(fakeThumb.find("/thumb/"))));
  EXPECT_EQ(refused.readResponse().head->responseStatusCode(), 404);
  // A non-picture file in another folder likewise has an empty thumbnail address.
  EXPECT_EQ(callWithToken("m=dir&a=getlist", "dir_id=2")["data"]["items"][1]["thumbnail"],
            Value(""));
}

TEST_F(DiskServiceTest, ThePhotosFolderHoldsPicturesOfEveryShapeUpToTwelveMegapixels) {
  Value photos = callWithToken("m=dir&a=getlist", "dir_id=1");
  struct Case {
    const char* name;
    std::size_t width, height;
  };
  // 4000 by 3000 is the twelve-megapixel case; the others cover a tiny, a tall and a wide picture.
  for (const Case& c : {Case{"beach.jpg", 48, 32}, Case{"Harbour.jpg", 4000, 3000},
                        Case{"Tower.jpg", 900, 1600}, Case{"Strip.jpg", 2400, 600}}) {
    SCOPED_TRACE(c.name);
    const Value* entry = nullptr;
    for (const Value& item : *photos["data"]["items"].array()) {
      if (item["name"].stringValue() == c.name) entry = &item;
    }
    ASSERT_TRUE(entry);
    test::TestClient s3(service_.port());
    ASSERT_TRUE(s3.sendRequest("GET", "/s3/" + (*entry)["sha1"].stringValue()));
    test::TestClient::Response body = s3.readResponse();
    // The listing gives length as a string, so it is compared against the byte count printed as
    // decimal.
    EXPECT_EQ(std::to_string(body.body.size()), (*entry)["length"].stringValue());
    // Decoded whole, so a damaged stream anywhere in it would show.
    std::shared_ptr<const UIImageContents> picture = UIImageContents::imageWithData(body.body);
    ASSERT_TRUE(picture && picture->CGImage());
    EXPECT_EQ(picture->pixelWidth(), c.width);
    EXPECT_EQ(picture->pixelHeight(), c.height);
  }
}

TEST_F(DiskServiceTest, SearchCountsCharactersAndHonoursThePageSize) {
  // Twenty Chinese characters are sixty bytes but within the limit; twenty-one are not.
  std::string twenty, twentyOne;
  // Each 文 is three bytes in UTF-8, so twenty make sixty bytes, and the limit is counted in
  // characters.
  for (int i = 0; i < 20; ++i) twenty += "文";
  twentyOne = twenty + "文";
  auto search = [&](const std::string& keyword, const std::string& extra = "") {
    return callWithToken("m=search&a=own&v=1",
                         "keyword=" + LumraEncode::URLEncodedString(keyword) + extra);
  };
  EXPECT_EQ(search(twenty)["err_code"].int64Value(), 0);
  EXPECT_EQ(search(twentyOne)["err_code"].int64Value(), 909);
  EXPECT_EQ(names(search("Plan")),
            (std::vector<std::string>{"Plan.txt", "Plan.pdf", "Plan theme.mp3"}));
  EXPECT_EQ(names(search("Plan", "&page_size=2")),
            (std::vector<std::string>{"Plan.txt", "Plan.pdf"}));
  // A page size above the number of matches still returns all three.
  EXPECT_EQ(names(search("Plan", "&page_size=1024")).size(), 3u);
}

TEST_F(DiskServiceTest, TaskBannerTellsWhetherNewerHotSharesExist) {
  Value task = call("/1/task/iad?hot_client=ios&token=" + token_);
  EXPECT_EQ(task["data"]["is_task_complete"].int64Value(), 0);
  EXPECT_EQ(task["data"]["is_top"].int64Value(), 0);
  // The seed's relative banner addresses are on the service that answered.
  const std::string banner = task["data"]["ad"]["img_url"].stringValue();
  EXPECT_TRUE(banner.starts_with("http") && banner.ends_with("/task/banner.png")) << banner;
  EXPECT_EQ(banner.find("lumra.example"), std::string::npos) << banner;
  // Naming shared file 501 in hot_fid sets is_top, and 501 is also first in the hot list.
  EXPECT_EQ(call("/1/task/iad?hot_fid=501&token=" + token_)["data"]["is_top"].int64Value(), 1);
  EXPECT_EQ(callWithToken("m=file&a=hot&type=ios")["data"]["items"][0]["id"].stringValue(), "501");
}

TEST_F(DiskServiceTest, SavingASharedFileCopiesItOnceAndPostsAreNotRepeated) {
  const std::string save = "m=file&a=save_file_to_my_box&v=1";
  struct Case {
    const char* form;
    long errCode;
  };
  // Saving the same shared file a second time fails because the copy now holds the name;
  // afterwards the root holds exactly one copy.
  const Case cases[] = {
      {"dir_id=0&fid=201", 0},       // another user's shared file
      {"dir_id=0&fid=201", 4},       // its name is taken now
      {"dir_id=0&fid=999999", 3},    // no such file
      {"dir_id=424242&fid=201", 3},  // no such folder
      {"dir_id=0&fid=102", 802},     // a file that is not shared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(callWithToken(save, c.form)["err_code"].int64Value(), c.errCode);
  }
  std::vector<std::string> root = names(callWithToken("m=dir&a=getlist", "dir_id=0"));
  EXPECT_EQ(std::count(root.begin(), root.end(), "Shared notes.txt"), 1);

  const std::string post = "status=%E6%8E%A8%E8%8D%90";
  EXPECT_EQ(call("/murmo/statuses/update", post + "&token=" + token_)["err_code"].int64Value(), 0);
  // Posting the same status again gets 20019, and only one status is recorded.
  EXPECT_EQ(call("/murmo/statuses/update", post + "&token=" + token_)["err_code"].int64Value(),
            20019);
  EXPECT_EQ(disk_->statuses("10001"), (std::vector<std::string>{"推荐"}));
}

TEST_F(DiskServiceTest, PublicSharesPageByCategoryAndKeywordAndCarryTheirFilesFacts) {
  auto namesOf = [](const Value& entries) {
    std::vector<std::string> out;
    if (const Value::Array* list = entries.array()) {
      for (const Value& entry : *list) out.push_back(entry["name"].stringValue());
    }
    return out;
  };
  struct Case {
    const char* api;
    const char* form;
    long errCode;
    std::vector<std::string> names;
  };
  const std::string hot = "m=file&a=hot&type=ios";
  const std::string search = "m=search&a=share&v=1";
  const std::string recommend = "m=recommend&a=list_for_user";
  // Paging traces: page 2 of size 3 holds only the fourth of four entries; page_no 0 and page_size
  // 500 both get 909; the share search ignores case.
  const Case cases[] = {
      {hot.c_str(),
       "page_size=50&page_no=1",
       0,
       {"Travel guide.pdf", "Piano sonata.mp3", "Lumra handbook.txt", "Family recipes.txt"}},
      {hot.c_str(), "page_size=3&page_no=2", 0, {"Family recipes.txt"}},
      {hot.c_str(), "page_size=50&page_no=2", 0, {}},
      {hot.c_str(), "page_size=50&page_no=1&cid=3", 0, {"Travel guide.pdf", "Lumra handbook.txt"}},
      {hot.c_str(), "page_size=50&page_no=1&cid=99", 0, {}},
      {hot.c_str(), "page_size=50&page_no=0", 909, {}},
      {hot.c_str(), "page_size=500&page_no=1", 909, {}},
      {search.c_str(), "page=1&keyword=PIANO", 0, {"Piano sonata.mp3"}},
      {search.c_str(), "page=2&keyword=piano", 0, {}},
      {search.c_str(), "page=1&keyword=nothing", 0, {}},
      {recommend.c_str(), "page_size=100&page_no=1", 0, {"Weekend plan.txt", "Family recipes.txt"}},
      {recommend.c_str(), "page_size=1&page_no=2", 0, {"Family recipes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + c.form);
    Value answer = callWithToken(c.api, c.form);
    EXPECT_EQ(answer["err_code"].int64Value(), c.errCode);
    if (c.errCode != 0) continue;
    const Value& data = answer["data"];
    // Some APIs return data as a plain array and others as data.items, so the names are read from
    // whichever shape arrived.
    EXPECT_EQ(data.isArray() ? namesOf(data) : names(answer), c.names);
  }
  // A hot entry joins the shared file's facts with the seed's sharing facts.
  const Value answer = callWithToken(hot, "page_no=1");
  const Value& first = answer["data"]["items"][0];
  EXPECT_EQ(first["id"].stringValue(), "501");
  EXPECT_EQ(first["vuid"].stringValue(), "10002");
  EXPECT_EQ(first["uid"].stringValue(), "2000200");
  EXPECT_EQ(first["display_top"].stringValue(), "1");
  EXPECT_EQ(first["share"].stringValue(), "12");
  EXPECT_EQ(first["byte"].uint64Value(), 69u);
  EXPECT_EQ(first["sha1"].stringValue().size(), 40u);
  // The categories under the top.
  Value categories = callWithToken("m=cate&a=getList", "pid=0&type=ios");
  EXPECT_EQ(namesOf(categories["data"]),
            (std::vector<std::string>{"Movies", "Music", "Books", "Life", "Software"}));
  // Category 3 has no subcategories.
  EXPECT_EQ(callWithToken("m=cate&a=getList", "pid=3&type=ios")["data"].array()->size(), 0u);
}

TEST_F(DiskServiceTest, SharedFileDetailsTakeAnOptionalTokenAndRelatedFilesGoByFid) {
  const std::string info = "/?m=file&a=get_file_info_anon&v=1";
  EXPECT_EQ(call(info, "fid=201")["data"]["name"].stringValue(), "Shared notes.txt");
  EXPECT_NE(call(info, "fid=201&token=" + token_)["data"]["s3_url"].stringValue(), "");
  EXPECT_EQ(call(info, "fid=201&token=stale")["err_code"].int64Value(), 702);
  // The service records for each anonymous-info call whether a token came with it: none, valid,
  // then stale.
  EXPECT_EQ(disk_->fileInfoAnonTokens(), (std::vector<bool>{false, true, true}));

  const std::string related = "m=recommend&a=list_for_file";
  Value answer = callWithToken(related, "page_size=50&fid=501");
  ASSERT_TRUE(answer["data"].isArray());
  EXPECT_EQ(answer["data"][0]["name"].stringValue(), "Shared notes.txt");
  EXPECT_EQ(callWithToken(related, "page_size=0&fid=501")["data"].array()->size(), 0u);
  EXPECT_EQ(callWithToken(related, "page_size=50&fid=102")["data"].array()->size(), 0u);
  // Related files need a token even though anonymous file info does not.
  EXPECT_EQ(call("/?" + related, "page_size=50&fid=501")["err_code"].int64Value(), 702);
}

}  // namespace
}  // namespace lumra
