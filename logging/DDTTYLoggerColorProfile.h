#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/UIColor.h"

namespace lumra {

// What the terminal understands, read from the environment: ANSI colours (16 or 256) when TERM
// mentions "color", or, without TERM, the console's own "fg r,g,b;" escapes when XcodeColors is
// "YES".
struct DDTTYTerminal {
  // One colour the terminal can show: its foreground and background codes (after ESC "[") and
  // its RGB value.
  struct Color {
    std::string fgCode;
    std::string bgCode;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
  };

  bool isaColorTTY = false;
  bool isaColor256TTY = false;
  bool isaXcodeColorTTY = false;
  // The 16 basic colours, or palette entries 16 to 255 on a 256-colour terminal; empty without
  // colours.
  std::vector<Color> colors;

  // `term` and `xcodeColors` are the environment's values, null when unset.
  static DDTTYTerminal fromEnvironment(const char* term, const char* xcodeColors);
  // The index of the table colour nearest to the components (0...1, Euclidean distance; a tie
  // keeps the earlier entry); 0 for an empty table.
  std::size_t codeIndexForColor(double red, double green, double blue) const;
};

// The escape codes that colour a line: chosen for a flag mask and a context, or for a tag.
class DDTTYLoggerColorProfile {
 public:
  // A missing colour writes no code; the reset code is written on any colour-capable terminal.
  DDTTYLoggerColorProfile(const std::optional<UIColor>& foregroundColor,
                          const std::optional<UIColor>& backgroundColor, int flag, int context,
                          const DDTTYTerminal& terminal);

  int mask;
  int context;
  // The given colours' components x 255 (truncated); 0 for a missing colour.
  std::uint8_t fg_r = 0, fg_g = 0, fg_b = 0;
  std::uint8_t bg_r = 0, bg_g = 0, bg_b = 0;
  // The nearest table colours and their raw codes, on a colour terminal.
  std::uint32_t fgCodeIndex = 0;
  std::uint32_t bgCodeIndex = 0;
  std::string fgCodeRaw;
  std::string bgCodeRaw;
  // What is written around a line: at most 23 bytes each.
  std::string fgCode;
  std::string bgCode;
  std::string resetCode;

  // "<DDTTYLoggerColorProfile: 0x... mask:%i ctxt:%i fg:%u,%u,%u bg:%u,%u,%u fgCode:%@
  // bgCode:%@>"
  std::string description() const;
};

}  // namespace lumra
