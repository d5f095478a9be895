/*
 * Carries a socket's reads and writes. The public calls build packets and append them, on the
 * socket queue, to a read or write queue, and each direction works on at most one current packet
 * at a time. A read packet is filled first from the pre-buffer and then from the descriptor, or
 * through the TLS layer once the socket is secure; when it is done, the delegate gets the data and
 * the next packet starts. Writes go out with send, sendfile or TLS records, and may stop partway
 * to wait for writability. Each direction has one lazily set timer whose firing asks the delegate
 * for an extension before closing, and a TLS start is a special packet placed in both queues that
 * begins only when both directions reach it.
 */
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "HttpServer/HTTP/GCDAsyncSocketTLSLayer.h"
#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/Foundation/Clock.h"

namespace lumra {

namespace {

// Writes over TLS go out in records of at most this many bytes.
constexpr std::size_t kGCDAsyncSocketTLSWriteChunk = 32768;
// A timer firing this close to its deadline counts as due (rounding of the two time forms).
constexpr double kGCDAsyncSocketTimerSlack = 1e-3;
// One read step pulls at most this much decrypted data into the pre-buffer.
constexpr std::size_t kGCDAsyncSocketTLSReadLimit = 1 << 20;

// The current packet as a read or a write packet; null when there is none or it is another kind.
template <typename P>
std::shared_ptr<P> GCDAsyncSocketPacketOf(
    const std::optional<
        std::variant<std::shared_ptr<GCDAsyncReadPacket>, std::shared_ptr<GCDAsyncWritePacket>,
                     std::shared_ptr<GCDAsyncSpecialPacket>>>& packet) {
  if (!packet) return nullptr;
  // A packet of another alternative yields null as well, so callers tell a TLS packet from an
  // empty slot by also checking the optional.
  auto* found = std::get_if<std::shared_ptr<P>>(&*packet);
  return found ? *found : nullptr;
}

std::shared_ptr<GCDAsyncReadPacket> GCDAsyncSocketReadPacketOf(
    const std::optional<
        std::variant<std::shared_ptr<GCDAsyncReadPacket>, std::shared_ptr<GCDAsyncWritePacket>,
                     std::shared_ptr<GCDAsyncSpecialPacket>>>& packet) {
  return GCDAsyncSocketPacketOf<GCDAsyncReadPacket>(packet);
}

std::shared_ptr<GCDAsyncWritePacket> GCDAsyncSocketWritePacketOf(
    const std::optional<
        std::variant<std::shared_ptr<GCDAsyncReadPacket>, std::shared_ptr<GCDAsyncWritePacket>,
                     std::shared_ptr<GCDAsyncSpecialPacket>>>& packet) {
  return GCDAsyncSocketPacketOf<GCDAsyncWritePacket>(packet);
}

// Progress of a packet: tag, bytes done and total through the out-parameters (each may be null),
// and done / total; zeros and NaN without a packet.
float GCDAsyncSocketProgress(bool current, long packetTag, std::size_t packetDone,
                             std::size_t packetTotal, long* tag, std::size_t* done,
                             std::size_t* total) {
  if (tag) *tag = current ? packetTag : 0;
  if (done) *done = current ? packetDone : 0;
  if (total) *total = current ? packetTotal : 0;
  if (!current) return NAN;
  // A packet with no known total reports 1.0 instead of dividing by zero; for example, a read to a
  // terminator has readLength 0.
  return packetTotal > 0 ? static_cast<float>(packetDone) / static_cast<float>(packetTotal) : 1.0f;
}

std::int64_t GCDAsyncSocketNanoseconds(double seconds) {
  // Truncates toward zero: 0.25 seconds gives 250000000.
  return static_cast<std::int64_t>(seconds * static_cast<double>(NSEC_PER_SEC));
}

}  // namespace

// --- Requests -----------------------------------------------------------------------------

void GCDAsyncSocket::enqueueRead(std::shared_ptr<GCDAsyncReadPacket> packet) {
  // The queue and its dequeue step are passed as member pointers, so reads and writes share one
  // enqueue path.
  enqueue(&GCDAsyncSocket::readQueue_, std::move(packet), &GCDAsyncSocket::maybeDequeueRead);
}

void GCDAsyncSocket::enqueue(std::deque<Packet> GCDAsyncSocket::*queue, Packet packet,
                             void (GCDAsyncSocket::*dequeue)()) {
  // A delegate that shares the socket queue asks from it: no block to build.
  if (onSocketQueue()) {
    // Requests made before the socket started, or after reads and writes were forbidden, are
    // dropped with no callback.
    if ((flags_ & kSocketStarted) && !(flags_ & kForbidReadsWrites)) {
      (this->*queue).emplace_back(std::move(packet));
      (this->*dequeue)();
    }
    return;
  }
  // The block holds a strong reference so the socket outlives the hop to its queue; this requires
  // the socket to be owned by a shared_ptr.
  auto self = shared_from_this();
  dispatch_async(socketQueue_, [self, queue, packet, dequeue] {
    if ((self->flags_ & kSocketStarted) && !(self->flags_ & kForbidReadsWrites)) {
      ((*self).*queue).emplace_back(packet);
      ((*self).*dequeue)();
    }
  });
}

void GCDAsyncSocket::readDataWithTimeoutTag(double timeout, long tag) {
  // With no buffer and a maximum of 0, the packet owns a new empty buffer and completes with
  // whatever one read step brings.
  readDataWithTimeoutBufferBufferOffsetMaxLengthTag(timeout, nullptr, 0, 0, tag);
}

void GCDAsyncSocket::readDataWithTimeoutBufferBufferOffsetTag(double timeout,
                                                              std::shared_ptr<Data> buffer,
                                                              std::size_t offset, long tag) {
  readDataWithTimeoutBufferBufferOffsetMaxLengthTag(timeout, std::move(buffer), offset, 0, tag);
}

void GCDAsyncSocket::readDataWithTimeoutBufferBufferOffsetMaxLengthTag(double timeout,
                                                                       std::shared_ptr<Data> buffer,
                                                                       std::size_t offset,
                                                                       std::size_t length,
                                                                       long tag) {
  // An offset past the end of a caller's buffer drops the request without any callback.
  if (buffer && offset > buffer->size()) return;
  enqueueRead(std::make_shared<GCDAsyncReadPacket>(std::move(buffer), offset, length, timeout, 0,
                                                   std::nullopt, tag));
}

void GCDAsyncSocket::readDataToLengthWithTimeoutTag(std::size_t length, double timeout, long tag) {
  readDataToLengthWithTimeoutBufferBufferOffsetTag(length, timeout, nullptr, 0, tag);
}

void GCDAsyncSocket::readDataToLengthWithTimeoutBufferBufferOffsetTag(std::size_t length,
                                                                      double timeout,
                                                                      std::shared_ptr<Data> buffer,
                                                                      std::size_t offset,
                                                                      long tag) {
  // A zero-length read could never complete, so it is not queued.
  if (length == 0) return;
  if (buffer && offset > buffer->size()) return;
  enqueueRead(std::make_shared<GCDAsyncReadPacket>(std::move(buffer), offset, 0, timeout, length,
                                                   std::nullopt, tag));
}

void GCDAsyncSocket::readDataToDataWithTimeoutTag(const Data& data, double timeout, long tag) {
  readDataToDataWithTimeoutBufferBufferOffsetMaxLengthTag(data, timeout, nullptr, 0, 0, tag);
}

void GCDAsyncSocket::readDataToDataWithTimeoutBufferBufferOffsetTag(const Data& data,
                                                                    double timeout,
                                                                    std::shared_ptr<Data> buffer,
                                                                    std::size_t offset, long tag) {
  readDataToDataWithTimeoutBufferBufferOffsetMaxLengthTag(data, timeout, std::move(buffer), offset,
                                                          0, tag);
}

void GCDAsyncSocket::readDataToDataWithTimeoutMaxLengthTag(const Data& data, double timeout,
                                                           std::size_t length, long tag) {
  readDataToDataWithTimeoutBufferBufferOffsetMaxLengthTag(data, timeout, nullptr, 0, length, tag);
}

void GCDAsyncSocket::readDataToDataWithTimeoutBufferBufferOffsetMaxLengthTag(
    const Data& data, double timeout, std::shared_ptr<Data> buffer, std::size_t offset,
    std::size_t length, long tag) {
  // An empty terminator cannot be searched for, so the request is dropped.
  if (data.empty()) return;
  if (buffer && offset > buffer->size()) return;
  // The maximum counts the terminator, so it must at least hold one.
  if (length > 0 && length < data.size()) return;
  enqueueRead(std::make_shared<GCDAsyncReadPacket>(std::move(buffer), offset, length, timeout, 0,
                                                   data, tag));
}

void GCDAsyncSocket::writeData(Data data, double timeout, long tag) {
  writeData(std::make_shared<const Data>(std::move(data)), timeout, tag);
}

void GCDAsyncSocket::writeData(std::shared_ptr<const Data> data, double timeout, long tag) {
  // Null or empty data queues nothing, so no completion callback comes.
  if (!data || data->empty()) return;
  enqueue(&GCDAsyncSocket::writeQueue_,
          std::make_shared<GCDAsyncWritePacket>(std::move(data), timeout, tag),
          &GCDAsyncSocket::maybeDequeueWrite);
}

void GCDAsyncSocket::writeFile(std::shared_ptr<const FileDescriptor> file, std::uint64_t offset,
                               std::size_t length, double timeout, long tag) {
  // The same holds for a missing file or an empty range.
  if (!file || length == 0) return;
  enqueue(&GCDAsyncSocket::writeQueue_,
          std::make_shared<GCDAsyncWritePacket>(std::move(file), offset, length, timeout, tag),
          &GCDAsyncSocket::maybeDequeueWrite);
}

void GCDAsyncSocket::startTLS(GCDAsyncSocketTLSSettings settings) {
  auto packet = std::make_shared<GCDAsyncSpecialPacket>(std::move(settings));
  auto self = shared_from_this();
  // The packet goes into both queues so reads and writes each stop at the same point; kQueuedTLS
  // makes any later startTLS call on this socket do nothing.
  runAsync([self, packet] {
    if ((self->flags_ & kSocketStarted) && !(self->flags_ & kQueuedTLS) &&
        !(self->flags_ & kForbidReadsWrites)) {
      self->readQueue_.emplace_back(packet);
      self->writeQueue_.emplace_back(packet);
      self->flags_ |= kQueuedTLS;
      self->maybeDequeueRead();
      self->maybeDequeueWrite();
    }
  });
}

float GCDAsyncSocket::progressOfReadReturningTagBytesDoneTotal(long* tag, std::size_t* done,
                                                               std::size_t* total) {
  float result = NAN;
  // The current packet is read on the socket queue, and the out-parameters are written there
  // before this returns.
  runSync([&] {
    auto packet = GCDAsyncSocketReadPacketOf(currentRead_);
    result = packet ? GCDAsyncSocketProgress(true, packet->tag, packet->bytesDone,
                                             packet->readLength, tag, done, total)
                    : GCDAsyncSocketProgress(false, 0, 0, 0, tag, done, total);
  });
  return result;
}

float GCDAsyncSocket::progressOfWriteReturningTagBytesDoneTotal(long* tag, std::size_t* done,
                                                                std::size_t* total) {
  float result = NAN;
  runSync([&] {
    auto packet = GCDAsyncSocketWritePacketOf(currentWrite_);
    result = packet ? GCDAsyncSocketProgress(true, packet->tag, packet->bytesDone,
                                             packet->length(), tag, done, total)
                    : GCDAsyncSocketProgress(false, 0, 0, 0, tag, done, total);
  });
  return result;
}

// --- Reading ------------------------------------------------------------------------------

void GCDAsyncSocket::maybeDequeueRead() {
  // One read at a time, and none before the connection is up.
  if (currentRead_ || !(flags_ & kConnected)) return;
  if (startNextPacket(true)) return;
  if (flags_ & kDisconnectAfterReads) {
    // No reads are left and the owner asked to close after reads: the socket closes now, or once
    // the write side is idle too.
    closeIfOtherSideIdle(true);
  } else if (flags_ & kSocketSecure) {
    // Moves decrypted bytes held by the TLS layer into the pre-buffer so the next read request
    // finds them; the end-of-stream and error results are ignored here.
    bool eof = false;
    std::optional<Error> error;
    if (!fillPreBufferFromTLS(&eof, &error)) return;
    // Keep watching, so that a close by the peer is noticed.
    if (preBuffer_.availableBytes() == 0) resumeReadSource();
  }
}

bool GCDAsyncSocket::startNextPacket(bool reading) {
  std::deque<Packet>& queue = reading ? readQueue_ : writeQueue_;
  std::optional<Packet>& current = reading ? currentRead_ : currentWrite_;
  if (queue.empty()) return false;
  current = std::move(queue.front());
  queue.pop_front();
  // A TLS packet only marks this direction as waiting; maybeStartTLS goes on once both directions
  // have reached it.
  if (std::holds_alternative<std::shared_ptr<GCDAsyncSpecialPacket>>(*current)) {
    flags_ |= reading ? kStartingReadTLS : kStartingWriteTLS;
    maybeStartTLS();
  } else if (reading) {
    doReadData();
  } else {
    doWriteData();
  }
  return true;
}

void GCDAsyncSocket::closeIfOtherSideIdle(bool reading) {
  bool otherAsked = flags_ & (reading ? kDisconnectAfterWrites : kDisconnectAfterReads);
  bool otherIdle =
      reading ? !currentWrite_ && writeQueue_.empty() : !currentRead_ && readQueue_.empty();
  // Example: after the last read with only "disconnect after reads" set, the socket closes at
  // once. If "after writes" is also set and a write is pending, it stays open and the write side's
  // own check closes it later.
  if (!otherAsked || otherIdle) closeWithError(std::nullopt);
}

void GCDAsyncSocket::armTimer(dispatch_source_t GCDAsyncSocket::*slot,
                              double GCDAsyncSocket::*deadline, double GCDAsyncSocket::*due,
                              double timeout, void (GCDAsyncSocket::*handler)()) {
  dispatch_source_t& timer = this->*slot;
  if (!timer) {
    // One timer per direction for the socket's life. It is set lazily: a firing before the
    // deadline sets it again for the rest, so a kept-alive connection that re-arms for every
    // request does not reschedule the timer (and wake the reactor) each time.
    timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, socketQueue_);
    std::weak_ptr<GCDAsyncSocket> weak = weak_from_this();
    DispatchSource* raw = timer.get();
    dispatch_source_set_event_handler(timer, [weak, raw, slot, deadline, due, handler] {
      auto self = weak.lock();
      // Ignores a firing whose socket is gone or whose timer is no longer the one held in this
      // slot.
      if (!self || ((*self).*slot).get() != raw) return;
      (*self).*due = kGCDAsyncSocketNoDeadline;
      double now = Clock::shared().uptime();
      double until = (*self).*deadline;
      if (until == kGCDAsyncSocketNoDeadline) return;
      // The timer fired early because the deadline moved out, so it is set again for the rest.
      // Example: deadline 30.0 and a firing at 10.0 set it to fire 20 seconds later.
      if (now + kGCDAsyncSocketTimerSlack < until) {
        (*self).setTimerSource((*self).*slot, due, until - now);
        return;
      }
      (*self).*deadline = kGCDAsyncSocketNoDeadline;
      ((*self).*handler)();
    });
    // A new dispatch source starts suspended, so it is resumed once here.
    dispatch_resume(timer);
  }
  this->*deadline = Clock::shared().uptime() + timeout;
  // A firing due no later than the new deadline is kept; it finds the deadline and sets the
  // timer again for what is left.
  if (this->*due <= this->*deadline) return;
  // Otherwise the scheduled firing is later than the new deadline and is moved in. For example, a
  // firing due at now+60 is reset to now+5 for a 5-second timeout.
  setTimerSource(timer, due, timeout);
}

