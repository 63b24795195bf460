// Opening a login's TCP connection across every address of a host, within one
// time limit: a name with an IPv6 and an IPv4 address reaches a server that
// listens on IPv4 only, and neither a silent address nor a hanging name
// lookup holds a login past its limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "ssh/silent_listener.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_test_env.h"
#include "ssh/tcp_connector.h"

namespace prellix::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TcpAddress address(const std::string& numeric, int port) {
  return resolveWithSystem(numeric, port).front();
}

int peerPort(const UniqueFd& fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &length);
  return peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
}

// A loopback port that refuses: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// Whether a connection attempt to a full listener stays unanswered here; some
// kernels complete it anyway (SYN cookies), and then it is no silent address.
bool fullListenerIsSilent(const SilentListener& listener) {
  try {
    TcpConnector::connectFirst({address("127.0.0.1", listener.port())}, Clock::now() + milliseconds(300));
    return false;
  } catch (const TcpTimedOut&) {
    return true;
  }
}

// Bounds that tell a wrong wait from a right one on a loaded machine: the
// wrong waits are made long (a stagger, a lookup of 30 s), the right ones are
// expected within half of that; kNoHang only stops a hang.
constexpr milliseconds kLongStagger{30000};
constexpr milliseconds kLookupHangs{30000};
constexpr milliseconds kNoHang{60000};

// A name lookup that takes far longer than any time limit given to it; its
// thread is left behind and ends by itself.
std::vector<TcpAddress> hangingResolver(const std::string&, int) {
  std::this_thread::sleep_for(kLookupHangs);
  return {};
}

class TcpConnectTest : public SshTestBase {};

TEST_F(TcpConnectTest, EachAddressIsTriedInTurnUntilOneAccepts) {
  const int listening = sshd().port();  // sshd listens on 127.0.0.1 only
  RefusingPort refusing;
  struct Case {
    const char* what;
    std::vector<TcpAddress> addresses;
  } cases[] = {
      // "localhost" on a standard install: ::1 first, and nothing listens there.
      {"IPv6 refused, then IPv4", {address("::1", listening), address("127.0.0.1", listening)}},
      {"two refused, then one listening",
       {address("127.0.0.1", refusing.port()), address("::1", refusing.port()),
        address("127.0.0.1", listening)}},
      {"the first accepts", {address("127.0.0.1", listening), address("::1", listening)}},
  };
  // A stagger far longer than any loaded machine takes to refuse: waiting
  // for it instead of moving on at a refusal would take 30 s per address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    const UniqueFd fd = TcpConnector::connectFirst(c.addresses, start + kNoHang, kLongStagger);
    EXPECT_EQ(peerPort(fd), listening);
    EXPECT_LT(Clock::now() - start, kLongStagger / 2) << "a refusal moves on at once";
  }
}

TEST_F(TcpConnectTest, AllRefusedFailsWithTheSocketErrorAndNoAddressFailsToo) {
  RefusingPort refusing;
  try {
    TcpConnector::connectFirst({address("::1", refusing.port()), address("127.0.0.1", refusing.port())},
                               Clock::now() + std::chrono::seconds(10));
    FAIL() << "connected";
  } catch (const SshError& error) {
    EXPECT_STREQ(error.what(), "Connection refused");
  }
  EXPECT_THROW(TcpConnector::connectFirst({}, Clock::now() + std::chrono::seconds(1)), SshError);
}

TEST_F(TcpConnectTest, ASilentAddressDoesNotHoldUpTheNext) {
  SilentListener silent(0);
  silent.fill();
  if (!fullListenerIsSilent(silent)) GTEST_SKIP() << "this kernel answers a full listen queue";
  const int listening = sshd().port();
  const auto start = Clock::now();
  const UniqueFd fd =
      TcpConnector::connectFirst({address("127.0.0.1", silent.port()), address("127.0.0.1", listening)},
                                 start + kNoHang, milliseconds(200));
  const auto took = Clock::now() - start;
  EXPECT_EQ(peerPort(fd), listening);
  EXPECT_GE(took, milliseconds(200)) << "the silent address had its stagger first";
  EXPECT_LT(took, kNoHang / 2) << "the next address was tried before the time limit";

  // Only silence: the time limit ends it.
  const auto again = Clock::now();
  EXPECT_THROW(TcpConnector::connectFirst({address("127.0.0.1", silent.port())}, again + milliseconds(500)),
               TcpTimedOut);
  EXPECT_LT(Clock::now() - again, kNoHang / 2) << "no hang";
}

TEST_F(TcpConnectTest, NameLookupIsBoundedByTheTimeLimit) {
  const auto start = Clock::now();
  EXPECT_THROW(TcpConnector::resolve(hangingResolver, "slow.test", 22, start + milliseconds(200)),
               TcpTimedOut);
  EXPECT_LT(Clock::now() - start, kLookupHangs / 2) << "the lookup was left behind";

  const HostResolver failing = [](const std::string& host, int) -> std::vector<TcpAddress> {
    throw SshError(SshErrorKind::connect,
                   "Failed to resolve hostname " + host + " (Name or service not known)");
  };
  try {
    TcpConnector::resolve(failing, "nowhere.test", 22, Clock::now() + std::chrono::seconds(5));
    FAIL() << "resolved";
  } catch (const SshError& error) {
    EXPECT_STREQ(error.what(), "Failed to resolve hostname nowhere.test (Name or service not known)");
  }
  EXPECT_FALSE(resolveWithSystem("127.0.0.1", 22).empty());
}

// The whole login: a host name that resolves to ::1 and 127.0.0.1, in that
// order, as "localhost" does on a standard install, with the server on IPv4
// only. libssh's own connect took the first address and failed with
// "Connection refused".
TEST_F(TcpConnectTest, ALoginReachesTheServerThroughTheSecondAddressOfAName) {
  SshClientOptions dualStack = options();
  dualStack.resolver = [](const std::string& host, int port) {
    EXPECT_EQ(host, "dual-stack.test");
    return std::vector<TcpAddress>{address("::1", port), address("127.0.0.1", port)};
  };
  SshClientService service(dualStack);
  ServerConnection connection = keyConnection("dual", TestKey::ed25519);
  connection.host = "dual-stack.test";
  runTask(service.connect(connection));
  EXPECT_TRUE(service.hasSession("dual"));
  EXPECT_NE(readLocal(knownHostsPath()).find("[dual-stack.test]:" + std::to_string(sshd().port())),
            std::string::npos)
      << "the host key is recorded under the name that was asked for";

  // A lookup that hangs fails the login within the TCP time limit.
  SshClientOptions hanging = options();
  hanging.timeouts.tcpConnect = milliseconds(300);
  hanging.resolver = hangingResolver;
  SshClientService slow(hanging);
  const auto start = Clock::now();
  EXPECT_EQ(errorOf(slow.connect(connection)),
            "Exception: Connection to dual-stack.test:" + std::to_string(sshd().port()) +
                " timed out after 0.3 seconds");
  EXPECT_LT(Clock::now() - start, kLookupHangs / 2) << "the lookup was left behind";
}

}  // namespace
}  // namespace prellix::test
