#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devservice/DevService.h"
#include "devservice/FormEndpoints.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/Base64.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/EventLog.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

constexpr const char* kBoundaryPrefix = "0xKhTmLbOuNdArY-";

class FailureLog : public ASIHTTPRequestDelegate, public test::EventLog {
 public:
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::requestStarted || selector == ASISelector::requestFinished ||
           selector == ASISelector::requestFailed;
  }
  void requestStarted(ASIHTTPRequest&) override { add("started"); }
  void requestFinished(ASIHTTPRequest&) override { add("finished"); }
  void requestFailed(ASIHTTPRequest& request) override {
    add("failed:" + std::to_string(request.error()->code) + ":" +
        request.error()->localizedDescription());
  }
};

std::string formFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The body a built request would send: the staged file or the bytes in memory.
std::string builtBody(const ASIFormDataRequest& request) {
  if (std::optional<std::string> path = request.postBodyFilePath()) return formFileText(*path);
  return StringFromData(request.postBody);
}

// The boundary named by the request's Content-Type.
std::string boundaryOf(const ASIFormDataRequest& request) {
  const std::string type = request.requestHeaders.value("Content-Type").value_or("");
  const std::string marker = "; boundary=";
  const std::size_t at = type.find(marker);
  return at == std::string::npos ? std::string() : type.substr(at + marker.size());
}

class ASIFormDataRequestTest : public ::testing::Test {
 protected:
  std::shared_ptr<ASIFormDataRequest> form(std::string_view path = "/form") {
    return ASIFormDataRequest::requestWithURL(
        NSURL::URLWithString("http://127.0.0.1:9" + std::string(path)));
  }

  test::TempSandbox sandbox;
  test::TempDir dir;
};

TEST_F(ASIFormDataRequestTest, URLEncodedValuesKeepTheirOrderAndSetMovesAKeyToTheEnd) {
  auto r = form();
  EXPECT_EQ(r->requestMethod(), "POST");
  EXPECT_FALSE(r->shouldAttemptPersistentConnection);
  r->addPostValue("1", "a");
  r->addPostValue("2", "a");
  r->addPostValue(5, "n");
  r->addPostValue("ignored", std::nullopt);
  r->addPostValue("x", "b");
  r->setPostValue("y", "b");
  r->setPostValue("3", "c");
  r->buildPostBody();
  EXPECT_EQ(builtBody(*r), "a=1&a=2&n=5&b=y&c=3");
  EXPECT_FALSE(r->postBodyFilePath());
  EXPECT_EQ(r->postFormat(), 1);
  EXPECT_EQ(r->requestHeaders.value("Content-Type"),
            "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(r->requestHeaders.value("Content-Length"), "19");
  EXPECT_EQ(r->postData()->size(), 5u);
  EXPECT_FALSE(r->fileData());

  // Built once: what is added afterwards is not sent.
  r->addPostValue("late", "z");
  r->buildPostBody();
  EXPECT_EQ(builtBody(*r), "a=1&a=2&n=5&b=y&c=3");
}

TEST_F(ASIFormDataRequestTest, EncodeURLKeepsOnlyLettersDigitsAndThreeMarks) {
  auto r = form();
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"AZaz09-_.", "AZaz09-_."},
      {"x y", "x%20y"},
      {"~", "%7E"},
      {"\xC3\xA9", "%C3%A9"},
      {":/?#[]@!$&'()*+,;=\"<>%{}|\\^`",
       "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%22%3C%3E"
       "%25%7B%7D%7C%5C%5E%60"},
      {std::string("\0\n\x7F", 3), "%00%0A%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(r->encodeURL(c.text), c.escaped) << c.text;

  // In another encoding the bytes of that encoding are escaped, and what it cannot hold is sent
  // as the empty text.
  r->setStringEncoding(NSISOLatin1StringEncoding);
  EXPECT_EQ(r->encodeURL("\xC3\xA9"), "%E9");
  EXPECT_EQ(r->encodeURL("\xE4\xB8\xAD"), "");
  r->addPostValue("\xE4\xB8\xAD", "k");
  r->addPostValue("\xC3\xA9", "e");
  r->buildPostBody();
  EXPECT_EQ(builtBody(*r), "k=&e=%E9");
  EXPECT_EQ(r->requestHeaders.value("Content-Type"),
            "application/x-www-form-urlencoded; charset=iso-8859-1");
}

TEST_F(ASIFormDataRequestTest, MultipartLayoutIsByteExact) {
  auto r = form();
  r->addPostValue("1", "a");
  r->addDataForKey(DataFromString("bytes"), "f");
  r->buildPostBody();

  const std::string b = boundaryOf(*r);
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(b.rfind(kBoundaryPrefix, 0), 0u);
  const std::string uuid = b.substr(16);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-');
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << uuid;
    }
  }
  EXPECT_EQ(r->requestHeaders.value("Content-Type"),
            "multipart/form-data; charset=utf-8; boundary=" + b);
  const std::string expected = "--" + b +
                               "\r\n"
                               "Content-Disposition: form-data; name=\"a\"\r\n"
                               "\r\n"
                               "1\r\n"
                               "--" +
                               b +
                               "\r\n"
                               "Content-Disposition: form-data; name=\"f\"; filename=\"file\"\r\n"
                               "Content-Type: application/octet-stream\r\n"
                               "\r\n"
                               "bytes\r\n"
                               "--" +
                               b + "--\r\n";
  EXPECT_EQ(builtBody(*r), expected);
  EXPECT_EQ(r->postFormat(), 0);
  EXPECT_TRUE(r->postBodyFilePath());  // staged on disk once a part exists
  EXPECT_EQ(r->postLength(), expected.size());
  EXPECT_EQ(r->requestHeaders.value("Content-Length"), std::to_string(expected.size()));
}

