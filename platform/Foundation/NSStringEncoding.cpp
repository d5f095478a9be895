/*
 * Maps between CoreFoundation encoding numbers, NSStringEncoding numbers and IANA charset names
 * through one table, kEncodings, and converts bytes to and from UTF-8 text. ASCII, UTF-8 and ISO
 * Latin 1 are converted by hand. Every other table entry goes through an ICU converter, opened by
 * name on each call and set to stop at the first unmappable input, so a lossy result is never
 * returned. NSStringEncoding numbers come in two forms: the table's native numbers, and for the
 * other encodings the CF number with kForeignFlag set, which infoForNS undoes.
 */
#include "platform/Foundation/NSStringEncoding.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// One row per supported encoding. Every lookup below scans the rows in order, so the first match
// wins.
struct EncodingInfo {
  CFStringEncoding cf;
  // The NSStringEncoding number when the encoding has one of its own, else 0.
  NSStringEncoding nativeNS;
  // ICU converter name; nullptr where the conversion is done here without ICU.
  const char* icuName;
  // The preferred IANA name first, then the registered aliases.
  std::array<const char*, 9> ianaNames;
};

constexpr EncodingInfo kEncodings[] = {
    {kCFStringEncodingASCII,
     NSASCIIStringEncoding,
     nullptr,
     {"us-ascii", "ansi_x3.4-1968", "iso-ir-6", "ansi_x3.4-1986", "iso_646.irv:1991", "iso646-us",
      "us", "ibm367", "cp367"}},
    {kCFStringEncodingUTF8, NSUTF8StringEncoding, nullptr, {"utf-8", "csutf8"}},
    {kCFStringEncodingISOLatin1,
     NSISOLatin1StringEncoding,
     nullptr,
     {"iso-8859-1", "iso_8859-1:1987", "iso-ir-100", "iso_8859-1", "latin1", "l1", "ibm819",
      "cp819", "csisolatin1"}},
    {kCFStringEncodingUnicode, NSUnicodeStringEncoding, "UTF-16", {"utf-16", "csutf16"}},
    {kCFStringEncodingWindowsLatin1,
     NSWindowsCP1252StringEncoding,
     "windows-1252",
     {"windows-1252", "cswindows1252"}},
    {kCFStringEncodingUTF16BE, 0, "UTF-16BE", {"utf-16be", "csutf16be"}},
    {kCFStringEncodingUTF16LE, 0, "UTF-16LE", {"utf-16le", "csutf16le"}},
    {kCFStringEncodingGBK_95, 0, "GBK", {"gbk", "cp936", "ms936", "windows-936", "csgbk"}},
    {kCFStringEncodingGB_18030_2000, 0, "GB18030", {"gb18030", "csgb18030"}},
    {kCFStringEncodingEUC_CN, 0, "GB2312", {"gb2312", "csgb2312", "euc-cn"}},
};

// Set on NSStringEncoding numbers that stand for a CF encoding with no native number.
constexpr NSStringEncoding kForeignFlag = 0x80000000u;

const EncodingInfo* infoForCF(CFStringEncoding cf) {
  for (const auto& e : kEncodings) {
    if (e.cf == cf) return &e;
  }
  return nullptr;
}

const EncodingInfo* infoForNS(NSStringEncoding ns) {
  if (ns == kCFStringEncodingInvalidId) return nullptr;
  for (const auto& e : kEncodings) {
    // Native rows compare their own number. The others match only their CF number with
    // kForeignFlag set, the form that CFStringConvertEncodingToNSStringEncoding produces.
    if (e.nativeNS != 0 ? e.nativeNS == ns : (e.cf | kForeignFlag) == ns) return &e;
  }
  return nullptr;
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first byte or character it cannot map, in both directions.
Converter openStrictConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  // The STOP callbacks turn an unmappable byte or character into a failure status, which
  // convertWhole reports as false instead of substituting a character.
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // If the first setter fails, ICU's convention leaves the second doing nothing, so one check
  // covers both.
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// Runs one whole-buffer ICU conversion, growing the output once when the first guess at its
// size was short.
template <typename Out, typename Convert>
bool convertWhole(Out& out, std::size_t guess, Convert convert) {
  out.resize(guess + 1);
  UErrorCode status = U_ZERO_ERROR;
  // On overflow ICU still returns the full length it needs, and the second attempt sizes the
  // buffer from it.
  int32_t n = convert(out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n) + 1);
    status = U_ZERO_ERROR;
    n = convert(out.data(), static_cast<int32_t>(out.size()), &status);
  }
  if (U_FAILURE(status)) return false;
  // Trims the spare room so out holds exactly the n units produced.
  out.resize(static_cast<std::size_t>(n));
  return true;
}

// Keeps the size estimates inside int32_t. 0x7FFFFFFF / 4 is 536870911; three times that plus one
// is 1610612734, still below 2147483647.
constexpr std::size_t kMaxICUBuffer = 0x7FFFFFFF / 4;

