// Servers need not send every attribute. A small filter in front of the real
// SFTP server drops all attributes of the entries whose names start with
// "bare" from listing replies, so the listing's rules for absent values run
// against a real session.
#include <sys/stat.h>

#include <filesystem>

#include "ssh/sftp_service.h"
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

const char* const filterScript = R"PY(
import os, struct, subprocess, threading

server = subprocess.Popen(['/usr/lib/openssh/sftp-server'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)

def forward_requests():
    while True:
        data = os.read(0, 65536)
        if not data:
            break
        server.stdin.write(data)
    server.stdin.close()

threading.Thread(target=forward_requests, daemon=True).start()

def read_exact(n):
    data = b''
    while len(data) < n:
        more = server.stdout.read(n - len(data))
        if not more:
            return None
        data += more
    return data

def attributes_end(body, at):
    flags, = struct.unpack_from('>I', body, at)
    at += 4
    if flags & 0x1: at += 8
    if flags & 0x2: at += 8
    if flags & 0x4: at += 4
    if flags & 0x8: at += 8
    if flags & 0x80000000:
        count, = struct.unpack_from('>I', body, at)
        at += 4
        for _ in range(2 * count):
            length, = struct.unpack_from('>I', body, at)
            at += 4 + length
    return at

while True:
    head = read_exact(4)
    if head is None:
        break
    body = read_exact(struct.unpack('>I', head)[0])
    if body[0] == 104:  # a NAME reply: the entries of a listing
        count, = struct.unpack_from('>I', body, 5)
        rewritten = bytearray(body[:9])
        at = 9
        for _ in range(count):
            name_length, = struct.unpack_from('>I', body, at)
            name = body[at + 4:at + 4 + name_length]
            long_length, = struct.unpack_from('>I', body, at + 4 + name_length)
            attributes = at + 8 + name_length + long_length
            end = attributes_end(body, attributes)
            rewritten += body[at:attributes]
            rewritten += struct.pack('>I', 0) if name.startswith(b'bare') else body[attributes:end]
            at = end
        body = bytes(rewritten)
    os.write(1, struct.pack('>I', len(body)) + body)
)PY";

class SftpMissingAttributesTest : public SshTestBase {};

TEST_F(SftpMissingAttributesTest, AbsentSizeTimeAndPermissions) {
  const std::string script = scratch_ + "/filter.py";
  writeLocal(script, filterScript);
  chmod(scratch_.c_str(), 0755);
  chmod(script.c_str(), 0644);
  SshdFixture server(SshdOptions{{"ForceCommand /usr/bin/python3 " + script}});
  SshClientService pool(options());
  SftpService sftp(pool);
  runTask(pool.connect(keyConnection("filtered", TestKey::ed25519, std::nullopt, server)));

  const std::string dir = server.makeRemoteDir("attributes");
  writeLocal(dir + "/bare-file", "12345");
  chmod((dir + "/bare-file").c_str(), 0644);
  fs::create_directory(dir + "/bare-folder");
  writeLocal(dir + "/normal", "123");
  chmod((dir + "/normal").c_str(), 0640);

  const auto files = runTask(sftp.listDirectory("filtered", dir));
  ASSERT_EQ(files.size(), 3u);
  // Without permissions nothing is a folder, so all three are files, by name.
  EXPECT_EQ(files[0].name, "bare-file");
  EXPECT_EQ(files[1].name, "bare-folder");
  EXPECT_EQ(files[2].name, "normal");
  for (int i : {0, 1}) {
    EXPECT_EQ(files[i].size, 0);
    EXPECT_FALSE(files[i].modified);
    EXPECT_FALSE(files[i].isDirectory);
    EXPECT_EQ(files[i].permissions, "---------");
  }
  EXPECT_EQ(files[2].size, 3);
  EXPECT_TRUE(files[2].modified);
  EXPECT_EQ(files[2].permissions, "rw-r-----");

  // The size walk counts an entry without a size as 0 and does not descend
  // into a folder it cannot recognise.
  writeLocal(dir + "/bare-folder/inner", std::string(1000, 'x'));
  EXPECT_EQ(runTask(sftp.getDirectorySize("filtered", dir)), 3);
}

}  // namespace
}  // namespace prellix::test