void GCDAsyncSocket::setTimerSource(const dispatch_source_t& timer, double GCDAsyncSocket::*due,
                                    double timeout) {
  this->*due = Clock::shared().uptime() + timeout;
  // One-shot: DISPATCH_TIME_FOREVER as the interval means no repeat, and zero leeway asks for no
  // added delay.
  dispatch_source_set_timer(timer,
                            dispatch_time(DISPATCH_TIME_NOW, GCDAsyncSocketNanoseconds(timeout)),
                            DISPATCH_TIME_FOREVER, 0);
}

void GCDAsyncSocket::disarmTimer(double GCDAsyncSocket::*deadline) {
  // The timer itself stays set: when it fires it finds no deadline and does nothing.
  this->*deadline = kGCDAsyncSocketNoDeadline;
}

void GCDAsyncSocket::ensureReadTimer() {
  // Armed only once the read has to wait: most reads complete at once, and a timer for each
  // would cost more than the read.
  auto packet = GCDAsyncSocketReadPacketOf(currentRead_);
  // A negative timeout means none. An already armed deadline is kept, so re-entering doReadData
  // for the same packet does not push it back.
  if (!packet || packet->timeout < 0 || readDeadline_ != kGCDAsyncSocketNoDeadline) return;
  armTimer(&GCDAsyncSocket::readTimer_, &GCDAsyncSocket::readDeadline_,
           &GCDAsyncSocket::readTimerDue_, packet->timeout, &GCDAsyncSocket::doReadTimeout);
}

