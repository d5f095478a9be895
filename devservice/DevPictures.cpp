#include "devservice/DevPictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {
namespace {

// The usual luminance DC code lengths (categories 0 to 11); the AC table has one symbol, the
// end of block, since every block is flat.
constexpr std::array<std::uint8_t, 16> kPictureDcCounts = {0, 1, 5, 1, 1, 1, 1, 1,
                                                           1, 0, 0, 0, 0, 0, 0, 0};
// Quantizer 8 for DC makes a quantized DC value equal to the block's level minus 128.
constexpr std::uint8_t kPictureDcQuant = 8;

struct PictureCode {
  std::uint16_t bits = 0;
  int length = 0;
};

// Writes the entropy-coded bytes into a buffer sized for the worst case up front, then trims it.
class PictureBitWriter {
 public:
  PictureBitWriter(Data& out, std::size_t maxBytes) : out_(out), start_(out.size()) {
    out_.resize(start_ + maxBytes);
    at_ = out_.data() + start_;
  }
  // Appends the low `length` bits of bits (at most 24), most significant first.
  void put(std::uint32_t bits, int length) {
    buffer_ = (buffer_ << length) | (bits & ((1u << length) - 1));
    count_ += length;
    while (count_ >= 8) {
      count_ -= 8;
      const auto byte = static_cast<std::uint8_t>(buffer_ >> count_);
      *at_++ = byte;
      if (byte == 0xFF) *at_++ = 0x00;
    }
  }
  // Pads the last byte with 1-bits, as the format asks, and trims the buffer.
  void finish() {
    if (count_) put((1u << (8 - count_)) - 1, 8 - count_);
    out_.resize(static_cast<std::size_t>(at_ - out_.data()));
  }

 private:
  Data& out_;
  std::size_t start_;
  std::uint8_t* at_;
  std::uint64_t buffer_ = 0;
  int count_ = 0;
};

void pictureSegment(Data& out, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
  const std::size_t length = body.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length & 0xFF)});
  out.insert(out.end(), body.begin(), body.end());
}

struct PictureColour {
  double r, g, b;
};

PictureColour pictureMix(PictureColour a, PictureColour b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The colour at (u, v) in [0, 1): a sky, a disc and a horizon band, by scene. The horizon's
// height and the ripple at the point come in, worked out once per column and row.
PictureColour pictureColourAt(int scene, double u, double v, double aspect, double horizon,
                              double ripple) {
  static const PictureColour kSkies[][2] = {
      {{70, 140, 230}, {200, 225, 250}},   // noon over water
      {{40, 30, 90}, {250, 140, 60}},      // dusk
      {{120, 180, 120}, {230, 240, 200}},  // forest light
      {{20, 20, 40}, {90, 90, 150}},       // night
  };
  static const PictureColour kGrounds[] = {{20, 90, 140}, {60, 30, 40}, {30, 80, 30}, {10, 10, 20}};
  PictureColour colour = v < horizon ? pictureMix(kSkies[scene][0], kSkies[scene][1], v / horizon)
                                     : pictureMix(kGrounds[scene], kSkies[scene][0], (1 - v) * 0.8);
  const double du = (u - 0.7) * aspect, dv = v - 0.3;
  const double disc = du * du + dv * dv;
  if (disc < 0.0144) colour = pictureMix(colour, {255, 240, 190}, 1.2 - std::sqrt(disc) / 0.12);
  return {colour.r + ripple, colour.g + ripple / 2, colour.b - ripple / 2};
}

}  // namespace

Data DevPictures::blockJPEG(std::size_t width, std::size_t height, int scene) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return {};
  Data out = {0xFF, 0xD8};
  pictureSegment(out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  std::vector<std::uint8_t> quant(65, 16);
  quant[0] = 0;
  quant[1] = kPictureDcQuant;
  pictureSegment(out, 0xDB, quant);
  // Three components, luminance sampled 2 x 2 against the colour planes (4:2:0), one table.
  pictureSegment(out, 0xC0,
                 {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                  static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 3, 1,
                  0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
  std::vector<std::uint8_t> tables = {0x00};
  tables.insert(tables.end(), kPictureDcCounts.begin(), kPictureDcCounts.end());
  for (std::uint8_t category = 0; category < 12; ++category) tables.push_back(category);
  tables.push_back(0x10);
  tables.insert(tables.end(), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  tables.push_back(0x00);
  pictureSegment(out, 0xC4, tables);
  pictureSegment(out, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});

  // Canonical codes of the DC table.
  std::array<PictureCode, 12> dcCodes;
  std::uint16_t code = 0;
  std::size_t symbol = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int n = 0; n < kPictureDcCounts[length - 1]; ++n) dcCodes[symbol++] = {code++, length};
    code = static_cast<std::uint16_t>(code << 1);
  }

  const std::size_t columns = (width + 15) / 16, rows = (height + 15) / 16;
  // A block takes at most 9 + 11 + 1 bits; stuffing at most doubles the bytes.
  PictureBitWriter writer(out, columns * rows * 6 * 6 + 16);
  int previous[3] = {0, 0, 0};
  auto block = [&](int component, double level) {
    const int value = std::clamp(static_cast<int>(std::lround(level)), 0, 255) - 128;
    const int diff = value - previous[component];
    previous[component] = value;
    int category = 0;
    for (int magnitude = std::abs(diff); magnitude; magnitude >>= 1) ++category;
    writer.put(dcCodes[category].bits, dcCodes[category].length);
    if (category) {
      const int bits = diff >= 0 ? diff : diff + (1 << category) - 1;
      writer.put(static_cast<std::uint32_t>(bits), category);
    }
    writer.put(0, 1);  // end of block
  };
  const double aspect = static_cast<double>(width) / static_cast<double>(height);
  // One colour per 16 x 16 square: its four luminance blocks repeat, which costs a bit or two.
  const int palette = ((scene % 4) + 4) % 4;
  std::vector<double> us(columns), horizons(columns), sinU(columns), cosU(columns);
  for (std::size_t mx = 0; mx < columns; ++mx) {
    us[mx] = (static_cast<double>(mx * 16) + 8) / static_cast<double>(width);
    horizons[mx] = 0.62 + 0.08 * std::sin(us[mx] * 6.0 + palette);
    sinU[mx] = std::sin(us[mx] * 40);
    cosU[mx] = std::cos(us[mx] * 40);
  }
  for (std::size_t my = 0; my < rows; ++my) {
    const double v = (static_cast<double>(my * 16) + 8) / static_cast<double>(height);
    const double sinV = std::sin(v * 25), cosV = std::cos(v * 25);
    for (std::size_t mx = 0; mx < columns; ++mx) {
      const double ripple = 12 * (sinU[mx] * cosV + cosU[mx] * sinV);
      const PictureColour c = pictureColourAt(palette, us[mx], v, aspect, horizons[mx], ripple);
      const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
      for (int i = 0; i < 4; ++i) block(0, y);
      block(1, 128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b);
      block(2, 128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b);
    }
  }
  writer.finish();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Data DevPictures::sharedBlockJPEG(std::size_t width, std::size_t height, int scene) {
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<std::map<std::tuple<std::size_t, std::size_t, int>, Data>> made;
  std::lock_guard lock(*mutex);
  auto [it, added] = made->try_emplace({width, height, scene});
  if (added) it->second = blockJPEG(width, height, scene);
  return it->second;
}

}  // namespace lumra
