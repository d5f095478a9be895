/*
 * Serves /form, which decodes the request body, chooses a parser from the Content-Type token and
 * echoes the fields back as JSON with base64 data. parseHeaderValue splits the request's
 * Content-Type and each part's Content-Disposition into a lowercased token and parameters.
 * parseMultipart reads the body part by part and refuses any deviation with a reason, which reject
 * sends as a 400 body. parseURLEncoded never fails. describe turns either result into the reply.
 */
#include "devservice/FormEndpoints.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevService.h"
#include "foundation/Base64.h"
#include "foundation/SBJsonWriter.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/Value.h"

namespace lumra {

namespace {

// This 64 MiB limit is handed to decodedBody; a nullopt result becomes a 400.
constexpr std::size_t kMaxFormBody = 64 * 1024 * 1024;

// Only spaces and tabs are removed; CR and LF stay part of the value.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A header value of the form "token; name=value; name="quoted value"". Quoted values end at
// the next quote, with no escapes, as form parsers read them.
struct HeaderValue {
  std::string token;
  std::vector<std::pair<std::string, std::string>> parameters;

  // With repeated names the first one wins.
  std::optional<std::string> parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// Only the token and parameter names are lowercased; values keep their case. For example,
// "form-data; name=\"a\"; filename=x.txt" gives token "form-data" with (name, a) and (filename,
// x.txt). The parse fails on a parameter without '=', an unclosed quote, text after a closing
// quote before the next ';', or an empty name. Empty text gives an empty token and no parameters.
std::optional<HeaderValue> parseHeaderValue(std::string_view text) {
  HeaderValue out;
  std::size_t semicolon = text.find(';');
  out.token = ASCIILowercase(trim(text.substr(0, semicolon)));
  std::size_t at = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t equals = text.find('=', at);
    if (equals == std::string_view::npos) return std::nullopt;
    std::string name = ASCIILowercase(trim(text.substr(at, equals - at)));
    at = equals + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      std::size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = std::string(text.substr(at + 1, close - at - 1));
      at = close + 1;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      // After a quoted value only whitespace may come before the next ';' or the end of the text.
      if (at < text.size() && text[at] != ';') return std::nullopt;
    } else {
      std::size_t end = std::min(text.find(';', at), text.size());
      value = std::string(trim(text.substr(at, end - at)));
      at = end;
    }
    if (name.empty()) return std::nullopt;
    out.parameters.emplace_back(std::move(name), std::move(value));
    // Steps past the separator. A trailing ';' leaves at equal to the size and ends the loop
    // without an error.
    if (at < text.size()) ++at;  // the ';'
  }
  return out;
}

// The view points into data's bytes without copying them, so it is only valid while data lives.
std::string_view view(const Data& data, std::size_t from, std::size_t to) {
  return {reinterpret_cast<const char*>(data.data()) + from, to - from};
}

// Replacing the whole response drops any headers set earlier, so the error is sent as plain status
// and text.
void reject(DevResponse& response, int status, const std::string& why) {
  response = DevResponse();
  response.setStatus(status);
  response.setBody(why + "\n");
}

// filename and contentType are written only when the part had them; data is always base64, so
// binary parts survive the JSON.
Value describe(const std::string& format, const std::vector<FormEndpoints::Field>& fields) {
  Value::Array list;
  for (const FormEndpoints::Field& field : fields) {
    Value::Dictionary entry;
    entry.set("name", field.name);
    if (field.fileName) entry.set("filename", *field.fileName);
    if (field.contentType) entry.set("contentType", *field.contentType);
    entry.set("data", Base64::base64EncodedString(field.data));
    list.push_back(Value(std::move(entry)));
  }
  Value::Dictionary out;
  out.set("format", format);
  out.set("fields", Value(std::move(list)));
  return Value(std::move(out));
}

}  // namespace