void GCDAsyncSocket::askForTimeoutExtension(bool reading) {
  // Pausing makes doReadData or doWriteData return at once while the delegate decides.
  flags_ |= reading ? kReadsPaused : kWritesPaused;
  long tag = 0;
  double elapsed = 0;
  std::size_t done = 0;
  bool current = false;
  if (reading) {
    if (auto packet = GCDAsyncSocketReadPacketOf(currentRead_)) {
      current = true;
      tag = packet->tag;
      // The packet's timeout, which each extension grows, is reported as the time elapsed.
      elapsed = packet->timeout;
      done = packet->bytesDone;
    }
  } else if (auto packet = GCDAsyncSocketWritePacketOf(currentWrite_)) {
    current = true;
    tag = packet->tag;
    elapsed = packet->timeout;
    done = packet->bytesDone;
  }
  auto d = delegate_.lock();
  auto self = shared_from_this();
  // Without a packet, delegate or delegate queue the extension is 0, which closes with a timeout
  // error when a packet is current.
  if (!current || !d || !delegateQueue_) {
    if (reading) {
      doReadTimeoutWithExtension(0);
    } else {
      doWriteTimeoutWithExtension(0);
    }
    return;
  }
  dispatch_async(delegateQueue_, [d, self, reading, tag, elapsed, done] {
    // A delegate answering with no value is treated as no extension.
    double extension =
        (reading ? d->socketShouldTimeoutReadWithTagElapsedBytesDone(self, tag, elapsed, done)
                 : d->socketShouldTimeoutWriteWithTagElapsedBytesDone(self, tag, elapsed, done))
            .value_or(0);
    // The result is applied back on the socket queue, since it changes packet and timer state.
    dispatch_async(self->socketQueue_, [self, reading, extension] {
      if (reading) {
        self->doReadTimeoutWithExtension(extension);
      } else {
        self->doWriteTimeoutWithExtension(extension);
      }
    });
  });
}