// Bytes in the encoding ICU knows by name to UTF-8; nothing at the first byte it cannot map.
std::optional<std::string> decodeWithICU(const char* name, std::string_view in) {
  if (in.size() > kMaxICUBuffer) return std::nullopt;
  Converter cnv = openStrictConverter(name);
  if (!cnv) return std::nullopt;
  // The converter is opened before this check, so an unknown name fails even for empty input.
  if (in.empty()) return std::string();
  std::string out;
  // The usual encodings yield at most three UTF-8 bytes per input byte; the output grows once
  // for the others.
  const bool ok = convertWhole(out, in.size() * 3, [&](char* dst, int32_t cap, UErrorCode* st) {
    // ucnv_toAlgorithmic decodes from cnv's encoding straight to UTF-8, without a UTF-16 buffer in
    // between.
    return ucnv_toAlgorithmic(UCNV_UTF8, cnv.get(), dst, cap, in.data(),
                              static_cast<int32_t>(in.size()), st);
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

NSStringEncoding CFStringConvertEncodingToNSStringEncoding(CFStringEncoding encoding) {
  if (encoding == kCFStringEncodingInvalidId) return kCFStringEncodingInvalidId;
  // Encodings with a native number answer it. All others, listed or not, get the CF number with
  // kForeignFlag set, so any CF value converts.
  if (const EncodingInfo* e = infoForCF(encoding); e && e->nativeNS != 0) return e->nativeNS;
  return encoding | kForeignFlag;
}

CFStringEncoding CFStringConvertNSStringEncodingToEncoding(NSStringEncoding encoding) {
  // Numbers that match no row, flagged ones included, give the invalid id.
  if (const EncodingInfo* e = infoForNS(encoding)) return e->cf;
  return kCFStringEncodingInvalidId;
}

CFStringEncoding CFStringConvertIANACharSetNameToEncoding(std::string_view name) {
  for (const auto& e : kEncodings) {
    for (const char* alias : e.ianaNames) {
      // Names compare without regard to ASCII case, in table order.
      if (alias && ASCIIEqualsIgnoringCase(name, alias)) return e.cf;
    }
  }
  return kCFStringEncodingInvalidId;
}

std::optional<std::string> CFStringConvertEncodingToIANACharSetName(CFStringEncoding encoding) {
  // The preferred name is always the first slot.
  if (const EncodingInfo* e = infoForCF(encoding)) return std::string(e->ianaNames[0]);
  return std::nullopt;
}

std::optional<std::string> StringWithBytes(const void* bytes, std::size_t length,
                                           NSStringEncoding encoding) {
  const EncodingInfo* e = infoForNS(encoding);
  if (!e) return std::nullopt;
  // A null pointer reads as no bytes, so it gives an empty string.
  std::string_view in(static_cast<const char*>(bytes), bytes ? length : 0);
  // Empty input succeeds for every encoding in the table.
  if (in.empty()) return std::string();
  switch (e->cf) {
    case kCFStringEncodingUTF8:
      if (!IsValidUTF8(in)) return std::nullopt;
      return std::string(in);
    case kCFStringEncodingASCII:
      for (char c : in) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      }
      return std::string(in);
    case kCFStringEncodingISOLatin1: {
      std::string out;
      out.reserve(in.size());
      // Each Latin 1 byte equals its code point, so 0xE9 becomes 0xC3 0xA9, and no input can fail.
      for (char c : in) AppendUTF8(out, static_cast<unsigned char>(c));
      return out;
    }
    default:
      break;
  }
  // The rows without an ICU name are exactly the three handled above, so e->icuName is set here.
  return decodeWithICU(e->icuName, in);
}

std::optional<std::string> StringWithBytesInCharset(const void* bytes, std::size_t length,
                                                    std::string_view charset) {
  // A name found in the table takes the same path as a known encoding, hand conversions included.
  if (CFStringEncoding cf = CFStringConvertIANACharSetNameToEncoding(charset);
      cf != kCFStringEncodingInvalidId) {
    return StringWithBytes(bytes, length, CFStringConvertEncodingToNSStringEncoding(cf));
  }
  // ICU takes options after a comma and opens its default converter for an empty name: only a
  // plain name is passed on.
  if (charset.empty() || charset.size() > 64 ||
      charset.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                "-_.:+") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view in(static_cast<const char*>(bytes), bytes ? length : 0);
  // The copy gives ICU a null-terminated name.
  return decodeWithICU(std::string(charset).c_str(), in);
}

std::optional<std::string> StringWithData(const Data& data, NSStringEncoding encoding) {
  return StringWithBytes(data.data(), data.size(), encoding);
}

std::optional<Data> DataUsingEncoding(std::string_view text, NSStringEncoding encoding) {
  const EncodingInfo* e = infoForNS(encoding);
  // Text is validated once here, and the loop below relies on it.
  if (!e || !IsValidUTF8(text)) return std::nullopt;
  if (text.empty()) return Data();
  switch (e->cf) {
    case kCFStringEncodingUTF8:
      return DataFromString(text);
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1: {
      // ASCII allows code points below 0x80 and Latin 1 below 0x100; one higher code point fails
      // the whole conversion.
      const char32_t limit = e->cf == kCFStringEncodingASCII ? 0x80 : 0x100;
      Data out;
      out.reserve(text.size());
      std::size_t i = 0;
      while (i < text.size()) {
        // This cannot be nullopt, since text passed IsValidUTF8 above.
        const char32_t cp = *DecodeUTF8(text, i);
        if (cp >= limit) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(cp));
      }
      return out;
    }
    default:
      break;
  }
  // The same limit as for decoding keeps text.size() * 2 + 4, at most 1073741826, inside int32_t.
  if (text.size() > kMaxICUBuffer) return std::nullopt;
  Converter cnv = openStrictConverter(e->icuName);
  if (!cnv) return std::nullopt;
  Data out;
  // UTF-16 and GB 18030 can double the size of ASCII or Latin text; a byte-order mark adds 2.
  const bool ok =
      convertWhole(out, text.size() * 2 + 4, [&](std::uint8_t* dst, int32_t cap, UErrorCode* st) {
        return ucnv_fromAlgorithmic(cnv.get(), UCNV_UTF8, reinterpret_cast<char*>(dst), cap,
                                    text.data(), static_cast<int32_t>(text.size()), st);
      });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace lumra
