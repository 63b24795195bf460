/*
 * Answers libssh's agent requests on one end of a socket pair, while the other end goes to libssh.
 * A thread reads one message and writes one reply at a time: the key list is made up here from the
 * stored key, signing goes to the real agent. The loop ends once a read gives nothing or a write
 * fails, which the destructor forces.
 */
#include "ssh/agent_key_proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "ssh/ssh_error.h"

namespace prellix {

namespace {

constexpr unsigned char kAgentFailure = 5;
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr unsigned char kSignRequest = 13;

// Most significant byte first, as SSH numbers travel: 258 becomes 00 00 01 02.
void appendUint32(std::string& out, std::uint32_t value) {
  out += char(value >> 24);
  out += char(value >> 16);
  out += char(value >> 8);
  out += char(value);
}

void appendString(std::string& out, const std::string& text) {
  appendUint32(out, std::uint32_t(text.size()));
  out += text;
}

}  // namespace

AgentKeyProxy::AgentKeyProxy(SshAgentConnection& agent, AgentIdentity key)
    : agent_(agent), key_(std::move(key)) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw SshError::general(SshErrorKind::authentication, "Could not set up the SSH agent connection");
  }
  ownEnd_ = ends[0];
  libraryEnd_ = ends[1];
  // Started last, because serve() reads ownEnd_ at once.
  thread_ = std::thread([this] { serve(); });
}

AgentKeyProxy::~AgentKeyProxy() {
  // Wakes the thread out of its read; libssh's end stays libssh's to close.
  ::shutdown(ownEnd_, SHUT_RDWR);
  thread_.join();
  ::close(ownEnd_);
}

void AgentKeyProxy::serve() {
  while (auto message = SshAgentConnection::readMessage(ownEnd_)) {
    const auto type = static_cast<unsigned char>((*message)[0]);
    std::string reply;
    if (type == kRequestIdentities) {
      reply += char(kIdentitiesAnswer);
      appendUint32(reply, 1);
      appendString(reply, key_.blob);
      appendString(reply, key_.comment);
    } else if (type == kSignRequest) {
      try {
        // Request and reply pass through unchanged. An exception must become a failure reply here:
        // leaving the thread's function, it would end the process.
        reply = agent_.request(*message);
      } catch (const std::exception&) {
        reply = std::string(1, char(kAgentFailure));
      }
    } else {
      reply = std::string(1, char(kAgentFailure));
    }
    if (!SshAgentConnection::writeMessage(ownEnd_, reply)) return;
  }
}

}  // namespace prellix