TEST_F(ASIFormDataRequestTest, MultipartEdgeLayouts) {
  // Parts only: the opening line is followed directly by the first part.
  auto parts = form();
  parts->addDataWithFileNameAndContentTypeForKey(DataFromString("1"), "one.bin", "x/y", "p");
  parts->addDataWithFileNameAndContentTypeForKey(Data(), "two.bin", std::nullopt, "q");
  parts->buildPostBody();
  const std::string b = boundaryOf(*parts);
  EXPECT_EQ(builtBody(*parts), "--" + b +
                                   "\r\nContent-Disposition: form-data; name=\"p\"; "
                                   "filename=\"one.bin\"\r\nContent-Type: x/y\r\n\r\n1\r\n--" +
                                   b +
                                   "\r\nContent-Disposition: form-data; name=\"q\"; "
                                   "filename=\"two.bin\"\r\nContent-Type: "
                                   "application/octet-stream\r\n\r\n\r\n--" +
                                   b + "--\r\n");

  // Values only, multipart asked for: no separator after the last value.
  auto values = form();
  values->setPostFormat(0);
  values->addPostValue("1", "a");
  values->addPostValue("2", "b");
  values->buildPostBody();
  const std::string v = boundaryOf(*values);
  EXPECT_EQ(builtBody(*values),
            "--" + v + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + v +
                "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--" + v + "--\r\n");
  EXPECT_FALSE(values->postBodyFilePath());

  // Every body gets a boundary of its own.
  EXPECT_NE(b, v);
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto r = form();
    r->addDataForKey(Data(), "k");
    r->buildPostBody();
    seen.insert(boundaryOf(*r));
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST_F(ASIFormDataRequestTest, NamesCannotBreakOutOfTheirQuotes) {
  auto r = form();
  r->addPostValue("v", "a\"b\r\nc");
  r->addDataWithFileNameAndContentTypeForKey(
      DataFromString("d"), "evil\".txt\"\r\nContent-Type: text/html\r\n\r\nx", std::nullopt, "f\"");
  r->buildPostBody();
  const std::string body = builtBody(*r);
  EXPECT_NE(body.find("name=\"a%22b%0D%0Ac\"\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"f%22\"; filename=\"evil%22.txt%22%0D%0AContent-Type: "
                      "text/html%0D%0A%0D%0Ax\"\r\nContent-Type: application/octet-stream\r\n"),
            std::string::npos)
      << body;

  std::string why;
  auto fields = FormEndpoints::parseMultipart(DataFromString(body), boundaryOf(*r), &why);
  ASSERT_TRUE(fields) << why;
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].name, "a%22b%0D%0Ac");
  EXPECT_EQ((*fields)[1].name, "f%22");
  EXPECT_EQ((*fields)[1].fileName, "evil%22.txt%22%0D%0AContent-Type: text/html%0D%0A%0D%0Ax");
  EXPECT_EQ((*fields)[1].contentType, "application/octet-stream");
}

