/*
 * Runs a ProFTPD server with mod_sftp for as long as the fixture lives. The constructor makes the
 * folder, keys, port and configuration in that order, because the configuration names the others,
 * then starts the server and waits for its port. The pid it keeps is what kill() ends, both on
 * request and from the destructor.
 */
#include "support/proftpd_fixture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/fixture_process.h"

namespace prellix::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "/usr/sbin/proftpd";
constexpr const char* kSftpModule = "/usr/lib/proftpd/mod_sftp.so";

}  // namespace

// Returns the first obstacle found. The constructor asks too and throws the same text, so a test
// that wants to skip has to ask beforehand.
std::string ProftpdFixture::unavailableReason() {
  if (geteuid() != 0) return "ProFTPD switches to the signed-in account: root only";
  if (!fs::exists(kProgram)) return "ProFTPD is not installed (proftpd-core)";
  if (!fs::exists(kSftpModule)) return "mod_sftp is not installed (proftpd-mod-crypto)";
  return "";
}

ProftpdFixture::ProftpdFixture(ProftpdLimit limit) {
  if (const std::string reason = unavailableReason(); !reason.empty()) throw std::runtime_error(reason);
  dir_ = makeFixtureDir("proftpd");
  keyUser_ = currentUserName();
  try {
    runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host_ed25519"});
    runProgram({"ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-N", "", "-f", dir_ + "/host_ecdsa"});
    // The tests' key; mod_sftp reads authorised keys only in the RFC 4716 form.
    runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keyPath(TestKey::ed25519)});
    // The shell is needed for the redirection, since runProgram discards standard output. The
    // paths arrive as $0 and $1, so the shell does not parse them as code.
    runProgram({"sh", "-c", "ssh-keygen -e -f \"$0\" > \"$1\"", keyPath(TestKey::ed25519) + ".pub",
                dir_ + "/authorized_keys"});
    port_ = freeLoopbackPort();
    writeConfig(limit);
    const std::string log = dir_ + "/proftpd.log";
    pid_ = startServerProcess({kProgram, "-n", "-q", "-c", dir_ + "/proftpd.conf"}, log);
    // Takes pid_ by reference and sets it to 0 if the server exits by itself, which leaves kill()
    // below nothing to do.
    waitUntilListening(pid_, port_, log, "proftpd");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the server and the folder are
    // cleared away here.
    kill();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

ProftpdFixture::~ProftpdFixture() {
  // The server goes first, so that it no longer writes into the folder while that is being
  // removed.
  kill();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void ProftpdFixture::writeConfig(ProftpdLimit limit) {
  // The stream is flushed and closed on return, before the constructor starts the server that
  // reads the file.
  std::ofstream config(dir_ + "/proftpd.conf");
  config << "ModulePath /usr/lib/proftpd\n"
         << "LoadModule mod_sftp.c\n"
         << "ServerType standalone\n"
         << "ServerName \"prellix test\"\n"
         // Only this address and port, nothing of the machine's own set-up.
         << "UseIPv6 off\n"
         << "DefaultAddress 127.0.0.1\n"
         << "SocketBindTight on\n"
         << "Port " << port_ << "\n"
         << "PidFile " << dir_ << "/proftpd.pid\n"
         << "ScoreboardFile " << dir_ << "/proftpd.scoreboard\n"
         << "<IfModule mod_ctrls.c>\n  ControlsEngine off\n</IfModule>\n"
         << "DelayTable none\n"
         << "WtmpLog off\n"
         << "TransferLog none\n"
         << "UseReverseDNS off\n"
         << "MaxInstances 200\n"
         << "User root\n"
         << "Group root\n"
         << "Umask 022\n"
         << "SFTPEngine on\n"
         << "SFTPLog " << dir_ << "/sftp.log\n"
         << "SFTPHostKey " << dir_ << "/host_ed25519\n"
         << "SFTPHostKey " << dir_ << "/host_ecdsa\n"
         << "SFTPAuthMethods publickey\n"
         << "SFTPAuthorizedUserKeys file:" << dir_ << "/authorized_keys\n"
         << "SFTPCompression off\n"
         // The account the tests run as, without a valid shell or PAM.
         << "AuthOrder mod_auth_unix.c\n"
         << "RootLogin on\n"
         << "UseFtpUsers off\n"
         << "RequireValidShell off\n"
         << "<Directory />\n"
         << "  AllowOverwrite on\n"
         << "  AllowStoreRestart on\n"
         << "  AllowRetrieveRestart on\n"
         << "</Directory>\n";
  // The limit is added after the closing </Directory>, so it applies to the server as a whole.
  switch (limit) {
    case ProftpdLimit::none:
      break;
    case ProftpdLimit::oneChannelPerConnection:
      config << "SFTPMaxChannels 1\n";
      break;
    case ProftpdLimit::twoConnectionsPerHost:
      config << "MaxClientsPerHost 2\n";
      break;
  }
}

void ProftpdFixture::kill() {
  // Each connection is a process of its own below the listener.
  killProcessTree(pid_);
  // Makes a second call harmless, as when a test calls kill() and the destructor follows:
  // killProcessTree returns at once for 0.
  pid_ = 0;
}

// Only builds the name, so the constructor can call it before the key exists. Other keys are
// refused because this fixture generates no files for them.
std::string ProftpdFixture::keyPath(TestKey key) const {
  if (key != TestKey::ed25519)
    throw std::invalid_argument("the ProFTPD fixture authorises the ed25519 key only");
  return dir_ + "/id_ed25519";
}

// The server's log comes first, then that of mod_sftp; one that was never written adds nothing.
std::string ProftpdFixture::logText() const {
  return readTextFile(dir_ + "/proftpd.log") + readTextFile(dir_ + "/sftp.log");
}

}  // namespace prellix::test
