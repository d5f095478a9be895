/*
 * Resamples in two separable passes with 14-bit fixed-point weights. makeAxis lists, for each
 * destination column or row, the source taps it reads: a box average when the source is at least
 * twice the drawn length, two-tap linear interpolation otherwise. addTaps makes the weights sum to
 * exactly one. resample filters the needed source rows horizontally into a ring of 16-bit rows,
 * then combines ring rows vertically into 8-bit output.
 */
#include "platform/CoreGraphics/CGImageResampler.h"

#include <algorithm>
#include <cmath>

namespace lumra {
namespace {

constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// For each destination pixel along one axis: the source pixels it reads and their fixed-point
// weights, which add up to exactly kWeightOne.
struct Axis {
  // first and count give each destination pixel's run of consecutive source pixels, and offset is
  // where its count weights start in the shared weights array.
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;
  std::vector<std::int32_t> weights;
};

// Normalises raw by its sum and rounds each weight to 14 bits. Three equal weights become 5461
// each, totalling 16383, and the missing 1 goes to the first of them (ties keep the first), giving
// 5462, 5461, 5461.
void addTaps(Axis& axis, std::size_t first, const std::vector<double>& raw) {
  double sum = 0;
  for (double w : raw) sum += w;
  axis.first.push_back(static_cast<std::uint32_t>(first));
  axis.count.push_back(static_cast<std::uint32_t>(raw.size()));
  axis.offset.push_back(static_cast<std::uint32_t>(axis.weights.size()));
  std::int32_t total = 0;
  std::size_t heaviest = axis.weights.size();
  for (double w : raw) {
    auto fixed = static_cast<std::int32_t>(std::lround(w / sum * kWeightOne));
    if (axis.weights.size() == heaviest || fixed > axis.weights[heaviest]) {
      heaviest = axis.weights.size();
    }
    axis.weights.push_back(fixed);
    total += fixed;
  }
  // Rounding leftovers go to the heaviest tap so that flat areas stay exactly flat.
  axis.weights[heaviest] += kWeightOne - total;
}

Axis makeAxis(std::size_t sourceLength, double origin, double drawLength, std::size_t first,
              std::size_t count) {
  Axis axis;
  // Source pixels per drawn pixel: 100 source pixels drawn over 25 give 4, and drawn over 200 give
  // 0.5.
  const double step = static_cast<double>(sourceLength) / drawLength;
  const double last = static_cast<double>(sourceLength) - 1;
  std::vector<double> raw;
  for (std::size_t j = first; j < first + count; ++j) {
    raw.clear();
    if (step >= 2) {
      // These are the edges of destination pixel j in source coordinates, clipped to the image.
      // With step 4 and origin 0, j = 2 spans 8 to 12, giving four taps of overlap 1, each
      // weighted 4096.
      const double u0 = std::clamp((static_cast<double>(j) - origin) * step, 0.0, last + 1);
      const double u1 = std::clamp((static_cast<double>(j) + 1 - origin) * step, 0.0, last + 1);
      auto k0 = static_cast<std::size_t>(std::floor(u0));
      auto k1 = static_cast<std::size_t>(std::ceil(u1));
      k1 = std::max(std::min(k1, sourceLength), k0 + 1);
      if (k0 >= sourceLength) k0 = sourceLength - 1;
      for (std::size_t k = k0; k < k1; ++k) {
        const double overlap = std::min(u1, k + 1.0) - std::max(u0, static_cast<double>(k));
        raw.push_back(std::max(overlap, 0.0));
      }
      // When clipping collapses the span to nothing, the remaining taps share equally instead of
      // summing to zero.
      if (u1 <= u0) raw.assign(k1 - k0, 1.0);
      addTaps(axis, k0, raw);
    } else {
      // Aligns pixel centres. With step 0.5 and origin 0, j = 1 maps to 0.25, so source pixels 0
      // and 1 weigh 0.75 and 0.25 (12288 and 4096). A centre clamped to an edge gives a single
      // tap.
      const double centre =
          std::clamp((static_cast<double>(j) + 0.5 - origin) * step - 0.5, 0.0, last);
      const auto k = static_cast<std::size_t>(std::floor(centre));
      const double fraction = centre - static_cast<double>(k);
      if (k + 1 < sourceLength && fraction > 0) {
        raw = {1 - fraction, fraction};
      } else {
        raw = {1.0};
      }
      addTaps(axis, k, raw);
    }
  }
  return axis;
}

}  // namespace

std::vector<std::uint8_t> CGImageResampler::resample(const CGImage& image, const Target& target) {
  // When either count is zero the product is zero, so the early return yields an empty buffer.
  std::vector<std::uint8_t> out(target.columns * target.rows * 4);
  if (target.columns == 0 || target.rows == 0) return out;
  const Axis xs =
      makeAxis(image.width(), target.originX, target.drawWidth, target.firstX, target.columns);
  const Axis ys =
      makeAxis(image.height(), target.originY, target.drawHeight, target.firstY, target.rows);

  // Horizontal pass, kept with 8 extra bits of precision, over only the source rows the vertical
  // taps read. The taps move down monotonically, so a ring of as many rows as the widest tap
  // holds every row an output row needs.
  const std::size_t rowLength = target.columns * 4;
  // The rows first to end - 1 of any output row are at most ringRows consecutive rows, so each
  // sits in its own slot sy % ringRows. Rows filtered later lie below first + ringRows, so they
  // never overwrite a row that is still needed.
  const std::size_t ringRows = *std::max_element(ys.count.begin(), ys.count.end());
  std::vector<std::uint16_t> ring(ringRows * rowLength);
  std::size_t nextRow = 0;
  const auto filterRow = [&](std::size_t sy) {
    const std::uint8_t* src = image.pixel(0, sy);
    std::uint16_t* dst = ring.data() + (sy % ringRows) * rowLength;
    for (std::size_t x = 0; x < target.columns; ++x) {
      const std::uint8_t* p = src + std::size_t{xs.first[x]} * 4;
      const std::int32_t* w = xs.weights.data() + xs.offset[x];
      std::int32_t r = 0, g = 0, b = 0, a = 0;
      for (std::uint32_t t = 0; t < xs.count[x]; ++t, p += 4) {
        r += w[t] * p[0];
        g += w[t] * p[1];
        b += w[t] * p[2];
        a += w[t] * p[3];
      }
      // Weights sum to 16384, so a sum is at most 255 * 16384. Shifting by 6 keeps 8 fractional
      // bits, at most 65280, which fits uint16.
      constexpr int shift = kWeightBits - 8;
      constexpr std::int32_t half = 1 << (shift - 1);
      dst[x * 4 + 0] = static_cast<std::uint16_t>((r + half) >> shift);
      dst[x * 4 + 1] = static_cast<std::uint16_t>((g + half) >> shift);
      dst[x * 4 + 2] = static_cast<std::uint16_t>((b + half) >> shift);
      dst[x * 4 + 3] = static_cast<std::uint16_t>((a + half) >> shift);
    }
  };

  // Vertical pass: each output row is a weighted sum of whole filtered rows.
  std::vector<std::int32_t> sums(rowLength);
  // Vertical sums stay within 16384 * 65280, about 1.07e9, which fits int32. The shift of 22
  // removes both scales together.
  constexpr int shift = kWeightBits + 8;
  constexpr std::int32_t half = 1 << (shift - 1);
  for (std::size_t y = 0; y < target.rows; ++y) {
    const std::size_t first = ys.first[y];
    const std::size_t end = first + ys.count[y];
    // Rows filtered for earlier output rows are not filtered again, and rows that no tap reads are
    // skipped.
    nextRow = std::max(nextRow, first);
    for (; nextRow < end; ++nextRow) filterRow(nextRow);
    std::fill(sums.begin(), sums.end(), 0);
    const std::int32_t* w = ys.weights.data() + ys.offset[y];
    for (std::size_t sy = first; sy < end; ++sy) {
      const std::uint16_t* row = ring.data() + (sy % ringRows) * rowLength;
      const std::int32_t weight = w[sy - first];
      for (std::size_t i = 0; i < rowLength; ++i) sums[i] += weight * row[i];
    }
    std::uint8_t* dst = out.data() + y * rowLength;
    for (std::size_t i = 0; i < rowLength; ++i) {
      dst[i] = static_cast<std::uint8_t>(std::min((sums[i] + half) >> shift, 255));
    }
  }
  return out;
}

}  // namespace lumra
