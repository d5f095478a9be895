/*
 * Drives a SOCKS5 client handshake through up to three request/answer rounds: the method greeting,
 * an optional user/password exchange, then CONNECT. Each round puts its request in output_ and
 * collects the proxy's answer in answer_. bytesWanted sizes each read so feed never takes bytes
 * beyond the current answer. answerReceived checks each full answer, then queues the next request
 * or moves to kDone or kFailed. A failure clears any pending output and records the error.
 */
#include "platform/CFNetwork/SOCKS5Negotiation.h"

#include <utility>

#include "platform/CFNetwork/CFNetworkErrors.h"

namespace lumra {

namespace {

constexpr std::uint8_t kSOCKSVersion5 = 5;
constexpr std::uint8_t kSOCKSMethodNone = 0;
constexpr std::uint8_t kSOCKSMethodUserPassword = 2;
constexpr std::uint8_t kSOCKSNoAcceptableMethod = 0xff;
constexpr std::uint8_t kSOCKSUserPasswordVersion = 1;
constexpr std::uint8_t kSOCKSCommandConnect = 1;
constexpr std::uint8_t kSOCKSAddressIPv4 = 1;
constexpr std::uint8_t kSOCKSAddressDomain = 3;
constexpr std::uint8_t kSOCKSAddressIPv6 = 4;

// The texts of RFC 1928's reply codes.
std::string socksReplyText(std::uint8_t reply) {
  switch (reply) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "reply " + std::to_string(reply);
  }
}

void socksAppendText(Data& out, const std::string& text) {
  // The length prefix is a single byte, which is why the constructor caps host, user and password
  // at 255.
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

SOCKS5Negotiation::SOCKS5Negotiation(std::string host, int port,
                                     std::optional<Credentials> credentials)
    : host_(std::move(host)), port_(port), credentials_(std::move(credentials)) {
  // Checked before anything is queued, so a bad host leaves output_ empty and the stage kFailed,
  // where bytesWanted returns 0.
  if (host_.empty() || host_.size() > 255 || port_ <= 0 || port_ > 65535) {
    fail(kCFSOCKS5ErrorBadState, "The host cannot be named to a SOCKS proxy.");
    return;
  }
  if (credentials_ && (credentials_->user.empty() || credentials_->user.size() > 255 ||
                       credentials_->password.size() > 255)) {
    fail(kCFSOCKS5ErrorBadCredentials, "The SOCKS user name or password is too long or empty.");
    return;
  }
  // Greeting layout: version, method count, then the methods; no-authentication is always offered,
  // user/password only with credentials.
  output_ = {kSOCKSVersion5};
  if (credentials_) {
    output_.insert(output_.end(), {2, kSOCKSMethodNone, kSOCKSMethodUserPassword});
  } else {
    output_.insert(output_.end(), {1, kSOCKSMethodNone});
  }
}

Data SOCKS5Negotiation::takeOutput() { return std::exchange(output_, Data()); }

std::size_t SOCKS5Negotiation::bytesWanted() const {
  // Reading waits until the pending request has been taken, so an answer is never collected ahead
  // of its request.
  if (!output_.empty()) return 0;
  switch (stage_) {
    case Stage::kGreeting:
    case Stage::kAuthentication:
      // Both the method choice and the RFC 1929 status answer are two bytes long.
      return 2 - answer_.size();
    case Stage::kConnect:
      return connectAnswerLength() - answer_.size();
    default:
      return 0;
  }
}

std::size_t SOCKS5Negotiation::connectAnswerLength() const {
  // VER REP RSV ATYP, then the bound address and port; the first address byte tells a name's
  // length.
  if (answer_.size() < 5) return 5;
  switch (answer_[3]) {
    case kSOCKSAddressIPv4:
      return 4 + 4 + 2;
    case kSOCKSAddressIPv6:
      return 4 + 16 + 2;
    default:
      // Any other type is sized as a domain name here; answerReceived rejects unknown types once
      // the whole answer is in.
      return 4 + 1 + answer_[4] + 2;
  }
}

void SOCKS5Negotiation::feed(const std::uint8_t* bytes, std::size_t length) {
  // Bytes past the current answer are dropped, not kept, so a caller must not feed more than
  // bytesWanted.
  if (length > bytesWanted()) length = bytesWanted();
  answer_.insert(answer_.end(), bytes, bytes + length);
  // The stage check keeps kDone and kFailed, where bytesWanted is also 0, from running
  // answerReceived again.
  if (bytesWanted() == 0 && (stage_ == Stage::kGreeting || stage_ == Stage::kAuthentication ||
                             stage_ == Stage::kConnect)) {
    answerReceived();
  }
}

void SOCKS5Negotiation::answerReceived() {
  // answer_ is emptied here so the next answer starts from zero bytes.
  const Data answer = std::exchange(answer_, Data());
  switch (stage_) {
    case Stage::kGreeting: {
      if (answer[0] != kSOCKSVersion5) {
        fail(kCFSOCKSErrorUnsupportedServerVersion, "The proxy does not speak SOCKS5.");
        return;
      }
      if (answer[1] == kSOCKSNoAcceptableMethod) {
        fail(kCFSOCKS5ErrorNoAcceptableMethod,
             credentials_ ? "The SOCKS proxy accepts no method this client offers."
                          : "The SOCKS proxy asks for a user name and password.");
        return;
      }
      // User/password is taken only when this client offered it; without credentials that choice
      // falls to the unsupported-method failure below.
      if (answer[1] == kSOCKSMethodUserPassword && credentials_) {
        output_ = {kSOCKSUserPasswordVersion};
        socksAppendText(output_, credentials_->user);
        socksAppendText(output_, credentials_->password);
        stage_ = Stage::kAuthentication;
        return;
      }
      if (answer[1] != kSOCKSMethodNone) {
        fail(kCFSOCKS5ErrorUnsupportedNegotiationMethod,
             "The SOCKS proxy chose a method this client did not offer.");
        return;
      }
      break;
    }
    case Stage::kAuthentication:
      // Only the status byte is checked; any nonzero value means refusal.
      if (answer[1] != 0) {
        fail(kCFSOCKS5ErrorBadCredentials, "The SOCKS proxy refused the user name or password.");
        return;
      }
      break;
    case Stage::kConnect:
      if (answer[0] != kSOCKSVersion5) {
        fail(kCFSOCKS5ErrorBadState, "The SOCKS proxy's answer is malformed.");
        return;
      }
      if (answer[1] != 0) {
        fail(kCFSOCKS5ErrorBadState,
             "The SOCKS proxy could not connect: " + socksReplyText(answer[1]) + ".");
        return;
      }
      if (answer[3] != kSOCKSAddressIPv4 && answer[3] != kSOCKSAddressIPv6 &&
          answer[3] != kSOCKSAddressDomain) {
        fail(kCFSOCKS5ErrorBadResponseAddr, "The SOCKS proxy's bound address is malformed.");
        return;
      }
      stage_ = Stage::kDone;
      return;
    default:
      return;
  }
  // Greeting or authentication passed: ask for the tunnel.
  output_ = {kSOCKSVersion5, kSOCKSCommandConnect, 0, kSOCKSAddressDomain};
  socksAppendText(output_, host_);
  // The port goes out in network byte order: 8080 becomes 0x1F, 0x90.
  output_.push_back(static_cast<std::uint8_t>(port_ >> 8));
  output_.push_back(static_cast<std::uint8_t>(port_ & 0xff));
  stage_ = Stage::kConnect;
}

void SOCKS5Negotiation::fail(long code, std::string description) {
  stage_ = Stage::kFailed;
  output_.clear();
  error_ = CFNetworkError(code, std::move(description));
}

}  // namespace lumra
