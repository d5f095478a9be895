/*
 * Converts a contact's fields to and from vCard 2.1 text held in vcardString. to_vcardString
 * appends one CRLF-ended line per filled field, escaping values with percentEscapesString and
 * turning address book labels into parameter words or ";LABEL=" plus the escaped label.
 * pasrseVCardString splits vcardString into rows, separates each row's tag, parameters and values,
 * unescapes them with percentUnescape (honouring a CHARSET= parameter), and maps parameters back
 * to labels in the same arrays the writer reads. A photo goes out as base64 on the line after
 * "PHOTO;ENCODING=BASE64:" and is gathered from colon-less rows. Both methods add to existing
 * state: the writer appends to vcardString and the parser appends to the arrays, overwriting only
 * single fields.
 */
#include "settings/Person.h"

#include <array>
#include <initializer_list>

#include "foundation/Base64.h"
#include "platform/AddressBook/ABAddressBook.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSStringEncoding.h"

namespace lumra {

namespace {

// Splits at every occurrence of the separator; the empty text gives one empty part.
std::vector<std::string_view> personSplit(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    // Example: "a;;b" split at ";" gives "a", "", "b"; a trailing separator leaves a trailing
    // empty part.
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// Exact, case-sensitive comparison, unlike the prefix test used for CHARSET= and X-COUNTRYCODE=.
bool personContains(const std::vector<std::string_view>& parameters, std::string_view word) {
  for (std::string_view p : parameters) {
    if (p == word) return true;
  }
  return false;
}

// Birthdays and dates are calendar days: Gregorian (the POSIX locale's) in the device's zone.
std::string personFormatDate(Date date) {
  NSDateFormatter formatter;
  formatter.setLocale("en_US_POSIX");
  formatter.setDateFormat("yyyy-MM-dd");
  return formatter.stringFromDate(date);
}

std::optional<Date> personParseDate(std::string_view text) {
  NSDateFormatter formatter;
  formatter.setLocale("en_US_POSIX");
  // A single "y" accepts a year of any digit count; text that does not match gives no date, and
  // callers then keep or skip the field.
  formatter.setDateFormat("y-MM-dd");
  return formatter.dateFromString(text);
}

// Null when the value holds no string; every caller skips such an entry.
const std::string* personText(const Value& value) { return value.string(); }

struct PersonLabelWord {
  const char* stored;
  const char* written;
};

// Pairs each built-in phone label with its parameter word(s). The fax words carry two parameters,
// so "FAX;HOME" reads back through the FAX flag plus HOME as the home fax label.
constexpr std::array<PersonLabelWord, 10> kPersonPhoneWords{{
    {kABPersonPhoneMobileLabel, "MOBILE"},
    {kABPersonPhoneIPhoneLabel, "IPHONE"},
    {kABHomeLabel, "HOME"},
    {kABWorkLabel, "WORK"},
    {kABPersonPhoneMainLabel, "MAIN"},
    {kABPersonPhoneHomeFAXLabel, "FAX;HOME"},
    {kABPersonPhoneWorkFAXLabel, "FAX;WORK"},
    {kABPersonPhoneOtherFAXLabel, "FAX;OTHER"},
    {kABPersonPhonePagerLabel, "PAGER"},
    {kABOtherLabel, "OTHER"},
}};

// ";" + the word for a built-in label, else ";LABEL=" + the escaped label.
std::string personLabelPart(const std::string& label,
                            std::initializer_list<PersonLabelWord> words) {
  // The first matching word wins; each field passes its own list of built-in labels.
  for (const auto& word : words) {
    if (label == word.stored) return std::string(";") + word.written;
  }
  return ";LABEL=" + Person::percentEscapesString(label);
}

// Written verbatim, and matched case-insensitively by personHasPrefix when parsing.
constexpr std::string_view kPersonCountryCodeParameter = "X-COUNTRYCODE=";

// Parameter names are compared without regard to ASCII case, as in every vCard.
bool personHasPrefix(std::string_view part, std::string_view prefix) {
  // Only the part is folded to upper case, so the prefix must already be upper case;
  // "charset=UTF-8" matches "CHARSET=".
  if (part.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = part[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// ";X-COUNTRYCODE=" + the escaped code when the address has one.
std::string personCountryCodePart(const Value::Dictionary& address) {
  const std::string* code = address[kABPersonAddressCountryCodeKey].string();
  // An empty code writes no parameter at all.
  if (!code || code->empty()) return {};
  return ";" + std::string(kPersonCountryCodeParameter) + Person::percentEscapesString(*code);
}

}  // namespace

// Escapes the characters that would break a row (';', ':' and line breaks) and '%' itself. In
// street mode a newline becomes '&' and a literal '&' becomes "%26", so multi-line streets fit in
// one component: "1 Main\nApt 2&3" gives "1 Main&Apt 2%263"; elsewhere '&' stays as is.
std::string Person::percentEscapesString(std::string_view text, bool street) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case ';':
        out += "%3B";
        break;
      case ':':
        out += "%3A";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += street ? "&" : "%0A";
        break;
      case '&':
        out += street ? "%26" : "&";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> Person::percentUnescape(std::string_view text,
                                                   std::string_view charset) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // A '%' needs two hex digits after it; a lone or malformed escape makes the whole text
    // nullopt, which callers treat as a missing value.
    const int high = i + 2 < text.size() ? hex(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    // Each "%XX" becomes one raw byte, so "%3B" gives ';' and multi-byte characters are rebuilt
    // from consecutive escapes before decoding.
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!charset.empty()) {
    // A named charset is tried first; if conversion fails the text falls through to the
    // UTF-8/Latin-1 reading below.
    if (auto decoded = StringWithBytesInCharset(bytes.data(), bytes.size(), charset)) {
      return decoded;
    }
  }
  // Valid UTF-8 stays as it is; only a byte that is no part of it is read as Latin-1.
  std::string decoded;
  decoded.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    // DecodeUTF8 is expected to move i past an accepted sequence, whose bytes are copied
    // unchanged; otherwise one byte becomes the character of the same value, e.g. byte 0xE9 gives
    // "é".
    if (DecodeUTF8(bytes, i)) {
      decoded.append(bytes, start, i - start);
    } else {
      AppendUTF8(decoded, static_cast<unsigned char>(bytes[i++]));
    }
  }
  return decoded;
}

std::optional<std::string> Person::composeUserDefinedLabel(std::string_view part,
                                                           std::string_view charset) {
  // Anything up to and including the first "LABEL=" is dropped: "LABEL=Gym" gives "Gym", and a
  // part without it is unescaped whole.
  std::size_t at = part.find("LABEL=");
  if (at != std::string_view::npos) part = part.substr(at + 6);
  return percentUnescape(part, charset);
}

void Person::to_vcardString() {
  // Lines are appended, so vcardString must be empty beforehand for a single card.
  std::string& out = vcardString;
  auto line = [&out](std::string text) {
    out += text;
    out += "\r\n";
  };
  auto esc = [](const std::string& text) { return percentEscapesString(text); };
  line("BEGIN:VCARD");
  line("VERSION:2.1");

  // The eight name components are written in this fixed order, and the parser assigns them back by
  // the same positions.
  const std::array<const std::optional<std::string>*, 8> names{
      &firstName, &lastName,          &middleName,       &prefix,
      &suffix,    &firstNamePhonetic, &lastNamePhonetic, &middleNamePhonetic};
  bool anyName = false;
  for (const auto* name : names) anyName = anyName || name->has_value();
  // N is written only if some name is set; absent names leave empty slots, so only lastName "Li"
  // gives "N:;Li;;;;;;".
  if (anyName) {
    std::string n = "N:";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) n += ";";
      if (*names[i]) n += esc(**names[i]);
    }
    line(n);
  }
  if (nickname) line("X-NICKNAME:" + esc(*nickname));
  // A department alone writes "ORG:;Dept", which the parser reads as two values.
  if (organization || department) {
    std::string org = "ORG:";
    if (organization) org += esc(*organization);
    if (department) org += ";" + esc(*department);
    line(org);
  }
  if (jobTitle) line("TITLE:" + esc(*jobTitle));
  for (const auto& [label, value] : emailArr) {
    const std::string* address = personText(value);
    if (!address) continue;
    // Email labels are compared with the plain words, not the address book constants; any other
    // label goes out as ";LABEL=".
    std::string part = (label == "HOME" || label == "WORK" || label == "OTHER")
                           ? ";" + label
                           : ";LABEL=" + esc(label);
    line("EMAIL;INTERNET" + part + ":" + esc(*address));
  }
  if (birthday) {
    std::string day = personFormatDate(*birthday);
    // A birthday that formats to empty text writes no BDAY line.
    if (!day.empty()) line("BDAY:" + day);
  }
  if (note) line("NOTE:" + esc(*note));
  for (const auto& [label, value] : phonesArr) {
    const std::string* number = personText(value);
    if (!number) continue;
    std::string part;
    // No break, so the last matching entry would win; a label outside the table falls back to
    // ";LABEL=" below.
    for (const auto& word : kPersonPhoneWords) {
      if (label == word.stored) part = std::string(";") + word.written;
    }
    if (part.empty()) part = ";LABEL=" + esc(label);
    line("TEL" + part + ":" + esc(*number));
  }
  for (const auto& [label, value] : addrsArr) {
    const Value::Dictionary* address = value.dictionary();
    if (!address) continue;
    // Written as "ADR;HOME;X-COUNTRYCODE=us:;;street;city;state;zip;country": two empty leading
    // components then five, seven in all, which the parser requires exactly.
    std::string text =
        "ADR" +
        personLabelPart(
            label, {{kABHomeLabel, "HOME"}, {kABWorkLabel, "WORK"}, {kABOtherLabel, "OTHER"}}) +
        personCountryCodePart(*address) + ":;;";
    // An empty address still writes its seven (empty) components, so it reads back.
    if (const std::string* street = (*address)[kABPersonAddressStreetKey].string()) {
      // Street mode keeps newlines as '&', which the parser turns back into newlines.
      text += percentEscapesString(*street, true);
    }
    for (const char* key : {kABPersonAddressCityKey, kABPersonAddressStateKey,
                            kABPersonAddressZIPKey, kABPersonAddressCountryKey}) {
      text += ";";
      if (const std::string* component = (*address)[key].string()) text += esc(*component);
    }
    line(text);
  }
  for (const auto& [label, value] : datesArr) {
    const Date* date = value.date();
    if (!date) continue;
    std::string day = personFormatDate(*date);
    if (day.empty()) continue;
    line("DATE" +
         personLabelPart(label,
                         {{kABPersonAnniversaryLabel, "ANNIVERSARY"}, {kABOtherLabel, "OTHER"}}) +
         ":" + day);
  }
  for (const auto& [label, value] : instantMessageArr) {
    // The label is written raw as the parameter (no "LABEL="), and the service and user name fill
    // the two values.
    std::string text = "X-IM-NICK;" + esc(label) + ":";
    if (const std::string* service = value[kABPersonInstantMessageServiceKey].string()) {
      text += esc(*service);
    }
    if (const std::string* user = value[kABPersonInstantMessageUsernameKey].string()) {
      text += ";" + esc(*user);
    }
    line(text);
  }
  for (const auto& [label, value] : urlsArr) {
    const std::string* url = personText(value);
    if (!url) continue;
    line("URL" +
         personLabelPart(label, {{kABPersonHomePageLabel, "HOMEPAGE"},
                                 {kABHomeLabel, "HOME"},
                                 {kABWorkLabel, "WORK"},
                                 {kABOtherLabel, "OTHER"}}) +
         ":" + esc(*url));
  }
  for (const auto& [label, value] : relatedNames) {
    const std::string* name = personText(value);
    if (!name) continue;
    // The label is a bare parameter; the parser recognises the built-in relation labels by exact
    // match.
    line("RELATE;" + esc(label) + ":" + esc(*name));
  }
  for (const auto& [label, value] : profileArr) {
    // No label is written; the parser rebuilds it from the service value.
    std::string text = "PROFILE";
    if (const std::string* service = value[kABPersonSocialProfileServiceKey].string()) {
      text += ":" + esc(*service);
    }
    if (const std::string* user = value[kABPersonSocialProfileUsernameKey].string()) {
      text += ";" + esc(*user);
    }
    line(text);
  }
  if (image) {
    line("PHOTO;ENCODING=BASE64:");
    // Base64 text has no ':' so the parser sees this row as colon-less and gathers it as photo
    // data.
    line(Base64::base64EncodedString(*image));
  }
  line("END:VCARD");
}

void Person::pasrseVCardString() {
  // Once a PHOTO row is seen, every later non-empty colon-less row is added to the photo text.
  bool photoMode = false;
  std::string photoText;
  for (std::string_view row : personSplit(vcardString, "\r\n")) {
    std::vector<std::string_view> halves = personSplit(row, ":");
    // Rows without a colon are only kept as photo data; otherwise they are dropped.
    if (halves.size() < 2) {
      if (photoMode && !row.empty()) photoText += row;
      continue;
    }
    // The encoding and the country code are no labels: they are taken out of the parameters
    // before the label rules count them.
    std::vector<std::string_view> parts;
    std::string_view charset;
    std::optional<std::string_view> countryCode;
    for (std::string_view part : personSplit(halves[0], ";")) {
      // Requiring a non-empty parts keeps the tag itself out of these tests. Example:
      // "ADR;HOME;CHARSET=UTF-8" leaves parts {ADR, HOME} and charset "UTF-8".
      if (!parts.empty() && personHasPrefix(part, "CHARSET=")) {
        charset = part.substr(8);
      } else if (!parts.empty() && personHasPrefix(part, kPersonCountryCodeParameter)) {
        countryCode = part.substr(kPersonCountryCodeParameter.size());
      } else {
        parts.push_back(part);
      }
    }
    const std::vector<std::string_view> values = personSplit(halves[1], ";");
    // parameters excludes the tag, while freeLabel indexes parts including it, so freeLabel(1) is
    // the first parameter.
    const std::vector<std::string_view> parameters(parts.begin() + 1, parts.end());
    const std::string_view tag = parts[0];
    auto has = [&parameters](std::string_view word) { return personContains(parameters, word); };
    auto component = [&values, charset](std::size_t i) -> std::optional<std::string> {
      if (i >= values.size()) return std::nullopt;
      return percentUnescape(values[i], charset);
    };
    auto freeLabel = [&parts, charset](std::size_t i) -> std::optional<std::string> {
      if (i >= parts.size()) return std::nullopt;
      return composeUserDefinedLabel(parts[i], charset);
    };

    if (tag == "N") {
      // An N row with more than twelve values is ignored; fewer than eight values set only those
      // slots and leave the rest unchanged.
      if (values.size() > 12) continue;
      const std::array<std::optional<std::string>*, 8> names{
          &firstName, &lastName,          &middleName,       &prefix,
          &suffix,    &firstNamePhonetic, &lastNamePhonetic, &middleNamePhonetic};
      for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        *names[i] = component(i);
      }
    } else if (tag == "X-NICKNAME") {
      nickname = component(0);
    } else if (tag == "ORG") {
      // ORG rows with three or more values are ignored.
      if (values.size() == 1) {
        organization = component(0);
      } else if (values.size() == 2) {
        organization = component(0);
        department = component(1);
      }
    } else if (tag == "TITLE") {
      jobTitle = component(0);
    } else if (tag == "BDAY") {
      // The BDAY value is parsed without unescaping; an unparsable day keeps the previous
      // birthday.
      if (auto day = personParseDate(values[0])) birthday = day;
    } else if (tag == "NOTE") {
      note = component(0);
    } else if (tag == "EMAIL") {
      std::optional<std::string> address = component(0);
      std::optional<std::string> label;
      if (has("HOME")) {
        label = kABHomeLabel;
      } else if (has("WORK")) {
        label = kABWorkLabel;
      } else if (has("OTHER") || parts.size() < 3) {
        label = kABOtherLabel;
      } else {
        label = freeLabel(2);
      }
      if (address && label) emailArr.emplace_back(*label, Value(*address));
    } else if (tag == "ADR") {
      if (values.size() != 7) continue;
      Value::Dictionary address;
      std::string street(values[2]);
      // Turning '&' into newlines before unescaping means an escaped "%26" survives as a literal
      // '&': "1 Main&Apt 2%263" gives "1 Main\nApt 2&3".
      for (char& c : street) {
        if (c == '&') c = '\n';
      }
      const std::array<std::pair<const char*, std::optional<std::string>>, 5> fields{{
          {kABPersonAddressStreetKey, percentUnescape(street, charset)},
          {kABPersonAddressCityKey, component(3)},
          {kABPersonAddressStateKey, component(4)},
          {kABPersonAddressZIPKey, component(5)},
          {kABPersonAddressCountryKey, component(6)},
      }};
      for (const auto& [key, text] : fields) {
        // Empty or unescapable components are left out of the dictionary.
        if (text && !text->empty()) address.set(key, Value(*text));
      }
      if (countryCode) {
        std::optional<std::string> code = percentUnescape(*countryCode, charset);
        if (code && !code->empty()) address.set(kABPersonAddressCountryCodeKey, Value(*code));
      }
      std::optional<std::string> label;
      // WORK is tested before HOME, and the stored labels are the plain words, as the writer
      // expects.
      if (has("WORK")) {
        label = "WORK";
      } else if (has("HOME")) {
        label = "HOME";
      } else if (has("OTHER") || parts.size() < 2) {
        label = "OTHER";
      } else {
        label = freeLabel(1);
      }
      if (label) addrsArr.emplace_back(*label, Value(std::move(address)));
    } else if (tag == "TEL") {
      std::optional<std::string> number = component(0);
      if (!number) continue;
      // FAX only modifies HOME, WORK and OTHER. Order matters: "TEL;HOME;MOBILE" becomes mobile,
      // and a lone VOICE parameter becomes home.
      const bool fax = has("FAX");
      std::optional<std::string> label;
      if (has("MOBILE")) {
        label = kABPersonPhoneMobileLabel;
      } else if (has("IPHONE")) {
        label = kABPersonPhoneIPhoneLabel;
      } else if (has("HOME")) {
        label = fax ? kABPersonPhoneHomeFAXLabel : kABHomeLabel;
      } else if (has("WORK")) {
        label = fax ? kABPersonPhoneWorkFAXLabel : kABWorkLabel;
      } else if (has("MAIN")) {
        label = kABPersonPhoneMainLabel;
      } else if (has("CELL")) {
        label = kABPersonPhoneMobileLabel;
      } else if (has("PAGER")) {
        label = kABPersonPhonePagerLabel;
      } else if (has("HOMEFAX")) {
        label = kABPersonPhoneHomeFAXLabel;
      } else if (has("WORKFAX")) {
        label = kABPersonPhoneWorkFAXLabel;
      } else if (has("OTHERFAX")) {
        label = kABPersonPhoneOtherFAXLabel;
      } else if (has("OTHER")) {
        label = fax ? kABPersonPhoneOtherFAXLabel : kABOtherLabel;
      } else if (has("VOICE") && parts.size() == 2) {
        label = kABHomeLabel;
      } else if (parts.size() < 2) {
        label = kABOtherLabel;
      } else {
        label = freeLabel(1);
      }
      if (label) phonesArr.emplace_back(*label, Value(*number));
    } else if (tag == "DATE") {
      // Dates are parsed without unescaping; an unparsable one drops the entry.
      std::optional<Date> day = personParseDate(values[0]);
      if (!day) continue;
      std::optional<std::string> label;
      if (has("ANNIVERSARY")) {
        label = kABPersonAnniversaryLabel;
      } else if (has("OTHER") || parts.size() < 2) {
        label = kABOtherLabel;
      } else {
        label = freeLabel(1);
      }
      if (label) datesArr.emplace_back(*label, Value(*day));
    } else if (tag == "URL") {
      std::optional<std::string> url = component(0);
      if (!url) continue;
      std::optional<std::string> label;
      if (has("HOMEPAGE")) {
        label = kABPersonHomePageLabel;
      } else if (has("HOME")) {
        label = kABHomeLabel;
      } else if (has("WORK")) {
        label = kABWorkLabel;
      } else if (has("OTHER") || parts.size() < 2) {
        label = kABOtherLabel;
      } else {
        label = freeLabel(1);
      }
      if (label) urlsArr.emplace_back(*label, Value(*url));
    } else if (tag == "RELATE") {
      std::optional<std::string> name = component(0);
      if (!name) continue;
      std::optional<std::string> label;
      // The first built-in label in this list that appears as a parameter is kept.
      for (const char* builtIn :
           {"_$!<Mother>!$_", "_$!<Father>!$_", "_$!<Parent>!$_", "_$!<Brother>!$_",
            "_$!<Sister>!$_", "_$!<Child>!$_", "_$!<Friend>!$_", "_$!<Spouse>!$_",
            "_$!<Partner>!$_", "_$!<Assistant>!$_", "_$!<Manager>!$_"}) {
        if (!label && has(builtIn)) label = builtIn;
      }
      if (!label && (has(kABOtherLabel) || parts.size() < 2)) label = kABOtherLabel;
      if (!label) label = percentUnescape(parts[1], charset);
      if (label) relatedNames.emplace_back(*label, Value(*name));
    } else if (tag == "X-IM-NICK") {
      Value::Dictionary im;
      // With any other value count the entry is still added, with an empty dictionary.
      if (values.size() == 1 || values.size() == 2) {
        std::optional<std::string> service = component(0);
        if (service && !service->empty()) im.set(kABPersonInstantMessageServiceKey, *service);
        std::optional<std::string> user = component(1);
        if (user && !user->empty()) im.set(kABPersonInstantMessageUsernameKey, *user);
      }
      std::optional<std::string> label;
      if (has(kABHomeLabel)) {
        label = "HOME";
      } else if (has(kABWorkLabel)) {
        label = "WORK";
      } else if (has(kABOtherLabel) || parts.size() < 2) {
        label = "OTHER";
      } else {
        label = percentUnescape(parts[1], charset);
      }
      if (label) instantMessageArr.emplace_back(*label, Value(std::move(im)));
    } else if (tag == "PROFILE") {
      // A profile with no service value is skipped entirely.
      if (values.size() != 1 && values.size() != 2) continue;
      std::optional<std::string> service = component(0);
      if (!service || service->empty()) continue;
      Value::Dictionary profile;
      profile.set(kABPersonSocialProfileServiceKey, *service);
      std::optional<std::string> user = component(1);
      if (user && !user->empty()) profile.set(kABPersonSocialProfileUsernameKey, *user);
      std::string label = *service;
      bool found = false;
      // Words are tried in list order against every value, case-sensitively; with no match the
      // label is the service text itself.
      for (const char* word : {"twitter", "facebook", "flickr", "linkedIn", "myspace"}) {
        for (std::string_view v : values) {
          if (!found && v == word) {
            label = word;
            found = true;
          }
        }
      }
      profileArr.emplace_back(label, Value(std::move(profile)));
    } else if (tag == "PHOTO") {
      photoMode = true;
    }
  }
  // The photo is decoded once, after all its rows are gathered.
  if (photoMode) image = Base64::dataFromBase64String(photoText);
}

}  // namespace lumra