bool GCDAsyncSocket::fillPreBufferFromTLS(bool* eof, std::optional<Error>* error) {
  // Plain sockets have nothing to decrypt.
  if (!tls_ || !(flags_ & kSocketSecure)) return true;
  std::size_t pulled = 0;
  // Pulls 16 KiB at a time until the TLS layer returns anything but data or 1 MiB has been taken,
  // so one step is bounded.
  while (pulled < kGCDAsyncSocketTLSReadLimit) {
    constexpr std::size_t kStep = 16384;
    preBuffer_.ensureCapacityForWrite(kStep);
    Error err;
    auto result = tls_->read(preBuffer_.writeBuffer(), kStep, &err);
    if (result.status == TLSClient::Status::kDone) {
      preBuffer_.didWrite(result.bytes);
      pulled += result.bytes;
      continue;
    }
    if (result.status == TLSClient::Status::kEOF) *eof = true;
    if (result.status == TLSClient::Status::kError) {
      *error = Error(kCFStreamErrorDomainSSL, err.code, err.userInfo);
    }
    break;
  }
  // The descriptor's byte count is reset after TLS reads; later steps rely on the pre-buffer and
  // the TLS layer's own pending bytes.
  socketFDBytesAvailable_ = 0;
  return true;
}

void GCDAsyncSocket::doReadData() {
  auto packet = GCDAsyncSocketReadPacketOf(currentRead_);
  bool isSpecial = currentRead_ && !packet;
  if (!currentRead_ || (flags_ & kReadsPaused)) {
    // With no packet to fill or reads paused, the read source is stopped so pending bytes do not
    // keep waking the queue.
    if (socketFDBytesAvailable_ > 0) suspendReadSource();
    return;
  }
  const bool secure = (flags_ & kSocketSecure) != 0;
  std::size_t estimated = socketFDBytesAvailable_;
  // Counts one byte when the TLS layer holds data, so a read step is still tried.
  if (secure && tls_ && tls_->hasPendingBytes()) estimated += 1;
  if (estimated == 0 && preBuffer_.availableBytes() == 0) {
    // End of stream already seen with nothing left: EOF handling runs, except for a TLS packet,
    // which waits.
    if ((flags_ & kSocketHasReadEOF) && !isSpecial) {
      doReadEOF();
    } else {
      ensureReadTimer();
      resumeReadSource();
    }
    return;
  }
  // The handshake only goes on once the write side has also reached the TLS packet; until then
  // read events are stopped.
  if (isSpecial || (flags_ & kStartingReadTLS)) {
    if (flags_ & kStartingWriteTLS) {
      continueTLSHandshake();
    } else {
      suspendReadSource();
    }
    return;
  }

  bool done = false;
  bool waiting = false;
  bool socketEOF = (flags_ & kSocketHasReadEOF) != 0;
  std::optional<Error> error;
  std::size_t totalBytesRead = 0;
  // Made only when needed: an error with its user info costs more than most reads.
  auto maxedOut = [] {
    return socketError(GCDAsyncSocketReadMaxedOutError,
                       "Read operation reached set maximum length");
  };

  if (secure) {
    // Decrypted bytes all go through the pre-buffer.
    fillPreBufferFromTLS(&socketEOF, &error);
    // Secure reads took what was available above, so the source must be watched again afterwards.
    if (!socketEOF && !error) waiting = true;
  }

  // Copies into the packet: for a terminator read up to and including the terminator, otherwise as
  // much as the length or maximum allows. It then decides whether the packet is done.
  auto takeFromPreBuffer = [&] {
    std::size_t bytesToCopy;
    bool found = false;
    if (packet->term) {
      bytesToCopy = packet->readLengthForTermWithPreBuffer(preBuffer_, &found);
    } else {
      bytesToCopy = packet->readLengthForNonTermWithHint(preBuffer_.availableBytes());
    }
    packet->ensureCapacityForAdditionalDataOfLength(bytesToCopy);
    std::memcpy(packet->writePosition(), preBuffer_.readBuffer(), bytesToCopy);
    preBuffer_.didRead(bytesToCopy);
    packet->bytesDone += bytesToCopy;
    totalBytesRead += bytesToCopy;
    if (packet->readLength > 0) {
      done = packet->bytesDone == packet->readLength;
    } else if (packet->term) {
      done = found;
      // The maximum counts the terminator, so reaching it without finding one is an error.
      if (!done && packet->maxLength > 0 && packet->bytesDone >= packet->maxLength) {
        error = maxedOut();
      }
    } else {
      done = packet->maxLength > 0 && packet->bytesDone == packet->maxLength;
    }
  };

  if (preBuffer_.availableBytes() > 0) takeFromPreBuffer();

  // Runs on plain sockets only, and only when the pre-buffer did not finish the packet and the
  // descriptor has bytes.
  if (!secure && !done && !error && !socketEOF && estimated > 0) {
    bool readIntoPreBuffer = false;
    // A terminator read without room in the packet reads into the pre-buffer instead.
    std::size_t bytesToRead = packet->optimalReadLengthWithDefault(estimated, &readIntoPreBuffer);
    if (bytesToRead > 0) {
      std::uint8_t* buffer;
      if (readIntoPreBuffer) {
        preBuffer_.ensureCapacityForWrite(bytesToRead);
        buffer = preBuffer_.writeBuffer();
      } else {
        packet->ensureCapacityForAdditionalDataOfLength(bytesToRead);
        buffer = packet->writePosition();
      }
      // Uses whichever of the IPv4 and IPv6 descriptors is open.
      int fd = socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
      ssize_t result = ::read(fd, buffer, bytesToRead);
      std::size_t bytesRead = 0;
      if (result < 0) {
        // Nothing to read after all, or interrupted: treated as waiting for the next event.
        if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) {
          waiting = true;
        } else {
          error = errnoError(errno, "Error in read() function");
        }
        socketFDBytesAvailable_ = 0;
      } else if (result == 0) {
        // A zero-length read is the peer's end of stream.
        socketEOF = true;
        socketFDBytesAvailable_ = 0;
      } else {
        bytesRead = static_cast<std::size_t>(result);
        // A short read means the descriptor is drained; a full one lowers the count, so 1000
        // reported and 600 read leaves 400.
        if (bytesRead < bytesToRead) {
          socketFDBytesAvailable_ = 0;
        } else {
          socketFDBytesAvailable_ -= std::min(socketFDBytesAvailable_, bytesRead);
        }
        if (socketFDBytesAvailable_ == 0) waiting = true;
      }

      if (bytesRead > 0) {
        if (packet->readLength > 0) {
          packet->bytesDone += bytesRead;
          totalBytesRead += bytesRead;
          done = packet->bytesDone == packet->readLength;
        } else if (packet->term) {
          // The bytes went to the pre-buffer, so they are taken into the packet the same way as
          // any buffered bytes.
          if (readIntoPreBuffer) {
            preBuffer_.didWrite(bytesRead);
            takeFromPreBuffer();
          } else {
            long overflow = packet->searchForTermAfterPreBuffering(bytesRead);
            if (overflow == 0) {
              packet->bytesDone += bytesRead;
              totalBytesRead += bytesRead;
              done = true;
            } else if (overflow > 0) {
              // Example: 10 bytes read with 3 past the terminator keeps 7 in the packet and moves
              // the 3 to the pre-buffer for the next read.
              std::size_t underflow = bytesRead - static_cast<std::size_t>(overflow);
              preBuffer_.ensureCapacityForWrite(static_cast<std::size_t>(overflow));
              std::memcpy(preBuffer_.writeBuffer(), packet->writePosition() + underflow,
                          static_cast<std::size_t>(overflow));
              preBuffer_.didWrite(static_cast<std::size_t>(overflow));
              packet->bytesDone += underflow;
              totalBytesRead += underflow;
              done = true;
            } else {
              packet->bytesDone += bytesRead;
              totalBytesRead += bytesRead;
            }
            if (!done && packet->maxLength > 0 && packet->bytesDone >= packet->maxLength) {
              error = maxedOut();
            }
          }
        } else {
          packet->bytesDone += bytesRead;
          totalBytesRead += bytesRead;
          done = true;
        }
      }
    }
  }

  // A read of whatever is available completes as soon as it has any bytes.
  if (!done && !packet->term && packet->readLength == 0 && totalBytesRead > 0) done = true;
  if (done) completedReads_.fetch_add(1, std::memory_order_relaxed);
  if (totalBytesRead > 0) {
    receivedBytes_.fetch_add(totalBytesRead, std::memory_order_release);
    lastReceive_.store(Clock::shared().uptime(), std::memory_order_relaxed);
    noteProgress(totalBytesRead);
  }

  if (done) {
    completeCurrentRead();
    // Goes on to the next read unless closing, or at end of stream with nothing buffered.
    if (!error && (!socketEOF || preBuffer_.availableBytes() > 0)) maybeDequeueRead();
  } else if (totalBytesRead > 0) {
    long tag = packet->tag;
    notifyDelegate(
        [totalBytesRead, tag](GCDAsyncSocketDelegate& d, const std::shared_ptr<GCDAsyncSocket>& s) {
          d.socketDidReadPartialDataOfLengthTag(s, totalBytesRead, tag);
        });
  }

  if (error) {
    closeWithError(error);
  } else if (socketEOF) {
    doReadEOF();
  } else if (!done || waiting) {
    if (!done) ensureReadTimer();
    if (secure && tls_ && tls_->hasPendingBytes()) {
      // The descriptor will not signal bytes the TLS layer already holds.
      std::weak_ptr<GCDAsyncSocket> weak = weak_from_this();
      dispatch_async(socketQueue_, [weak] {
        if (auto self = weak.lock()) self->doReadData();
      });
    } else {
      resumeReadSource();
    }
  }
}

