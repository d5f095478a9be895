#pragma once

namespace lumra {

// The error domain of the HTTP client and of the gzip helpers it uses.
inline constexpr const char* ASIHTTPRequestErrorDomain = "ASIHTTPRequestErrorDomain";

// The codes of ASIHTTPRequestErrorDomain (10 is not used).
inline constexpr long ASIConnectionFailureErrorType = 1;
inline constexpr long ASIRequestTimedOutErrorType = 2;
inline constexpr long ASIAuthenticationErrorType = 3;
inline constexpr long ASIRequestCancelledErrorType = 4;
inline constexpr long ASIUnableToCreateRequestErrorType = 5;
inline constexpr long ASIInternalErrorWhileBuildingRequestType = 6;
inline constexpr long ASIInternalErrorWhileApplyingCredentialsType = 7;
inline constexpr long ASIFileManagementError = 8;
inline constexpr long ASITooMuchRedirectionErrorType = 9;

// Compression or decompression of a body failed; the text names the zlib code or the file.
inline constexpr long ASICompressionError = 11;

// In the user info of a code-11 error of a body past its bound, whatever its road, inflated or
// not: the bound in bytes. It tells such a body apart from one that does not inflate.
inline constexpr const char* ASIBodyLimitKey = "ASIBodyLimit";

}  // namespace lumra
