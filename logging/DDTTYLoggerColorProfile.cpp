/*
 * Works out from TERM and XcodeColors which colour escape codes the terminal takes, and builds the
 * table of its colours with foreground code, background code and RGB value. A colour profile maps
 * each requested colour to the nearest table entry, or to an XcodeColors RGB code, and stores the
 * ready escape strings the logger writes around a line. fromEnvironment must run first, because
 * every profile reads the terminal it produced.
 */
#include "logging/DDTTYLoggerColorProfile.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace lumra {

namespace {

// Every escape sequence a profile stores is cut to this many characters.
constexpr std::size_t kMaxCodeLength = 23;

struct Rgb {
  std::uint8_t r, g, b;
};

// Entries 0 to 7 pair with codes 30 to 37 and 40 to 47; entries 8 to 15 reuse those codes with a
// "1;" prefix in fromEnvironment.
constexpr Rgb kBasicColors[16] = {
    {0, 0, 0},       {194, 54, 33},  {37, 188, 36},  {173, 173, 39},
    {73, 46, 225},   {211, 56, 211}, {51, 187, 200}, {203, 204, 205},
    {129, 131, 131}, {252, 57, 31},  {49, 231, 34},  {234, 236, 35},
    {88, 51, 255},   {249, 53, 248}, {20, 240, 240}, {233, 235, 235},
};

// Palette entries 16 to 255: the 6x6x6 colour cube, then 24 greys; the first three entries are
// the terminal's own renderings.
Rgb PaletteColor(int number) {
  if (number == 16) return {47, 49, 49};
  if (number == 17) return {60, 42, 144};
  if (number == 18) return {66, 44, 183};
  if (number < 232) {
    static constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    int index = number - 16;
    // The index splits into base-6 digits: 196 gives index 180, so levels 5, 0 and 0 give (255, 0,
    // 0).
    return {kLevels[index / 36], kLevels[(index / 6) % 6], kLevels[index % 6]};
  }
  // The greys run from 8 at 232 to 238 at 255, in steps of 10.
  auto grey = static_cast<std::uint8_t>(8 + 10 * (number - 232));
  return {grey, grey, grey};
}

// A case-insensitive substring search: "xterm-256color" contains both "color" and "256".
bool ContainsIgnoringCase(const char* text, const char* word) {
  std::size_t length = std::strlen(word);
  for (const char* p = text; *p; ++p) {
    if (::strncasecmp(p, word, length) == 0) return true;
  }
  return false;
}

std::uint8_t Byte(double component) {
  // The negated test also sends NaN to 0; values inside the range are truncated, so 0.5 gives 127.
  if (!(component > 0)) return 0;
  if (component >= 1) return 255;
  return static_cast<std::uint8_t>(component * 255);
}

std::string Cut(std::string code) {
  if (code.size() > kMaxCodeLength) code.resize(kMaxCodeLength);
  return code;
}

std::string XcodeCode(const char* kind, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  char text[64];
  // For a foreground of (214, 57, 30) this yields ESC "[fg214,57,30;".
  std::snprintf(text, sizeof text, "\033[%s%u,%u,%u;", kind, r, g, b);
  return Cut(text);
}

}  // namespace

DDTTYTerminal DDTTYTerminal::fromEnvironment(const char* term, const char* xcodeColors) {
  DDTTYTerminal terminal;
  // A set TERM decides alone: XcodeColors is consulted only when TERM is absent, and 256 colours
  // count only when "color" also appears.
  if (term) {
    if (ContainsIgnoringCase(term, "color")) {
      terminal.isaColorTTY = true;
      terminal.isaColor256TTY = ContainsIgnoringCase(term, "256");
    }
  } else if (xcodeColors && std::strcmp(xcodeColors, "YES") == 0) {
    terminal.isaXcodeColorTTY = true;
  }
  // The 256-colour table has the 240 entries 16 to 255; the basic table has 16 entries; other
  // terminals get none.
  if (terminal.isaColor256TTY) {
    for (int number = 16; number <= 255; ++number) {
      Rgb rgb = PaletteColor(number);
      terminal.colors.push_back({"38;5;" + std::to_string(number) + "m",
                                 "48;5;" + std::to_string(number) + "m", rgb.r, rgb.g, rgb.b});
    }
  } else if (terminal.isaColorTTY) {
    for (int i = 0; i < 16; ++i) {
      std::string bold = i < 8 ? "" : "1;";
      terminal.colors.push_back({bold + std::to_string(30 + i % 8) + "m",
                                 bold + std::to_string(40 + i % 8) + "m", kBasicColors[i].r,
                                 kBasicColors[i].g, kBasicColors[i].b});
    }
  }
  return terminal;
}

