/*
 * Exchanges zero-terminated texts with a TCP server on this machine. connectLoopbackPort makes a
 * non-blocking socket, waits for the connection and hands the socket to a LoopbackClient, whose
 * request sends one text and collects one reply. Waiting goes through waitFor, which measures
 * against a fixed deadline, so the calls block their caller but for a limited time.
 */
#include "windows/app/loopback_port_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/foundation/clock.h"
#include "core/foundation/string_buffer.h"

namespace {

// Waits for the socket to become ready for the events until the deadline.
bool waitFor(int fd, short events, std::uint32_t deadline) {
  // The time left is worked out afresh on each pass, so an interrupted poll does not extend the
  // deadline.
  while (true) {
    std::int32_t left = timeDifference(deadline, currentTime());
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, left);
    // A hang-up or error counts as ready too; the caller's next socket call then finds out what
    // happened.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Owns the socket and closes it when destroyed; several requests can follow one another on the
// same connection.
class LoopbackClient : public BlockingSocketClient {
 public:
  LoopbackClient(int fd, const PortClientLimits& limits) : fd_(fd), limits_(limits) {}
  ~LoopbackClient() override { close(fd_); }

  bool request(const char* text, StringBuffer& reply) override {
    reply.initEmpty();
    if (!text) return false;
    std::size_t length = std::strlen(text) + 1;  // with its zero byte
    // One deadline covers both sending and receiving, so a slow send leaves less time for the
    // reply.
    std::uint32_t deadline = timeAfter(currentTime(), static_cast<std::uint32_t>(limits_.receiveTimeoutMs));
    std::size_t sent = 0;
    while (sent < length) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a
      // SIGPIPE, which would end the process by default.
      ssize_t n = send(fd_, text + sent, length - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (!waitFor(fd_, POLLOUT, deadline)) return false;
      } else {
        return false;
      }
    }
    char buffer[512];
    std::int32_t received = 0;
    while (true) {
      // Peeking leaves the bytes queued until the end of the reply has been looked for.
      ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_PEEK);
      if (n == 0) break;  // closed before the reply ended
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLIN, deadline)) continue;
        break;
      }
      // Take the bytes up to and with the zero byte; later bytes stay unread.
      const char* end = static_cast<const char*>(std::memchr(buffer, 0, static_cast<std::size_t>(n)));
      // With "ok", a zero byte and "next" queued, three bytes are taken and "next" waits for the
      // following request.
      std::size_t take = end ? static_cast<std::size_t>(end - buffer) + 1 : static_cast<std::size_t>(n);
      if (recv(fd_, buffer, take, 0) != static_cast<ssize_t>(take)) break;
      std::size_t textBytes = end ? take - 1 : take;
      received += static_cast<std::int32_t>(textBytes);
      // The terminator is not counted, so a text of exactly replyCapacity bytes is still accepted.
      if (received > limits_.replyCapacity) break;
      buffer[textBytes] = 0;
      reply.appendText(buffer);
      if (end) return true;
    }
    // A partial reply is dropped: the caller gets either the whole text or an empty one with
    // false.
    reply.initEmpty();
    return false;
  }

 private:
  int fd_;
  PortClientLimits limits_;
};

}  // namespace

BlockingSocketClient* connectLoopbackPort(std::int32_t port, const PortClientLimits& limits) {
  if (port < kFirstClientPort || port > kLastClientPort) return nullptr;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (!connected && errno == EINPROGRESS) {
    std::uint32_t deadline = timeAfter(currentTime(), static_cast<std::uint32_t>(limits.connectTimeoutMs));
    int error = 0;
    socklen_t size = sizeof(error);
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    connected = waitFor(fd, POLLOUT, deadline) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                error == 0;
  }
  if (!connected) {
    close(fd);
    return nullptr;
  }
  return new LoopbackClient(fd, limits);
}

void installLoopbackPortClients() { setPortClientConnector(connectLoopbackPort); }