void GCDAsyncSocket::doReadEOF() {
  // Set first, so a later read that finds no bytes comes back here.
  flags_ |= kSocketHasReadEOF;
  if (flags_ & kSocketSecure) {
    bool eof = false;
    std::optional<Error> error;
    // Decrypted bytes still held are moved to the pre-buffer so pending reads get them.
    fillPreBufferFromTLS(&eof, &error);
  }
  bool shouldDisconnect = false;
  // End of stream during a handshake ends the connection.
  if (flags_ & (kStartingReadTLS | kStartingWriteTLS)) {
    shouldDisconnect = true;
  } else if (flags_ & kReadStreamClosed) {
  } else if (preBuffer_.availableBytes() > 0) {
    // Pending and later reads drain it first; this step runs again after.
    if (currentRead_ && !(flags_ & kReadsPaused)) {
      auto packet = GCDAsyncSocketReadPacketOf(currentRead_);
      if (packet) {
        doReadData();
        return;
      }
    }
  } else if (config_ & kAllowHalfDuplexConnection) {
    // Half-duplex: a zero-timeout poll checks whether the peer still takes writes. If so, only the
    // read side is reported closed; otherwise the socket closes.
    int fd = socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
    pollfd pfd{fd, POLLOUT, 0};
    ::poll(&pfd, 1, 0);
    if (pfd.revents & POLLOUT) {
      flags_ |= kReadStreamClosed;
      notifyDelegate([](GCDAsyncSocketDelegate& d, const std::shared_ptr<GCDAsyncSocket>& s) {
        d.socketDidCloseReadStream(s);
      });
    } else {
      shouldDisconnect = true;
    }
  } else if (!currentRead_) {
    // The owner is busy with what it read (a request ended by a half-close is being answered):
    // its reply goes out, and its next read finds the end and closes.
  } else {
    shouldDisconnect = true;
  }
  if (shouldDisconnect) {
    closeWithError(socketError(GCDAsyncSocketClosedError, "Socket closed by remote peer"));
  } else {
    // The read source is stopped so the end of stream does not keep firing.
    suspendReadSource();
  }
}

