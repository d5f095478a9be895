#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Property keys, with the platform's values.
// The read or write position of a file stream, as an unsigned integer; settable.
inline constexpr const char* NSStreamFileCurrentOffsetKey = "kCFStreamPropertyFileCurrentOffset";
// The bytes written so far to a memory output stream, as data; read-only.
inline constexpr const char* NSStreamDataWrittenToMemoryStreamKey = "kCFStreamPropertyDataWritten";

// The platform's stream states, with its numbers.
enum NSStreamStatus : unsigned long {
  NSStreamStatusNotOpen = 0,
  NSStreamStatusOpening = 1,
  NSStreamStatusOpen = 2,
  NSStreamStatusReading = 3,
  NSStreamStatusWriting = 4,
  NSStreamStatusAtEnd = 5,
  NSStreamStatusClosed = 6,
  NSStreamStatusError = 7,
};

// A byte stream that is opened, used and closed (NSStream). Streams here are synchronous: open
// finishes before it returns, so a stream is never left in NSStreamStatusOpening. Every stream
// may be used from several threads; each call is atomic with respect to the others (a close from
// one thread waits for a read in progress on another).
class NSStream {
 public:
  virtual ~NSStream() = default;

  // NotOpen -> Open, or -> Error with streamError() set. Ignored in any other state.
  virtual void open() = 0;
  // Releases the underlying resource; the status becomes Closed (also from Error or AtEnd).
  virtual void close() = 0;
  virtual NSStreamStatus streamStatus() const = 0;
  // The error that put the stream in NSStreamStatusError, in NSPOSIXErrorDomain; nullopt before.
  virtual std::optional<Error> streamError() const = 0;
  // A property by key; null when the stream does not support the key.
  virtual Value propertyForKey(std::string_view key) const = 0;
  // Sets a property; false when the key is not supported or the value is refused.
  virtual bool setPropertyForKey(const Value& property, std::string_view key) = 0;
};

class NSInputStream : public NSStream {
 public:
  // A stream of the file's bytes. The file is opened by open(); a missing or unreadable file
  // puts the stream in the error state then.
  static std::shared_ptr<NSInputStream> inputStreamWithFileAtPath(const std::string& path);
  // A stream of the given bytes.
  static std::shared_ptr<NSInputStream> inputStreamWithData(Data data);
  // The same without copying: the bytes are shared and must not change while the stream lives.
  static std::shared_ptr<NSInputStream> inputStreamWithData(std::shared_ptr<const Data> data);
  // The same over bytes that owner holds, read in place while owner lives; once it has gone, a
  // read fails (ECANCELED).
  static std::shared_ptr<NSInputStream> inputStreamWithBytesOf(const Data& bytes,
                                                               std::weak_ptr<const void> owner);

  // Reads up to maxLength bytes into buffer. Returns how many were read (possibly fewer than
  // asked), 0 at the end (the status becomes AtEnd), or -1 on an error (the status becomes
  // Error) or when the stream is not open.
  virtual ssize_t read(std::uint8_t* buffer, std::size_t maxLength) = 0;
  // True while a read may give bytes: an open stream not yet at its end. A file stream answers
  // true until a read has met the end of the file.
  virtual bool hasBytesAvailable() const = 0;
};

class NSOutputStream : public NSStream {
 public:
  // A stream into the file, created when missing (mode 0644 less the umask). With append the
  // bytes go after the existing content; without it the file is emptied at open().
  static std::shared_ptr<NSOutputStream> outputStreamToFileAtPath(const std::string& path,
                                                                  bool append);
  // A stream into memory; the bytes are read back through NSStreamDataWrittenToMemoryStreamKey.
  static std::shared_ptr<NSOutputStream> outputStreamToMemory();

  // Writes up to length bytes from buffer. Returns how many were written (possibly fewer), or
  // -1 on an error (the status becomes Error) or when the stream is not open.
  virtual ssize_t write(const std::uint8_t* buffer, std::size_t length) = 0;
  // True while the stream is open.
  virtual bool hasSpaceAvailable() const = 0;
};

}  // namespace lumra