std::size_t DDTTYTerminal::codeIndexForColor(double red, double green, double blue) const {
  std::size_t best = 0;
  // The start exceeds any distance in the unit cube (at most the square root of 3), so the first
  // entry is always taken. Ties keep the earlier index, and an empty table returns 0.
  double bestDistance = 100.0;
  for (std::size_t i = 0; i < colors.size(); ++i) {
    double dr = colors[i].r / 255.0 - red;
    double dg = colors[i].g / 255.0 - green;
    double db = colors[i].b / 255.0 - blue;
    double distance = std::sqrt(dr * dr + dg * dg + db * db);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

DDTTYLoggerColorProfile::DDTTYLoggerColorProfile(const std::optional<UIColor>& foregroundColor,
                                                 const std::optional<UIColor>& backgroundColor,
                                                 int flag, int context,
                                                 const DDTTYTerminal& terminal)
    : mask(flag), context(context) {
  // The RGB bytes are kept whatever the terminal; only the codes depend on it.
  if (foregroundColor) {
    fg_r = Byte(foregroundColor->red);
    fg_g = Byte(foregroundColor->green);
    fg_b = Byte(foregroundColor->blue);
  }
  if (backgroundColor) {
    bg_r = Byte(backgroundColor->red);
    bg_g = Byte(backgroundColor->green);
    bg_b = Byte(backgroundColor->blue);
  }

  // A 256-colour terminal also has isaColorTTY set, so both table kinds come through here; the
  // codes stay empty when no table exists.
  if (terminal.isaColorTTY && !terminal.colors.empty()) {
    if (foregroundColor) {
      fgCodeIndex = static_cast<std::uint32_t>(terminal.codeIndexForColor(
          foregroundColor->red, foregroundColor->green, foregroundColor->blue));
      fgCodeRaw = terminal.colors[fgCodeIndex].fgCode;
      fgCode = Cut("\033[" + fgCodeRaw);
    }
    if (backgroundColor) {
      bgCodeIndex = static_cast<std::uint32_t>(terminal.codeIndexForColor(
          backgroundColor->red, backgroundColor->green, backgroundColor->blue));
      bgCodeRaw = terminal.colors[bgCodeIndex].bgCode;
      bgCode = Cut("\033[" + bgCodeRaw);
    }
    // The reset is set even when neither colour was given, so logMessage writes it after every
    // line that has a profile.
    resetCode = "\033[0m";
  } else if (terminal.isaXcodeColorTTY) {
    if (foregroundColor) fgCode = XcodeCode("fg", fg_r, fg_g, fg_b);
    if (backgroundColor) bgCode = XcodeCode("bg", bg_r, bg_g, bg_b);
    resetCode = "\033[;";
  }
}

std::string DDTTYLoggerColorProfile::description() const {
  char text[256];
  // The raw codes, without ESC, keep the text printable; snprintf truncates anything past 255
  // characters.
  std::snprintf(text, sizeof text,
                "<DDTTYLoggerColorProfile: %p mask:%i ctxt:%i fg:%u,%u,%u bg:%u,%u,%u fgCode:%s "
                "bgCode:%s>",
                static_cast<const void*>(this), mask, context, fg_r, fg_g, fg_b, bg_r, bg_g, bg_b,
                fgCodeRaw.c_str(), bgCodeRaw.c_str());
  return text;
}

}  // namespace lumra