TEST_F(ASIFormDataRequestTest, PartDefaultsAndReplacement) {
  const std::string png = dir.file("picture.png");
  const std::string odd = dir.file("notes.zz9");
  ASSERT_TRUE(DataWriteToFile(DataFromString("png"), png, false));
  ASSERT_TRUE(DataWriteToFile(DataFromString("odd"), odd, false));

  auto r = form();
  r->addFileForKey(png, "k");
  r->addFileWithFileNameAndContentTypeForKey(odd, "named.txt", std::nullopt, "k");
  r->addFileForKey(odd, "other");
  r->addDataForKey(DataFromString("d"), "k");
  r->addFileWithFileNameAndContentTypeForKey(png, std::nullopt, "image/x-mine", "m");
  auto parts = *r->fileData();
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].fileName, "picture.png");
  EXPECT_EQ(parts[0].contentType, "image/png");
  EXPECT_EQ(std::get<std::string>(parts[0].data), png);
  EXPECT_EQ(parts[1].fileName, "named.txt");
  EXPECT_EQ(parts[1].contentType, "application/octet-stream");  // the type comes from the path
  EXPECT_EQ(parts[2].fileName, "notes.zz9");
  EXPECT_EQ(parts[3].fileName, "file");
  EXPECT_EQ(parts[3].contentType, "application/octet-stream");
  EXPECT_EQ(std::get<Data>(parts[3].data), DataFromString("d"));
  EXPECT_EQ(parts[4].contentType, "image/x-mine");

  // set* drops every part of the key, file and data parts alike, and appends at the end.
  r->setDataForKey(DataFromString("new"), "k");
  parts = *r->fileData();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].key, "other");
  EXPECT_EQ(parts[1].key, "m");
  EXPECT_EQ(parts[2].key, "k");
  r->setFileForKey(odd, "other");
  parts = *r->fileData();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].key, "other");
  EXPECT_FALSE(r->error());
}

TEST_F(ASIFormDataRequestTest, MissingOrFolderFileFailsAtOnceAndTheStartReportsNothingMore) {
  for (const std::string& path : {dir.file("absent.bin"), dir.path()}) {
    auto log = std::make_shared<FailureLog>();
    auto r = form();
    r->setDelegate(log);
    r->addPostValue("1", "a");
    r->addFileForKey(path, "f");
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->domain, ASIHTTPRequestErrorDomain);
    EXPECT_EQ(r->error()->code, 6);
    EXPECT_EQ(r->error()->localizedDescription(), "No file exists at " + path);
    ASSERT_EQ(r->fileData()->size(), 1u);  // still recorded

    // The queue still runs it, and it ends without a second report or any connection.
    r->startAsynchronous();
    ASSERT_TRUE(test::runUntil([&] { return r->isFinished(); }, 30));
    const std::vector<std::string> expected{"failed:6:No file exists at " + path};
    ASSERT_TRUE(test::runUntil([&] { return !log->events().empty(); }, 30));
    test::runPendingWork();
    EXPECT_EQ(log->events(), expected);
  }
}

TEST_F(ASIFormDataRequestTest, CopyHasListsOfItsOwn) {
  auto r = form();
  r->addPostValue("1", "a");
  r->addDataForKey(DataFromString("x"), "f");
  r->setStringEncoding(NSISOLatin1StringEncoding);
  r->setPostFormat(0);
  r->setRequestMethod("PUT");
  auto copy = std::dynamic_pointer_cast<ASIFormDataRequest>(r->copyWithZone());
  ASSERT_TRUE(copy);
  copy->addPostValue("2", "b");
  copy->addDataForKey(DataFromString("y"), "g");
  EXPECT_EQ(r->postData()->size(), 1u);
  EXPECT_EQ(r->fileData()->size(), 1u);
  EXPECT_EQ(copy->postData()->size(), 2u);
  EXPECT_EQ(copy->fileData()->size(), 2u);
  EXPECT_EQ(copy->stringEncoding(), NSISOLatin1StringEncoding);
  EXPECT_EQ(copy->postFormat(), 0);
  EXPECT_EQ(copy->requestMethod(), "PUT");
}

