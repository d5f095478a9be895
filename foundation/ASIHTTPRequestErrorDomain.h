#pragma once

namespace lumra {

// The error domain of the HTTP client and of the gzip helpers it uses.
inline constexpr const char* ASIHTTPRequestErrorDomain = "ASIHTTPRequestErrorDomain";

// Compression or decompression of a body failed; the text names the zlib code or the file.
inline constexpr long ASICompressionError = 11;

}  // namespace lumra