void GCDAsyncSocket::completeCurrentRead() {
  auto packet = GCDAsyncSocketReadPacketOf(currentRead_);
  Data result;
  // An owned buffer is trimmed to the bytes read and moved out whole.
  if (packet->bufferOwner) {
    packet->buffer->resize(packet->bytesDone);
    result = std::move(*packet->buffer);
  } else {
    std::size_t end = packet->startOffset + packet->bytesDone;
    // A caller's buffer that grew for this read is trimmed back, but never below what was read.
    // With a starting length of 100, offset 0, 20 bytes read and growth to 200, it ends at 100;
    // with offset 90 and 30 read, it keeps 120.
    if (packet->buffer->size() > packet->originalBufferLength) {
      packet->buffer->resize(std::max(end, packet->originalBufferLength));
    }
    result.assign(packet->buffer->begin() + static_cast<std::ptrdiff_t>(packet->startOffset),
                  packet->buffer->begin() + static_cast<std::ptrdiff_t>(end));
  }
  long tag = packet->tag;
  notifyDelegate([data = std::move(result), tag](GCDAsyncSocketDelegate& d,
                                                 const std::shared_ptr<GCDAsyncSocket>& s) {
    d.socketDidReadDataWithTag(s, data, tag);
  });
  // The delegate block owns the bytes, so the packet can be dropped.
  endCurrentRead();
}

void GCDAsyncSocket::endCurrentRead() {
  // The timer stays set; its firing finds no deadline.
  disarmTimer(&GCDAsyncSocket::readDeadline_);
  currentRead_.reset();
}

void GCDAsyncSocket::doReadTimeout() { askForTimeoutExtension(true); }

void GCDAsyncSocket::doReadTimeoutWithExtension(double extension) {
  applyTimeoutExtension(true, extension);
}

void GCDAsyncSocket::applyTimeoutExtension(bool reading, double extension) {
  double* timeout = nullptr;
  if (reading) {
    if (auto packet = GCDAsyncSocketReadPacketOf(currentRead_)) timeout = &packet->timeout;
  } else if (auto packet = GCDAsyncSocketWritePacketOf(currentWrite_)) {
    timeout = &packet->timeout;
  }
  if (!timeout) return;
  // A positive extension lengthens the packet's timeout, arms the timer for just the extension
  // from now, unpauses the direction and resumes its work.
  if (extension > 0) {
    *timeout += extension;
    if (reading) {
      armTimer(&GCDAsyncSocket::readTimer_, &GCDAsyncSocket::readDeadline_,
               &GCDAsyncSocket::readTimerDue_, extension, &GCDAsyncSocket::doReadTimeout);
      flags_ &= ~kReadsPaused;
      doReadData();
    } else {
      armTimer(&GCDAsyncSocket::writeTimer_, &GCDAsyncSocket::writeDeadline_,
               &GCDAsyncSocket::writeTimerDue_, extension, &GCDAsyncSocket::doWriteTimeout);
      flags_ &= ~kWritesPaused;
      doWriteData();
    }
  } else if (reading) {
    closeWithError(socketError(GCDAsyncSocketReadTimeoutError, "Read operation timed out"));
  } else {
    closeWithError(socketError(GCDAsyncSocketWriteTimeoutError, "Write operation timed out"));
  }
}

// --- Writing ------------------------------------------------------------------------------

void GCDAsyncSocket::maybeDequeueWrite() {
  // One write at a time, and none before the connection is up.
  if (currentWrite_ || !(flags_ & kConnected)) return;
  if (startNextPacket(false)) return;
  if (flags_ & kDisconnectAfterWrites) closeIfOtherSideIdle(false);
}

