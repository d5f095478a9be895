/*
 * Turns the values and parts recorded on a form request into its body. The add and set methods
 * fill two optional lists under the request lock. buildPostBody, run once when the request starts,
 * picks the url-encoded builder while only values exist and the multipart builder once a part
 * exists, then hands over to the base request. Both builders write through appendPostString, which
 * encodes text in the request's string encoding; the multipart builder copies file parts in by
 * path. copyWithZone gives a copy its own lists holding the same entries.
 */
#include "foundation/ASIFormDataRequest.h"

#include <algorithm>
#include <mutex>

#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSUUID.h"

namespace lumra {

namespace {

// Each multipart build appends a fresh UUID string to this prefix, and the result is written both
// in the Content-Type header and between the parts.
constexpr const char* kBoundaryPrefix = "0xKhTmLbOuNdArY-";
// Content type of a part when none is given and, for a file part, none can be derived from its
// extension.
constexpr const char* kDefaultContentType = "application/octet-stream";
// File name given to data parts by the short addDataForKey and setDataForKey forms.
constexpr const char* kDefaultDataFileName = "file";

// Bytes encodeURL leaves as they are; every other byte, a space included, becomes %XX with
// upper-case hex digits.
bool isUnreservedByte(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Field names and file names sit inside a quoted header parameter: a quote would end it early
// and CR or LF would start header lines of the sender's choosing, so those three are escaped
// the way browsers escape them.
std::string quotedParameterText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      // Everything else passes through unchanged, non-ASCII bytes included; for example a name a"b
      // becomes a%22b.
      default:
        out += c;
    }
  }
  return out;
}

template <typename Entry>
void removeEntriesWithKey(std::optional<std::vector<Entry>>& list, const std::string& key) {
  // An absent list stays absent, so a set on an unused key does not create an empty list.
  if (!list) return;
  // Removes every entry with the key, not just the first, and keeps the others in their order.
  std::erase_if(*list, [&key](const Entry& entry) { return entry.key == key; });
}

}  // namespace

// Only the method is set here; the format and encoding take their field defaults (url-encoded,
// UTF-8).
ASIFormDataRequest::ASIFormDataRequest(std::optional<NSURL> url) : ASIHTTPRequest(std::move(url)) {
  setRequestMethod("POST");
}

std::shared_ptr<ASIFormDataRequest> ASIFormDataRequest::requestWithURL(std::optional<NSURL> url) {
  return std::make_shared<ASIFormDataRequest>(std::move(url));
}

// Base code that creates a request for a URL through this hook gets a form request rather than a
// plain one.
std::shared_ptr<ASIHTTPRequest> ASIFormDataRequest::newRequestWithURL(
    std::optional<NSURL> url) const {
  return std::make_shared<ASIFormDataRequest>(std::move(url));
}

