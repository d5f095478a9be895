#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSStringEncoding.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// An HTTP request whose body is a form: named text values and named file or data parts, turned
// into the body when the request starts. The body is url-encoded ("k=v&k2=v2") while there are
// only values, and multipart/form-data (staged in a temporary file) as soon as one part exists.
// A request with no values and no parts sends the raw body given to the base unchanged.
//
// Values and parts are added on the caller's thread before the request starts; the body is
// built once, on the thread that runs the request, and what is added after that is not sent.
// The accessors below take the request lock, so they may be read from any thread.
class ASIFormDataRequest : public ASIHTTPRequest {
 public:
  // One text value of the form.
  struct PostValue {
    std::string key;
    std::string value;
  };
  // One part of a multipart body: data holds the bytes themselves (a data part) or the path of
  // the file whose bytes are copied when the body is built (a file part).
  struct FilePart {
    std::string key;
    std::string fileName;
    std::string contentType;
    std::variant<Data, std::string> data;
  };

  // 1: url-encoded, 0: multipart.
  static constexpr std::int32_t kURLEncodedPostFormat = 1;
  static constexpr std::int32_t kMultipartFormDataPostFormat = 0;

  // A POST request for url, url-encoded, in UTF-8. Like every POST it does not ask for a
  // persistent connection; a caller that wants one sets shouldAttemptPersistentConnection again.
  explicit ASIFormDataRequest(std::optional<NSURL> url);

  static std::shared_ptr<ASIFormDataRequest> requestWithURL(std::optional<NSURL> url);

  // Appends {key, the text of value} (a number 5 becomes "5", null the empty text). An absent
  // key records nothing.
  void addPostValue(const Value& value, const std::optional<std::string>& key);
  // Removes every value with this key, then appends the new one at the end.
  void setPostValue(const Value& value, const std::optional<std::string>& key);

  // A file part for the file at path. A path that names no file, or a folder, fails the request
  // at once with code 6 "No file exists at <path>"; the part is still recorded and sends no
  // bytes. An absent file name is the path's last component; an absent type is the MIME type of
  // the file's extension.
  void addFileForKey(const std::string& path, const std::string& key);
  void addFileWithFileNameAndContentTypeForKey(const std::string& path,
                                               const std::optional<std::string>& fileName,
                                               const std::optional<std::string>& contentType,
                                               const std::string& key);
  // Remove every part (file or data) with this key, then add.
  void setFileForKey(const std::string& path, const std::string& key);
  void setFileWithFileNameAndContentTypeForKey(const std::string& path,
                                               const std::optional<std::string>& fileName,
                                               const std::optional<std::string>& contentType,
                                               const std::string& key);

  // A data part: the file name "file" in the short form, an absent type is
  // "application/octet-stream".
  void addDataForKey(const Data& data, const std::string& key);
  void addDataWithFileNameAndContentTypeForKey(const Data& data, const std::string& fileName,
                                               const std::optional<std::string>& contentType,
                                               const std::string& key);
  // Remove every part with this key, then add.
  void setDataForKey(const Data& data, const std::string& key);
  void setDataWithFileNameAndContentTypeForKey(const Data& data, const std::string& fileName,
                                               const std::optional<std::string>& contentType,
                                               const std::string& key);

  // Builds the form body once, then lets the base finish it (Content-Length, compression).
  void buildPostBody() override;
  // The two builders. The url-encoded one hands over to the multipart one when parts exist.
  void buildURLEncodedPostBody();
  void buildMultipartFormDataPostBody();

  // Appends text in stringEncoding; text the encoding cannot hold appends nothing.
  void appendPostString(const std::string& text);
  // Percent-escapes every byte of text in stringEncoding except ASCII letters, digits, "-", "_"
  // and "."; a space becomes %20. Text the encoding cannot hold becomes "".
  std::string encodeURL(const std::string& text) const;

  // The lists in the order added; absent until the first entry is added.
  std::optional<std::vector<PostValue>> postData() const;
  std::optional<std::vector<FilePart>> fileData() const;
  std::int32_t postFormat() const;
  void setPostFormat(std::int32_t format);
  NSStringEncoding stringEncoding() const;
  void setStringEncoding(NSStringEncoding encoding);

  // The base's copy, with lists of its own holding the same values and parts, and the same
  // format and encoding.
  std::shared_ptr<ASIHTTPRequest> copyWithZone() const override;

 protected:
  std::shared_ptr<ASIHTTPRequest> newRequestWithURL(std::optional<NSURL> url) const override;

 private:
  // The charset parameter of the Content-Type ("; charset=utf-8"); empty for an encoding
  // without an IANA name.
  std::string charsetParameter() const;

  std::optional<std::vector<PostValue>> postData_;
  std::optional<std::vector<FilePart>> fileData_;
  std::int32_t postFormat_ = kURLEncodedPostFormat;
  NSStringEncoding stringEncoding_ = NSUTF8StringEncoding;
};

}  // namespace lumra