// ---------------------------------------------------------------------------------------------
// Over the wire, read back by the devservice and by Python's email parser.

class ASIFormDataRequestServiceTest : public ASIFormDataRequestTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
  }
  void TearDown() override { Settings::clearOverrides(); }

  std::shared_ptr<ASIFormDataRequest> request(std::string_view path, bool tls = false) {
    return ASIFormDataRequest::requestWithURL(
        NSURL::URLWithString(tls ? service.httpsUrl(path) : service.url(path)));
  }

  // The fields that the devservice read from the request's body.
  Value::Array fieldsReadBack(ASIFormDataRequest& r, const std::string& format) {
    r.startSynchronous();
    EXPECT_FALSE(r.error()) << r.error()->localizedDescription();
    EXPECT_EQ(r.responseStatusCode(), 200) << StringFromData(r.responseData().value_or(Data()));
    std::optional<Value> reply =
        SBJsonParser().objectWithString(StringFromData(r.responseData().value_or(Data())));
    if (!reply) return {};
    EXPECT_EQ((*reply)["format"].stringValue(), format);
    const Value::Array* fields = (*reply)["fields"].array();
    return fields ? *fields : Value::Array();
  }

  DevService service;
  Error error;
};

TEST_F(ASIFormDataRequestServiceTest, URLEncodedValuesArriveDecoded) {
  auto r = request("/form");
  r->setPostValue("x y&z=1+2", "q");
  r->setPostValue("\xC3\xA9~", "\xC3\xA9");
  Value::Array fields = fieldsReadBack(*r, "urlencoded");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["name"].stringValue(), "q");
  EXPECT_EQ(Base64::dataFromBase64String(fields[0]["data"].stringValue()),
            DataFromString("x y&z=1+2"));
  EXPECT_EQ(fields[1]["name"].stringValue(), "\xC3\xA9");
  EXPECT_EQ(Base64::dataFromBase64String(fields[1]["data"].stringValue()),
            DataFromString("\xC3\xA9~"));
}

TEST_F(ASIFormDataRequestServiceTest, MultipartFilePartsArriveByteForByte) {
  // Binary content that holds what looks like line ends and delimiters.
  Data big = ScriptedEndpoints::pattern(0, 600000);
  const std::string trap = "\r\n--0xKhTmLbOuNdArY-\r\n";
  big.insert(big.begin() + 1000, trap.begin(), trap.end());
  const std::string log1 = dir.file("one.log");
  const std::string log2 = dir.file("two.gz");
  ASSERT_TRUE(DataWriteToFile(big, log1, false));
  ASSERT_TRUE(DataWriteToFile(Data(), log2, false));

  for (bool tls : {false, true}) {
    auto r = request("/form", tls);
    r->setPostValue("true", "gzip");
    r->addFileForKey(log1, "logs[]");
    r->addFileForKey(log2, "logs[]");
    r->addDataWithFileNameAndContentTypeForKey(DataFromString("\r\n"), "crlf", "text/plain",
                                               "tail");
    Value::Array fields = fieldsReadBack(*r, "multipart");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0]["name"].stringValue(), "gzip");
    EXPECT_FALSE(fields[0].dictionary()->contains("filename"));
    EXPECT_EQ(Base64::dataFromBase64String(fields[0]["data"].stringValue()),
              DataFromString("true"));
    EXPECT_EQ(fields[1]["name"].stringValue(), "logs[]");
    EXPECT_EQ(fields[1]["filename"].stringValue(), "one.log");
    EXPECT_EQ(fields[1]["contentType"].stringValue(), "application/octet-stream");
    EXPECT_EQ(Base64::dataFromBase64String(fields[1]["data"].stringValue()), big);
    EXPECT_EQ(fields[2]["filename"].stringValue(), "two.gz");
    EXPECT_EQ(fields[2]["contentType"].stringValue(), "application/gzip");
    EXPECT_TRUE(Base64::dataFromBase64String(fields[2]["data"].stringValue()).empty());
    EXPECT_EQ(fields[3]["contentType"].stringValue(), "text/plain");
    EXPECT_EQ(Base64::dataFromBase64String(fields[3]["data"].stringValue()),
              DataFromString("\r\n"));
    // The staged body is gone with the request's end.
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(
        r->postBodyFilePath().value_or(dir.file("none"))));
  }
}