// The body must begin exactly with "--B\r\n", with no preamble, and end exactly with "--\r\n"
// after the last delimiter, with no epilogue. With boundary B, "--B\r\nContent-Disposition:
// form-data; name=\"a\"\r\n\r\nhi\r\n--B--\r\n" gives one field a with data "hi".
std::optional<std::vector<FormEndpoints::Field>> FormEndpoints::parseMultipart(
    const Data& body, std::string_view boundary, std::string* why) {
  auto fail = [why](std::string reason) -> std::optional<std::vector<Field>> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (boundary.empty()) return fail("no boundary");
  const std::string_view text = view(body, 0, body.size());
  const std::string opening = "--" + std::string(boundary) + "\r\n";
  const std::string delimiter = "\r\n--" + std::string(boundary);
  if (text.substr(0, opening.size()) != opening) return fail("the body does not open with --B");

  std::vector<Field> fields;
  std::size_t at = opening.size();
  for (;;) {
    const std::size_t headerEnd = text.find("\r\n\r\n", at);
    if (headerEnd == std::string_view::npos) return fail("a part header does not end");
    Field field;
    bool disposition = false;
    std::size_t line = at;
    // Only Content-Disposition and Content-Type are accepted; if either appears twice, the later
    // one wins.
    while (line < headerEnd) {
      std::size_t lineEnd = std::min(text.find("\r\n", line), headerEnd);
      std::string_view header = text.substr(line, lineEnd - line);
      std::size_t colon = header.find(':');
      if (colon == std::string_view::npos) return fail("a part header line has no colon");
      std::string name = ASCIILowercase(trim(header.substr(0, colon)));
      std::string_view value = trim(header.substr(colon + 1));
      if (name == "content-disposition") {
        std::optional<HeaderValue> parsed = parseHeaderValue(value);
        if (!parsed || parsed->token != "form-data") return fail("a part is not form-data");
        std::optional<std::string> partName = parsed->parameter("name");
        if (!partName) return fail("a part has no name");
        field.name = *partName;
        field.fileName = parsed->parameter("filename");
        // Any parameter besides name and filename fails the part.
        for (const auto& [key, unused] : parsed->parameters) {
          if (key != "name" && key != "filename") return fail("unknown disposition parameter");
        }
        disposition = true;
      } else if (name == "content-type") {
        field.contentType = std::string(value);
      } else {
        return fail("unexpected part header " + name);
      }
      line = lineEnd + 2;
    }
    if (!disposition) return fail("a part has no Content-Disposition");
    const std::size_t contentStart = headerEnd + 4;
    // The first "\r\n--B" after the headers ends the part, so the content is everything before it.
    const std::size_t contentEnd = text.find(delimiter, contentStart);
    if (contentEnd == std::string_view::npos) return fail("a part does not end with a delimiter");
    field.data.assign(body.begin() + static_cast<std::ptrdiff_t>(contentStart),
                      body.begin() + static_cast<std::ptrdiff_t>(contentEnd));
    fields.push_back(std::move(field));
    at = contentEnd + delimiter.size();
    // The rest of the body must be exactly "--\r\n" to finish; anything else has to be the "\r\n"
    // that opens the next part.
    if (text.substr(at) == "--\r\n") return fields;
    if (text.substr(at, 2) != "\r\n") return fail("a delimiter is followed by other bytes");
    at += 2;
  }
}

// Splits on '&' and then on the first '='. A pair without '=' gives a field with empty data, and
// an empty pair, as in "a&&b", gives a field with an empty name. The parse never fails.
std::vector<FormEndpoints::Field> FormEndpoints::parseURLEncoded(const Data& body) {
  std::vector<Field> fields;
  const std::string_view text = view(body, 0, body.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.find('&', at), text.size());
    std::string_view pair = text.substr(at, end - at);
    std::size_t equals = pair.find('=');
    Field field;
    field.name = DevPercentDecode(pair.substr(0, equals));
    if (equals != std::string_view::npos) {
      field.data = DataFromString(DevPercentDecode(pair.substr(equals + 1)));
    }
    fields.push_back(std::move(field));
    at = end + 1;
  }
  return fields;
}

// A missing Content-Type parses as an empty token and gets 415. A multipart type without a
// boundary gets 400 with "no boundary". If the reply cannot be written, the result is 500.
void FormEndpoints::registerHandlers(DevService& service) {
  service.handle("", "/form", [](const DevRequest& request, DevResponse& response) {
    std::optional<Data> body = request.decodedBody(kMaxFormBody);
    if (!body) return reject(response, 400, "the body cannot be decoded");
    std::optional<HeaderValue> type = parseHeaderValue(request.header("Content-Type").value_or(""));
    if (!type) return reject(response, 400, "malformed Content-Type");
    Value reply;
    if (type->token == "application/x-www-form-urlencoded") {
      reply = describe("urlencoded", parseURLEncoded(*body));
    } else if (type->token == "multipart/form-data") {
      std::string why;
      std::optional<std::vector<Field>> fields =
          parseMultipart(*body, type->parameter("boundary").value_or(""), &why);
      if (!fields) return reject(response, 400, why);
      reply = describe("multipart", *fields);
    } else {
      return reject(response, 415, "not a form");
    }
    std::optional<std::string> json = SBJsonWriter().stringWithObject(reply);
    if (!json) return reject(response, 500, "the reply cannot be written");
    response.setHeader("Content-Type", "application/json");
    response.setBody(*json);
  });
}

}  // namespace lumra