void GCDAsyncSocket::ensureWriteTimer() {
  auto packet = GCDAsyncSocketWritePacketOf(currentWrite_);
  if (!packet || packet->timeout < 0 || writeDeadline_ != kGCDAsyncSocketNoDeadline) return;
  armTimer(&GCDAsyncSocket::writeTimer_, &GCDAsyncSocket::writeDeadline_,
           &GCDAsyncSocket::writeTimerDue_, packet->timeout, &GCDAsyncSocket::doWriteTimeout);
}

void GCDAsyncSocket::doWriteData() {
  auto packet = GCDAsyncSocketWritePacketOf(currentWrite_);
  bool isSpecial = currentWrite_ && !packet;
  // With no packet or writes paused, the write source is stopped while the socket is writable so
  // its events do not repeat.
  if (!currentWrite_ || (flags_ & kWritesPaused)) {
    if (flags_ & kSocketCanAcceptBytes) suspendWriteSource();
    return;
  }
  // Not yet writable: wait for the write source, timing the wait.
  if (!(flags_ & kSocketCanAcceptBytes)) {
    ensureWriteTimer();
    resumeWriteSource();
    return;
  }
  // As for reads, the handshake goes on only once both directions have reached the TLS packet.
  if (isSpecial || (flags_ & kStartingWriteTLS)) {
    if (flags_ & kStartingReadTLS) {
      continueTLSHandshake();
    } else {
      suspendWriteSource();
    }
    return;
  }

  bool waiting = false;
  std::optional<Error> error;
  std::size_t bytesWritten = 0;
  // Bytes still to go; for a file this is the range's length less what was already sent.
  std::size_t bytesToWrite = packet->length() - packet->bytesDone;
  if (!packet->buffer && (flags_ & kSocketSecure)) {
    // Records are encrypted from memory: the range is read in once, and written as any data.
    auto data = std::make_shared<Data>(packet->fileLength);
    std::size_t got = 0;
    while (got < data->size()) {
      ssize_t n = ::pread(packet->file->get(), data->data() + got, data->size() - got,
                          static_cast<off_t>(packet->fileOffset + got));
      // Retries an interrupted read, and stops on any other error or at end of file.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < data->size()) {
      closeWithError(socketError(GCDAsyncSocketOtherError, "The file ended before the write"));
      return;
    }
    packet->buffer = std::move(data);
  }
  if (flags_ & kSocketSecure) {
    const std::uint8_t* bytes = packet->buffer->data() + packet->bytesDone;
    while (bytesWritten < bytesToWrite) {
      // Sent in records of at most 32 KiB.
      std::size_t piece = std::min(kGCDAsyncSocketTLSWriteChunk, bytesToWrite - bytesWritten);
      Error err;
      auto result = tls_->write(bytes + bytesWritten, piece, &err);
      if (result.status == TLSClient::Status::kDone) {
        bytesWritten += result.bytes;
        continue;
      }
      if (result.status == TLSClient::Status::kError) {
        error = Error(kCFStreamErrorDomainSSL, err.code, err.userInfo);
      } else {
        waiting = true;
      }
      break;
    }
  } else {
    int fd = socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
    ssize_t result;
    if (packet->buffer) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
      result = ::send(fd, packet->buffer->data() + packet->bytesDone, bytesToWrite, MSG_NOSIGNAL);
    } else {
      off_t offset = static_cast<off_t>(packet->fileOffset + packet->bytesDone);
      // A local offset is passed, so sendfile leaves the file's own position alone and bytesDone
      // decides where the next send resumes.
      result = ::sendfile(fd, packet->file->get(), &offset, bytesToWrite);
    }
    if (result < 0) {
      if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) {
        waiting = true;
      } else {
        error = errnoError(errno, "Error in write() function");
      }
    } else if (result == 0 && !packet->buffer) {
      error = socketError(GCDAsyncSocketOtherError, "The file ended before the write");
    } else {
      bytesWritten = static_cast<std::size_t>(result);
    }
  }
  // Clearing kSocketCanAcceptBytes makes the next doWriteData wait for the write source.
  if (waiting) {
    flags_ &= ~kSocketCanAcceptBytes;
    resumeWriteSource();
  }

  bool done = false;
  if (bytesWritten > 0) {
    noteProgress(bytesWritten, true);
    packet->bytesDone += bytesWritten;
    done = packet->bytesDone == packet->length();
  }
  if (done) {
    completeCurrentWrite();
    if (!error) maybeDequeueWrite();
  } else {
    if (!error) ensureWriteTimer();
    // A partial write without an error is treated as a full send buffer, so the source is watched
    // for room.
    if (!waiting && !error) {
      flags_ &= ~kSocketCanAcceptBytes;
      resumeWriteSource();
    }
    if (bytesWritten > 0) {
      long tag = packet->tag;
      notifyDelegate(
          [bytesWritten, tag](GCDAsyncSocketDelegate& d, const std::shared_ptr<GCDAsyncSocket>& s) {
            d.socketDidWritePartialDataOfLengthTag(s, bytesWritten, tag);
          });
    }
  }
  // Closing comes after any progress report, so the delegate sees partial bytes first.
  if (error) closeWithError(error);
}

void GCDAsyncSocket::completeCurrentWrite() {
  long tag = GCDAsyncSocketWritePacketOf(currentWrite_)->tag;
  notifyDelegate([tag](GCDAsyncSocketDelegate& d, const std::shared_ptr<GCDAsyncSocket>& s) {
    d.socketDidWriteDataWithTag(s, tag);
  });
  endCurrentWrite();
}

void GCDAsyncSocket::endCurrentWrite() {
  disarmTimer(&GCDAsyncSocket::writeDeadline_);
  currentWrite_.reset();
}

void GCDAsyncSocket::doWriteTimeout() { askForTimeoutExtension(false); }

