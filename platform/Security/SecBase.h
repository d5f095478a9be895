#pragma once

#include <cstdint>

namespace lumra {

// The platform's signed 32-bit result code.
using OSStatus = std::int32_t;

// Result codes of the keychain functions, with the platform's numbers.
inline constexpr OSStatus errSecSuccess = 0;
// The store could not be written for lack of room (a full disk or a file size limit).
inline constexpr OSStatus errSecDiskFull = -34;
// A store file could not be read or written (open, read, write, fsync or rename failed) for a
// reason given by none of the codes around it.
inline constexpr OSStatus errSecIO = -36;
// The store's folder or file may not be written (a read-only disk, a permission taken away).
inline constexpr OSStatus errSecWrPerm = -61;
// A query or attribute dictionary is malformed: unknown key, wrong value type, no class.
inline constexpr OSStatus errSecParam = -50;
// A cryptographic primitive failed (not an authentication failure).
inline constexpr OSStatus errSecInternalComponent = -2070;
// A passphrase or password did not open what it was given for.
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
// The store cannot be decoded: it fails authentication (altered, or its key file is missing or
// another one), or its layout is not one this code writes. The store is left as it is.
inline constexpr OSStatus errSecDecode = -26275;

}  // namespace lumra