TEST_F(ASIFormDataRequestServiceTest, CompressedStagedBodyIsInflatedByTheServer) {
  const Data content = ScriptedEndpoints::pattern(3, 200000);
  auto r = request("/form");
  r->shouldCompressRequestBody = true;
  r->setPostValue("1", "a");
  r->setDataForKey(content, "f");
  Value::Array fields = fieldsReadBack(*r, "multipart");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(Base64::dataFromBase64String(fields[1]["data"].stringValue()), content);
  EXPECT_LT(r->postLength(), content.size());
}

TEST_F(ASIFormDataRequestServiceTest, RawBodyWithoutValuesIsSentUnchanged) {
  auto r = request("/echo/body");
  r->postBody = DataFromString("a=1&raw \x01 bytes");
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  EXPECT_EQ(r->responseData(), DataFromString("a=1&raw \x01 bytes"));
  EXPECT_FALSE(r->requestHeaders.contains("Content-Type"));
}

bool pythonEmailAvailable() {
  return std::system("python3 -c 'import email.parser' >/dev/null 2>&1") == 0;
}

// Python's own MIME parser reads the body this request sends (as the devservice echoes it).
TEST_F(ASIFormDataRequestServiceTest, PythonsEmailParserReadsTheSameParts) {
  if (!pythonEmailAvailable()) GTEST_SKIP() << "python3 is not installed";
  const Data content = ScriptedEndpoints::pattern(7, 70000);
  const std::string file = dir.file("data.bin");
  ASSERT_TRUE(DataWriteToFile(content, file, false));
  auto r = request("/echo/body");
  r->setPostValue("\xC3\xA9t\xC3\xA9", "title");
  r->setFileWithFileNameAndContentTypeForKey(file, "a\"b.bin", std::nullopt, "upload");
  r->startSynchronous();
  ASSERT_FALSE(r->error());
  ASSERT_TRUE(DataWriteToFile(r->responseData().value_or(Data()), dir.file("body"), false));

  const std::string script = R"(import base64, json, sys
from email import policy
from email.parser import BytesParser
body = open(sys.argv[1], 'rb').read()
head = b'MIME-Version: 1.0\r\nContent-Type: ' + sys.argv[2].encode() + b'\r\n\r\n'
message = BytesParser(policy=policy.HTTP).parsebytes(head + body)
parts = [{'name': p.get_param('name', header='content-disposition'),
          'filename': p.get_filename() or '', 'type': p.get_content_type(),
          'data': base64.b64encode(p.get_payload(decode=True)).decode()}
         for p in message.iter_parts()]
print(json.dumps({'defects': len(message.defects), 'parts': parts}))
)";
  std::ofstream(dir.file("parse.py")) << script;
  const std::string command = "python3 '" + dir.file("parse.py") + "' '" + dir.file("body") +
                              "' '" + r->responseHeaders()->value("Content-Type").value_or("") +
                              "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << output;

  std::optional<Value> parsed = SBJsonParser().objectWithString(output);
  ASSERT_TRUE(parsed) << output;
  EXPECT_EQ((*parsed)["defects"].int64Value(), 0);
  const Value::Array* parts = (*parsed)["parts"].array();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0]["name"].stringValue(), "title");
  EXPECT_EQ(Base64::dataFromBase64String((*parts)[0]["data"].stringValue()),
            DataFromString("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ((*parts)[1]["name"].stringValue(), "upload");
  EXPECT_EQ((*parts)[1]["filename"].stringValue(), "a%22b.bin");
  EXPECT_EQ((*parts)[1]["type"].stringValue(), "application/octet-stream");
  EXPECT_EQ(Base64::dataFromBase64String((*parts)[1]["data"].stringValue()), content);
}

}  // namespace
}  // namespace lumra