void GCDAsyncSocket::doWriteTimeoutWithExtension(double extension) {
  applyTimeoutExtension(false, extension);
}

// --- TLS ----------------------------------------------------------------------------------

void GCDAsyncSocket::maybeStartTLS() {
  // Both directions must have reached the TLS packet.
  if (!(flags_ & kStartingReadTLS) || !(flags_ & kStartingWriteTLS)) return;
  auto special = std::get<std::shared_ptr<GCDAsyncSpecialPacket>>(*currentRead_);
  const auto& settings = special->tlsSettings;
  if (preBuffer_.availableBytes() > 0) {
    // The peer's handshake must come from the socket, not from bytes already read as plain.
    closeWithError(socketError(GCDAsyncSocketOtherError,
                               "Invalid TLS transition. Handshake has already been read from "
                               "socket."));
    return;
  }
  // The range asked for, from the level or the two version keys.
  SSLProtocol lowest = SSLProtocol::kSSLProtocol2;
  SSLProtocol highest = SSLProtocol::kTLSProtocol13;
  if (settings.level == kCFStreamSocketSecurityLevelSSLv2) {
    lowest = highest = SSLProtocol::kSSLProtocol2;
  } else if (settings.level == kCFStreamSocketSecurityLevelSSLv3) {
    lowest = highest = SSLProtocol::kSSLProtocol3;
  } else if (settings.level == kCFStreamSocketSecurityLevelTLSv1) {
    lowest = SSLProtocol::kTLSProtocol1;
  }
  if (settings.protocolVersionMin) lowest = *settings.protocolVersionMin;
  if (settings.protocolVersionMax) highest = *settings.protocolVersionMax;
  // A highest version below TLS 1.2 is refused.
  if (highest < SSLProtocol::kTLSProtocol12) {
    closeWithError(socketError(GCDAsyncSocketOtherError, "Error in SSLSetProtocolVersionMax"));
    return;
  }
  // An empty version range is refused too.
  if (lowest > highest) {
    closeWithError(socketError(GCDAsyncSocketOtherError, "Error in SSLSetProtocolVersionMin"));
    return;
  }
  TLSProtocolOptions protocol;
  // Only a floor of 1.3 and a ceiling of 1.2 reach the TLS layer; any other bound passes 0.
  protocol.minVersion = lowest >= SSLProtocol::kTLSProtocol13 ? kTLSWireVersion13 : 0;
  protocol.maxVersion = highest <= SSLProtocol::kTLSProtocol12 ? kTLSWireVersion12 : 0;
  protocol.cipherSuites = settings.cipherSuites;
  int fd = socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
  Error err;
  auto layer = std::make_unique<TLSLayer>();
  if (settings.isServer) {
    // A server needs a certificate, and only the first one is passed to the TLS layer.
    if (settings.certificates.empty()) {
      closeWithError(socketError(GCDAsyncSocketOtherError, "Error in SSLCreateContext"));
      return;
    }
    layer->server = TLSServer::create(fd, settings.certificates.front(), &err, protocol);
  } else {
    SSLSettings ssl;
    ssl.validatesCertificateChain = settings.validatesCertificateChain;
    ssl.allowsExpiredCertificates = settings.allowsExpiredCertificates;
    ssl.allowsAnyRoot = settings.allowsAnyRoot;
    ssl.peerName = settings.peerName;
    ssl.protocol = protocol;
    std::string host;
    // The peer's address supplies a host name, used when no peer name was set.
    getHostPortFromAddress(&host, nullptr, [&] {
      sockaddr_storage storage{};
      socklen_t length = sizeof storage;
      getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&storage);
      return Data(bytes, bytes + length);
    }());
    layer->client = TLSClient::create(fd, settings.peerName.value_or(host), ssl, &err);
  }
  if (!layer->client && !layer->server) {
    // errSSLBadConfiguration gets the cipher-setting message; other codes are passed on in the SSL
    // domain.
    if (err.code == errSSLBadConfiguration) {
      closeWithError(socketError(GCDAsyncSocketOtherError, "Error in SSLSetEnabledCiphers"));
    } else {
      closeWithError(Error(kCFStreamErrorDomainSSL, err.code, err.userInfo));
    }
    return;
  }
  tls_ = std::move(layer);
  continueTLSHandshake();
}

void GCDAsyncSocket::continueTLSHandshake() {
  if (!tls_) return;
  Error err;
  auto status = tls_->handshake(&err);
  switch (status) {
    case TLSClient::Status::kDone: {
      // The socket is now secure: both halves of the TLS packet end, their timers are disarmed,
      // and both queues go on.
      flags_ &= ~(kStartingReadTLS | kStartingWriteTLS);
      flags_ |= kSocketSecure;
      notifyDelegate([](GCDAsyncSocketDelegate& d, const std::shared_ptr<GCDAsyncSocket>& s) {
        d.socketDidSecure(s);
      });
      endCurrentRead();
      endCurrentWrite();
      maybeDequeueRead();
      maybeDequeueWrite();
      break;
    }
    // The handshake needs the peer's bytes: wait for reads and stop write events.
    case TLSClient::Status::kWantRead:
      suspendWriteSource();
      resumeReadSource();
      break;
    case TLSClient::Status::kWantWrite:
      // The handshake needs to write: mark the socket not writable and wait for the write source.
      flags_ &= ~kSocketCanAcceptBytes;
      resumeWriteSource();
      break;
    default: {
      // Any other status fails the handshake and closes the socket.
      Error tlsError(kCFStreamErrorDomainSSL, err.code, err.userInfo);
      tlsError.userInfo.set("NSLocalizedRecoverySuggestion",
                            Value(std::string("Error code definition can be found in Apple's "
                                              "SecureTransport.h")));
      closeWithError(tlsError);
      break;
    }
  }
}

}  // namespace lumra
