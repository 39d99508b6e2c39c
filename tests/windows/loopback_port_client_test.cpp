// Port clients reach only the loopback address, and a reply that is late, too long or cut off
// fails the request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "core/foundation/string_buffer.h"
#include "windows/app/loopback_port_client.h"

namespace {

// A loopback server for one connection: reads the request up to its zero byte, answers with
// the given bytes (or nothing), then waits for the client to go.
class OneShotServer {
 public:
  // The socket is bound with port 0, since the address starts zeroed, so the system picks a free
  // port and getsockname reads it back. Listening starts before the constructor returns, so a
  // client can connect at once even if the thread has not reached accept yet.
  explicit OneShotServer(std::string answer, bool closeAfterAnswer = false)
      : answer_(std::move(answer)), closeAfterAnswer_(closeAfterAnswer) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t size = sizeof(a);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    listen(listener_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    // The thread ends only after a client has connected and, unless the server closes first, gone
    // again. Tests therefore declare the client after the server, so that it is destroyed first;
    // the other way round this join would hang.
    thread_.join();
    close(listener_);
  }
  int port = 0;
  std::string request;

 private:
  void serve() {
    int c = accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    char byte;
    while (recv(c, &byte, 1, 0) == 1 && byte) request += byte;
    // MSG_NOSIGNAL turns a send to a client that has already gone into an error instead of a
    // signal that ends the test process.
    if (!answer_.empty()) send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    // Keeping the connection open leaves the client's own time-out or cap to end the request, not
    // an end of stream.
    if (!closeAfterAnswer_)
      while (recv(c, &byte, 1, 0) > 0) {
      }
    close(c);
  }
  std::string answer_;
  bool closeAfterAnswer_;
  int listener_;
  std::thread thread_;
};

PortClientLimits shortLimits() {
  PortClientLimits limits;
  limits.connectTimeoutMs = 2000;
  limits.receiveTimeoutMs = 300;
  limits.replyCapacity = 16;
  return limits;
}

TEST(LoopbackPortClient, AReplyEndsAtItsZeroByte) {
  // The length is given because the text holds a zero byte: 2 + 1 + 5 = 8 bytes.
  OneShotServer server(std::string("ok\0extra", 8));
  std::unique_ptr<BlockingSocketClient> client(connectLoopbackPort(server.port, shortLimits()));
  ASSERT_NE(client, nullptr);
  StringBuffer reply;
  EXPECT_TRUE(client->request("hello", reply));
  EXPECT_STREQ(reply.data(), "ok");
  // The server answers only after reading the request's zero byte, so the request is complete once
  // the reply is in.
  client.reset();
  EXPECT_EQ(server.request, "hello");
}

TEST(LoopbackPortClient, LateLongAndCutOffRepliesFail) {
  struct Case {
    const char* name;
    std::string answer;
    bool closeAfter;
  };
  // An empty answer sends nothing, so the 300 ms receive time-out ends the first case. The second
  // sends 40 characters against a capacity of 16, and the third closes after 7 bytes with no zero
  // byte.
  const Case cases[] = {
      {"no reply within the time-out", "", false},
      {"longer than the cap", std::string(40, 'x') + std::string(1, '\0'), false},
      {"closed before the zero byte", "partial", true},
  };
  for (const Case& c : cases) {
    OneShotServer server(c.answer, c.closeAfter);
    std::unique_ptr<BlockingSocketClient> client(connectLoopbackPort(server.port, shortLimits()));
    ASSERT_NE(client, nullptr) << c.name;
    StringBuffer reply;
    EXPECT_FALSE(client->request("hello", reply)) << c.name;
    // A failed request must not leave part of a reply behind, such as "partial".
    EXPECT_TRUE(!reply.isSet() || reply.length() == 0) << c.name;
  }
}

TEST(LoopbackPortClient, NoClientForAClosedPortOrAPortOutsideTheRange) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t size = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  int port = ntohs(a.sin_port);
  close(s);  // bound once, nobody listens now
  EXPECT_EQ(connectLoopbackPort(port, shortLimits()), nullptr);
  // These lie just below 1024 and just above 65535, the largest port number.
  EXPECT_EQ(connectLoopbackPort(1023, shortLimits()), nullptr);
  EXPECT_EQ(connectLoopbackPort(65536, shortLimits()), nullptr);
}

}  // namespace
