/*
 * Builds an in-memory QuickTime-style ISO media file that has one video track and no sample data.
 * ISOMediaMovie first works out the duration in units of 1/600 s. It then fills the byte bodies of
 * the movie header, track header and handler, and wraps each one in a size-and-type box with
 * movieBox, nesting them as moov{mvhd, trak{tkhd, mdia{hdlr}}} after an ftyp box. Every integer is
 * written big-endian, and the header offsets match those MPMoviePlayerController::probeISOMedia
 * reads back.
 */
#include "platform/MediaPlayer/ISOMediaMovie.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace lumra {
namespace {

constexpr std::uint32_t kMovieTimeScale = 600;

// Writes the low 32 bits of value, most significant byte first; any higher bits never reach the
// output.
void moviePut32(Data& out, std::uint64_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void moviePut16(Data& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void moviePutZeros(Data& out, std::size_t count) { out.insert(out.end(), count, 0); }

// The unity matrix of the movie and track headers (16.16 and 2.30 fixed point).
void moviePutMatrix(Data& out) {
  const std::uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (std::uint32_t cell : matrix) moviePut32(out, cell);
}

// Prefixes body with its total size (body plus the 8 header bytes) and the four characters of
// type; for example, the 25-byte handler body becomes a 33-byte hdlr box.
Data movieBox(const char* type, const Data& body) {
  Data box;
  moviePut32(box, body.size() + 8);
  box.insert(box.end(), type, type + 4);
  box.insert(box.end(), body.begin(), body.end());
  return box;
}

}  // namespace

Data ISOMediaMovie(double seconds, CGSize size) {
  // Duration in time-scale units, rounded to nearest with negatives clamped to 0: 2.5 s gives 1500
  // and a negative time gives 0.
  const std::uint64_t length =
      static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * kMovieTimeScale));

  Data fileType;
  const std::string brands = "qt  \0\0\0\0qt  ";
  fileType.insert(fileType.end(), brands.begin(), brands.begin() + 12);

  Data movieHeader;
  moviePutZeros(movieHeader, 4 + 4 + 4);  // version, flags, creation and modification times
  moviePut32(movieHeader, kMovieTimeScale);
  moviePut32(movieHeader, length);
  moviePut32(movieHeader, 0x10000);  // rate 1.0
  moviePut16(movieHeader, 0x100);    // volume 1.0
  moviePutZeros(movieHeader, 10);
  moviePutMatrix(movieHeader);
  // With the next track id below, the mvhd body totals 100 bytes.
  moviePutZeros(movieHeader, 24);
  moviePut32(movieHeader, 2);  // next track id

  Data trackHeader;
  moviePut32(trackHeader, 0x7);  // version 0; enabled, in movie, in preview
  moviePutZeros(trackHeader, 8);
  moviePut32(trackHeader, 1);  // track id
  moviePutZeros(trackHeader, 4);
  // The track duration uses the movie's time scale and equals the movie duration.
  moviePut32(trackHeader, length);
  moviePutZeros(trackHeader, 8 + 2 + 2 + 2 + 2);  // reserved, layer, group, volume, reserved
  moviePutMatrix(trackHeader);
  // Width and height are 16.16 fixed point, with the fraction truncated and negatives clamped to
  // 0: a width of 640 writes 640 << 16, which the probe reads at body offset 76.
  moviePut32(trackHeader, static_cast<std::uint64_t>(std::max<CGFloat>(size.width, 0)) << 16);
  moviePut32(trackHeader, static_cast<std::uint64_t>(std::max<CGFloat>(size.height, 0)) << 16);

  Data handler;
  moviePutZeros(handler, 8);
  const char* video = "vide";
  handler.insert(handler.end(), video, video + 4);
  moviePutZeros(handler, 12 + 1);  // reserved, an empty name

  // Boxes are built innermost first, since each size field needs its finished body: hdlr goes
  // inside mdia, which is appended after tkhd to form the trak body, which in turn follows mvhd
  // inside moov.
  Data media = movieBox("hdlr", handler);
  Data track = movieBox("tkhd", trackHeader);
  const Data mediaBox = movieBox("mdia", media);
  track.insert(track.end(), mediaBox.begin(), mediaBox.end());
  Data movie = movieBox("mvhd", movieHeader);
  const Data trackBox = movieBox("trak", track);
  movie.insert(movie.end(), trackBox.begin(), trackBox.end());

  // ftyp comes first in the file, ahead of moov.
  Data file = movieBox("ftyp", fileType);
  const Data movieBoxBytes = movieBox("moov", movie);
  file.insert(file.end(), movieBoxBytes.begin(), movieBoxBytes.end());
  return file;
}

}  // namespace lumra