std::shared_ptr<ASIHTTPRequest> ASIFormDataRequest::copyWithZone() const {
  // This request's lock is held while the base copy is made and the lists are copied, so the copy
  // sees one consistent state.
  std::lock_guard lock(cancelledLock);
  std::shared_ptr<ASIHTTPRequest> copy = ASIHTTPRequest::copyWithZone();
  // The cast is correct only if the base copy's dynamic type is ASIFormDataRequest.
  auto& form = static_cast<ASIFormDataRequest&>(*copy);
  std::lock_guard copyLock(form.cancelledLock);
  // The copy gets lists of its own, so later adds or sets on either request leave the other's
  // lists as they are.
  form.postData_ = postData_;
  form.fileData_ = fileData_;
  form.postFormat_ = postFormat_;
  form.stringEncoding_ = stringEncoding_;
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Values and parts

void ASIFormDataRequest::addPostValue(const Value& value, const std::optional<std::string>& key) {
  // Checked before locking, so an absent key neither locks nor creates the list.
  if (!key) return;
  std::lock_guard lock(cancelledLock);
  // The list is created on the first value, which is why postData() stays absent until then.
  if (!postData_) postData_.emplace();
  postData_->push_back(PostValue{*key, value.stringValue()});
}

void ASIFormDataRequest::setPostValue(const Value& value, const std::optional<std::string>& key) {
  // The lock is held across the removal and the add, so no other thread sees the key missing in
  // between; addPostValue locks again on this thread, so cancelledLock must be recursive.
  std::lock_guard lock(cancelledLock);
  if (key) removeEntriesWithKey(postData_, *key);
  addPostValue(value, key);
}

void ASIFormDataRequest::addFileForKey(const std::string& path, const std::string& key) {
  addFileWithFileNameAndContentTypeForKey(path, std::nullopt, std::nullopt, key);
}

void ASIFormDataRequest::addFileWithFileNameAndContentTypeForKey(
    const std::string& path, const std::optional<std::string>& fileName,
    const std::optional<std::string>& contentType, const std::string& key) {
  std::lock_guard lock(cancelledLock);
  bool isDirectory = false;
  // A folder counts as missing, since it has no bytes to copy into a part.
  if (!NSFileManager::defaultManager().fileExistsAtPathIsDirectory(path, &isDirectory) ||
      isDirectory) {
    failWithError(std::make_shared<const Error>(
        Error::withDescription(ASIHTTPRequestErrorDomain, ASIInternalErrorWhileBuildingRequestType,
                               "No file exists at " + path)));
  }
  // An explicit contentType wins even when empty; only an absent one falls back to the extension's
  // MIME type, and then to application/octet-stream.
  std::optional<std::string> type = contentType ? contentType : mimeTypeForFileAtPath(path);
  if (!fileData_) fileData_.emplace();
  // Example: path /tmp/a.png with no file name or type gives file name a.png and the MIME type of
  // png; the part stores the path, not the bytes.
  fileData_->push_back(FilePart{key, fileName.value_or(LastPathComponent(path)),
                                type.value_or(kDefaultContentType), path});
}

void ASIFormDataRequest::setFileForKey(const std::string& path, const std::string& key) {
  setFileWithFileNameAndContentTypeForKey(path, std::nullopt, std::nullopt, key);
}

void ASIFormDataRequest::setFileWithFileNameAndContentTypeForKey(
    const std::string& path, const std::optional<std::string>& fileName,
    const std::optional<std::string>& contentType, const std::string& key) {
  std::lock_guard lock(cancelledLock);
  // Removes file and data parts alike, because both kinds live in fileData_.
  removeEntriesWithKey(fileData_, key);
  addFileWithFileNameAndContentTypeForKey(path, fileName, contentType, key);
}

void ASIFormDataRequest::addDataForKey(const Data& data, const std::string& key) {
  addDataWithFileNameAndContentTypeForKey(data, kDefaultDataFileName, std::nullopt, key);
}

void ASIFormDataRequest::addDataWithFileNameAndContentTypeForKey(
    const Data& data, const std::string& fileName, const std::optional<std::string>& contentType,
    const std::string& key) {
  std::lock_guard lock(cancelledLock);
  if (!fileData_) fileData_.emplace();
  // A data part holds its bytes, so they are appended as they are when the body is built.
  fileData_->push_back(FilePart{key, fileName, contentType.value_or(kDefaultContentType), data});
}

void ASIFormDataRequest::setDataForKey(const Data& data, const std::string& key) {
  setDataWithFileNameAndContentTypeForKey(data, kDefaultDataFileName, std::nullopt, key);
}

void ASIFormDataRequest::setDataWithFileNameAndContentTypeForKey(
    const Data& data, const std::string& fileName, const std::optional<std::string>& contentType,
    const std::string& key) {
  std::lock_guard lock(cancelledLock);
  // Like the file form, this drops file and data parts with the key before adding.
  removeEntriesWithKey(fileData_, key);
  addDataWithFileNameAndContentTypeForKey(data, fileName, contentType, key);
}

// ---------------------------------------------------------------------------------------------
// Building the body

void ASIFormDataRequest::buildPostBody() {
  std::lock_guard lock(cancelledLock);
  // Once the base reports the body built, a second call does nothing, so entries added later are
  // not sent.
  if (haveBuiltPostBody()) return;
  // With neither list, no form body is built and the base keeps whatever raw body it was given.
  if (postData_ || fileData_) {
    // Set before building, and only when a part exists; a form of values alone leaves the flag as
    // it was.
    if (fileData_ && !fileData_->empty()) shouldStreamPostDataFromDisk = true;
    // Only the url-encoded value is checked; any other value of postFormat_ builds multipart.
    if (postFormat_ == kURLEncodedPostFormat) {
      buildURLEncodedPostBody();
    } else {
      buildMultipartFormDataPostBody();
    }
  }
  // Runs after the form body exists so the base finishes the whole body, Content-Length included.
  ASIHTTPRequest::buildPostBody();
}

void ASIFormDataRequest::buildURLEncodedPostBody() {
  std::lock_guard lock(cancelledLock);
  if (fileData_ && !fileData_->empty()) {
    // Parts cannot be url-encoded: the format switches to multipart for good, and postFormat()
    // reports that afterwards.
    postFormat_ = kMultipartFormDataPostFormat;
    buildMultipartFormDataPostBody();
    return;
  }
  // The header is set even when postData_ is absent; the body then stays empty.
  addRequestHeader("Content-Type", "application/x-www-form-urlencoded" + charsetParameter());
  if (!postData_) return;
  const std::size_t count = postData_->size();
  for (std::size_t i = 0; i < count; ++i) {
    const PostValue& entry = (*postData_)[i];
    // Example: values {a, 1} and {b, x y} give a=1&b=x%20y; "&" goes only between entries, never
    // after the last.
    appendPostString(encodeURL(entry.key) + "=" + encodeURL(entry.value) +
                     (i + 1 < count ? "&" : ""));
  }
}

void ASIFormDataRequest::buildMultipartFormDataPostBody() {
  std::lock_guard lock(cancelledLock);
  const std::string boundary = kBoundaryPrefix + NSUUID().UUIDString();
  addRequestHeader("Content-Type",
                   "multipart/form-data" + charsetParameter() + "; boundary=" + boundary);
  // The separator opens with CRLF because each part's content ends without one; the opening
  // boundary needs none.
  const std::string separator = "\r\n--" + boundary + "\r\n";
  const std::size_t valueCount = postData_ ? postData_->size() : 0;
  const std::size_t partCount = fileData_ ? fileData_->size() : 0;

  appendPostString("--" + boundary + "\r\n");
  for (std::size_t i = 0; i < valueCount; ++i) {
    const PostValue& entry = (*postData_)[i];
    appendPostString("Content-Disposition: form-data; name=\"" + quotedParameterText(entry.key) +
                     "\"\r\n\r\n");
    appendPostString(entry.value);
    // A separator follows a value only when another value or any part comes after it, so the
    // closing boundary follows the last entry directly.
    if (i + 1 < valueCount || partCount > 0) appendPostString(separator);
  }
  for (std::size_t i = 0; i < partCount; ++i) {
    const FilePart& part = (*fileData_)[i];
    appendPostString("Content-Disposition: form-data; name=\"" + quotedParameterText(part.key) +
                     "\"; filename=\"" + quotedParameterText(part.fileName) + "\"\r\n");
    appendPostString("Content-Type: " + part.contentType + "\r\n\r\n");
    if (const Data* bytes = std::get_if<Data>(&part.data)) {
      appendPostData(*bytes);
    } else {
      // A file part copies the file at its path now, while the body is built, not when it was
      // added.
      appendPostDataFromFile(std::get<std::string>(part.data));
    }
    if (i + 1 < partCount) appendPostString(separator);
  }
  // The closing delimiter is the boundary followed by "--".
  appendPostString("\r\n--" + boundary + "--\r\n");
}

void ASIFormDataRequest::appendPostString(const std::string& text) {
  std::optional<Data> bytes = DataUsingEncoding(text, stringEncoding());
  if (bytes) appendPostData(*bytes);
}

std::string ASIFormDataRequest::encodeURL(const std::string& text) const {
  // Encodes first, so the escapes are of the bytes in stringEncoding: in UTF-8, é is two bytes and
  // becomes %C3%A9.
  std::optional<Data> bytes = DataUsingEncoding(text, stringEncoding());
  if (!bytes) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes->size());
  for (std::uint8_t c : *bytes) {
    if (isUnreservedByte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low: byte 0x20 gives %20.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string ASIFormDataRequest::charsetParameter() const {
  // Maps the NSStringEncoding to a CF encoding, then to its IANA name; an encoding with no name
  // leaves the Content-Type with no charset.
  std::optional<std::string> name = CFStringConvertEncodingToIANACharSetName(
      CFStringConvertNSStringEncodingToEncoding(stringEncoding()));
  return name ? "; charset=" + *name : std::string();
}

// ---------------------------------------------------------------------------------------------
// Accessors

std::optional<std::vector<ASIFormDataRequest::PostValue>> ASIFormDataRequest::postData() const {
  std::lock_guard lock(cancelledLock);
  // Returns a copy taken under the lock, so the caller can read it while another thread builds the
  // body.
  return postData_;
}

std::optional<std::vector<ASIFormDataRequest::FilePart>> ASIFormDataRequest::fileData() const {
  std::lock_guard lock(cancelledLock);
  return fileData_;
}

std::int32_t ASIFormDataRequest::postFormat() const {
  std::lock_guard lock(cancelledLock);
  return postFormat_;
}

void ASIFormDataRequest::setPostFormat(std::int32_t format) {
  std::lock_guard lock(cancelledLock);
  // Takes effect only before buildPostBody has run.
  postFormat_ = format;
}

NSStringEncoding ASIFormDataRequest::stringEncoding() const {
  std::lock_guard lock(cancelledLock);
  return stringEncoding_;
}

void ASIFormDataRequest::setStringEncoding(NSStringEncoding encoding) {
  std::lock_guard lock(cancelledLock);
  // Applies only to text appended or encoded after this call; a body already built keeps its
  // encoding.
  stringEncoding_ = encoding;
}

}  // namespace lumra
