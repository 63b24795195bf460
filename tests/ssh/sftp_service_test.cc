// The SFTP file service against a real server: listings, attributes, the
// recursive walks, reading and writing files, sharing one client.
#include "ssh/sftp_service.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <utility>

#include "ssh/sftp_client.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

// These tests drive the SFTP service against an sshd whose files lie on the local disk, so one
// side of a check goes through the protocol and the other straight to the file system. The fixture
// logs in as "srv", builds the service on the pool and asks for a folder named after the test. A
// single operation is run to its end with runTask, and errorOf turns its failure into text.
// Operations that must overlap are started with spawn, write their results through pointers into
// the test's locals, and are waited for with pumpUntil.
std::string randomBytes(std::size_t size, unsigned seed) {
  // The standard fixes the mt19937 sequence, so the same size and seed give the same bytes on each
  // run and a mismatch can be repeated.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(generator() & 0xFF);
  return bytes;
}

// Keeps the listing's order and any duplicates, so comparing the result with a literal vector
// checks sorting and completeness at once.
std::vector<std::string> namesOf(const std::vector<SftpFileModel>& files) {
  std::vector<std::string> names;
  for (const SftpFileModel& file : files) names.push_back(file.name);
  return names;
}

// The reference points into the caller's vector, so the vector must outlive it. A missing name
// throws instead of returning something to test for, which lets the checks read a field directly
// from the result.
const SftpFileModel& entryNamed(const std::vector<SftpFileModel>& files, const std::string& name) {
  for (const SftpFileModel& file : files)
    if (file.name == name) return file;
  throw std::runtime_error("no entry " + name);
}

// Two readers read to their ends in alternating chunks of at most 1 MiB, with
// between() after each of the first's: each reader's requests stay in flight
// while the other's replies are taken.
std::pair<std::string, std::string> readInTurns(RemoteReader& first, RemoteReader& second,
                                                const std::function<void()>& between) {
  std::pair<std::string, std::string> got;
  // Returns false once the reader has no more chunks, which is what ends that reader's part in the
  // loop below.
  auto take = [](RemoteReader& reader, std::string& into) {
    auto chunk = runTask(reader.next());
    if (!chunk) return false;
    EXPECT_LE(chunk->size(), 1024u * 1024u);
    into.append(chunk->begin(), chunk->end());
    return true;
  };
  // A reader that has ended is not asked again, while between() still runs on each round until
  // both are done. With files of 3 MiB + 123 and 70000 bytes, the first needs at least four chunks
  // and one more call to learn of the end, so there are at least five rounds.
  for (bool moreFirst = true, moreSecond = true; moreFirst || moreSecond;) {
    if (moreFirst) moreFirst = take(first, got.first);
    between();
    if (moreSecond) moreSecond = take(second, got.second);
  }
  return got;
}

// Every process that has path open, found through /proc.
bool anyProcessHasOpen(const std::string& path) {
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::error_code error;
    fs::directory_iterator fds(process.path() / "fd", error);
    // A process may end during the walk, or its descriptors may not be readable by this user. It
    // is passed over and counts as not having the file open.
    if (error) continue;
    for (const auto& fd : fds) {
      // The link text is the kernel's absolute path, so the argument must be spelled the same way,
      // without links or a trailing slash. If the descriptor was closed meanwhile, read_symlink
      // yields an empty path, which matches nothing.
      if (fs::read_symlink(fd.path(), error) == path) return true;
    }
  }
  return false;
}

// Gives each test a live session "srv", a service on top of it and a folder of its own. The base
// class owns the server and the pool, so its SetUp runs first and its TearDown last.
class SftpServiceTest : public SshTestBase {
 protected:
  void SetUp() override {
    SshTestBase::SetUp();
    connectWithKey("srv");
    sftp_ = std::make_unique<SftpService>(pool());
    // Test names are unique within a suite, so tests do not meet each other's files, and exact
    // entry counts can be expected.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = sshd().makeRemoteDir(name);
  }
  void TearDown() override {
    // The service was built on the base's pool, so it goes before the base tears that down.
    sftp_.reset();
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // keep the base's TearDown from running.
    fs::remove_all(dir_, ignored);
    SshTestBase::TearDown();
  }
  SftpService& sftp() { return *sftp_; }

  // Works on the session "srv" that SetUp opened. A test that disconnects it has to connect again
  // before calling this.
  std::vector<SftpFileModel> list(const std::string& path) {
    return runTask(sftp().listDirectory("srv", path));
  }

  // Reads a whole reader, checking the chunk rules on the way.
  static std::string drain(RemoteReader& reader) {
    std::string content;
    while (auto chunk = runTask(reader.next())) {
      // The end is told by an absent chunk, so a chunk that is present must hold bytes. An empty
      // file therefore yields no chunk at all.
      EXPECT_FALSE(chunk->empty());
      EXPECT_LE(chunk->size(), 1024u * 1024u);
      content.append(chunk->begin(), chunk->end());
    }
    return content;
  }

  // A pointer because the service needs the pool, so it is made in SetUp rather than with the
  // fixture object.
  std::unique_ptr<SftpService> sftp_;
  // Absolute and without a trailing slash, as the tests append "/name" to it. The same text is
  // valid for the server and for local file calls.
  std::string dir_;
};

TEST_F(SftpServiceTest, ListingOrderPathsAndAttributes) {
  writeLocal(dir_ + "/b.txt", "bbb");
  writeLocal(dir_ + "/A", "");
  writeLocal(dir_ + "/a.txt", "0123456789");
  fs::create_directory(dir_ + "/z");
  fs::create_directory_symlink(dir_ + "/z", dir_ + "/link");
  // The modes are set with chmod after creation because the umask would otherwise take bits away.
  chmod((dir_ + "/a.txt").c_str(), 0755);
  chmod((dir_ + "/b.txt").c_str(), 0);
  chmod((dir_ + "/A").c_str(), 04777);
  const utimbuf times{1000000000, 1000000000};
  // Comes after the file was written, since writing sets the modification time anew. The fixed
  // value lets the listing be compared to the second.
  utime((dir_ + "/b.txt").c_str(), &times);

  // The trailing slash must not change the result: joining it blindly would give paths with a
  // double slash.
  for (const std::string& listed : {dir_, dir_ + "/"}) {
    const auto files = list(listed);
    // Folders come first, so "z" leads. The rest compare in lower case: "A" becomes "a", a prefix
    // of "a.txt", and so precedes it. "link" sorts among the files because a link does not count
    // as a folder.
    EXPECT_EQ(namesOf(files), (std::vector<std::string>{"z", "A", "a.txt", "b.txt", "link"}));
    for (const SftpFileModel& file : files) EXPECT_EQ(file.path, dir_ + "/" + file.name);
    EXPECT_TRUE(entryNamed(files, "z").isDirectory);
    // A link to a folder is not a folder here.
    EXPECT_FALSE(entryNamed(files, "link").isDirectory);
    EXPECT_EQ(entryNamed(files, "a.txt").size, 10);
    EXPECT_EQ(entryNamed(files, "a.txt").permissions, "rwxr-xr-x");
    EXPECT_EQ(entryNamed(files, "b.txt").permissions, "---------");
    // No set-user-id bit and no type letter in the text.
    EXPECT_EQ(entryNamed(files, "A").permissions, "rwxrwxrwx");
    // An assertion rather than an expectation, because the next check dereferences the optional.
    ASSERT_TRUE(entryNamed(files, "b.txt").modified);
    EXPECT_EQ(*entryNamed(files, "b.txt").modified,
              std::chrono::system_clock::time_point(std::chrono::seconds(1000000000)));
  }
}

// The names are picked so that byte order, case-sensitive order and the expected order all differ.
// One literal is split after its hex escape because the "c" that follows is itself a hex digit and
// would be read as part of the escape.
TEST_F(SftpServiceTest, NamesSortAfterLowerCasingByUtf16CodeUnits) {
  // U+1F600 is a surrogate pair in UTF-16 (0xD83D...) and sorts before U+FF01,
  // although its UTF-8 bytes (0xF0...) are greater.
  for (const char* name : {"Zebra", "\xC3\xA4pfel", "apple", "Banana",
                           "\xC3\x89"
                           "clair",
                           "\xEF\xBC\x81x", "\xF0\x9F\x98\x80x"}) {
    writeLocal(dir_ + "/" + name, "");
  }
  fs::create_directory(dir_ + "/Yard");
  fs::create_directory(dir_ + "/bin");
  // Folders first: "bin" before "Yard" only because case is ignored. Among the files, U+00E4
  // follows "z". U+00C9 is lowered to U+00E9 and so comes after U+00E4, where the capital would
  // have come before it. Last come the code units 0xD83D and 0xFF01.
  EXPECT_EQ(namesOf(list(dir_)),
            (std::vector<std::string>{"bin", "Yard", "apple", "Banana", "Zebra", "\xC3\xA4pfel",
                                      "\xC3\x89"
                                      "clair",
                                      "\xF0\x9F\x98\x80x", "\xEF\xBC\x81x"}));
}

TEST_F(SftpServiceTest, LargeListingsHoldEveryEntryOnceWhileOtherRequestsTakeTurns) {
  // Enough entries for several batches, whose read requests stay in flight
  // while the session serves other requests in between.
  const std::string big = dir_ + "/big";
  fs::create_directory(big);
  // A multiset, so that an entry delivered twice makes the comparison fail just as a lost one
  // does.
  std::multiset<std::string> onDisk;
  for (int i = 0; i < 10000; ++i) {
    // The run of "x" varies the length, so entries do not fall into batches in an even pattern.
    // The number at the end keeps names unique. The longest have 1 + 40 + 4 = 45 characters, for
    // example at i = 1024.
    const std::string name = "e" + std::string(std::size_t(i % 41), 'x') + std::to_string(i);
    writeLocal(big + "/" + name, "");
    onDisk.insert(name);
  }
  writeLocal(dir_ + "/small", "12345");
  // Sized before the tasks start, because they keep pointers to its elements and growing the
  // vector would move them.
  std::vector<std::vector<SftpFileModel>> listings(2);
  std::vector<SftpDirectoryEntry> raw;
  int statsDone = 0;
  std::string failure;
  auto fail = [&](std::exception_ptr error) { failure += errorText(error) + "\n"; };
  for (auto& listing : listings) {
    // The lambda is a coroutine without captures: its arguments are copied into the coroutine's
    // frame, while captures would live in the temporary lambda object and be gone once it resumes.
    // The pointed-to locals must still outlive the task.
    spawn(
        [](SftpService* sftp, std::string path, std::vector<SftpFileModel>* out) -> Task<void> {
          *out = co_await sftp->listDirectory("srv", path);
        }(&sftp(), big, &listing),
        fail);
  }
  spawn(
      [](SshClientService* pool, std::string path, std::vector<SftpDirectoryEntry>* out) -> Task<void> {
        // Goes below the service to the session's client, so unsorted raw entries are read while
        // the service lists the same folder.
        auto client = co_await pool->getSftpClient("srv");
        *out = co_await client->readDirectory(path);
      }(&pool(), big, &raw),
      fail);
  spawn(
      [](SftpService* sftp, std::string path, int* done) -> Task<void> {
        for (int i = 0; i < 20; ++i) {
          const SftpFileAttributes attributes = co_await sftp->stat("srv", path);
          // Only a right answer is counted. A wrong size leaves the count short, so the wait runs
          // to its limit and the check of statsDone fails.
          if (attributes.size == 5u) ++*done;
        }
      }(&sftp(), dir_ + "/small", &statsDone),
      fail);
  pumpUntil(
      [&] {
        // Each list is assigned as a whole when its task finishes, so a full size means that the
        // task is done. The first failure ends the wait early, and its text is then reported.
        return !failure.empty() || (statsDone == 20 && listings[1].size() == onDisk.size() &&
                                    listings[0].size() == onDisk.size() && raw.size() == onDisk.size());
      },
      60000);
  ASSERT_EQ(failure, "");
  EXPECT_EQ(statsDone, 20);
  for (const auto& listing : listings) {
    std::multiset<std::string> names;
    for (const SftpFileModel& file : listing) names.insert(file.name);
    EXPECT_EQ(names, onDisk);
    // Lower-case ASCII names: the shown order is their byte order.
    EXPECT_TRUE(
        std::is_sorted(listing.begin(), listing.end(),
                       [](const SftpFileModel& a, const SftpFileModel& b) { return a.name < b.name; }));
  }
  std::multiset<std::string> rawNames;
  for (const SftpDirectoryEntry& entry : raw) rawNames.insert(entry.name);
  // Equality with the names on disk also shows that the raw entries leave out "." and "..".
  EXPECT_EQ(rawNames, onDisk);
  // The folder's channel is clean afterwards: the next listings of the session answer as before.
  EXPECT_EQ(namesOf(list(dir_)), (std::vector<std::string>{"big", "small"}));
  // A second full read of the large folder must give the same count, so the earlier overlapping
  // reads left no state behind that shortens it.
  EXPECT_EQ(list(big).size(), onDisk.size());
}

// A server that allows one channel per connection: the listing shares the
// main channel with the other requests and still holds every entry once.
TEST_F(SftpServiceTest, ListingsOnAConnectionWithoutRoomForMoreChannels) {
  // The limit is a server setting, so this test runs a server, pool and service of its own. These
  // locals hide the fixture's accessors of the same name. They are declared in order of dependence
  // and so destroyed service first, server last.
  SshdFixture server(SshdOptions{{"MaxSessions 1"}});
  SshClientService pool(options());
  SftpService sftp(pool);
  runTask(pool.connect(keyConnection("narrow", TestKey::ed25519, std::nullopt, server)));
  const std::string big = server.makeRemoteDir("narrow");
  std::multiset<std::string> onDisk;
  for (int i = 0; i < 9000; ++i) {
    const std::string name = "n" + std::to_string(i);
    writeLocal(big + "/" + name, "");
    onDisk.insert(name);
  }
  std::vector<SftpFileModel> listing;
  int statsDone = 0;
  std::string failure;
  auto fail = [&](std::exception_ptr error) { failure += errorText(error) + "\n"; };
  spawn([](SftpService* sftp, std::string path, std::vector<SftpFileModel>* out)
            -> Task<void> { *out = co_await sftp->listDirectory("narrow", path); }(&sftp, big, &listing),
        fail);
  // These stats overlap the listing on the one channel, so replies to both kinds of request have
  // to be told apart.
  spawn([](SftpService* sftp, std::string path, int* done) -> Task<void> {
    for (int i = 0; i < 10; ++i) {
      co_await sftp->stat("narrow", path);
      ++*done;
    }
  }(&sftp, big, &statsDone), fail);
  // The spawned tasks write into locals of this test, so their results are waited for before
  // anything is compared.
  pumpUntil([&] { return !failure.empty() || (statsDone == 10 && listing.size() == onDisk.size()); }, 60000);
  ASSERT_EQ(failure, "");
  std::multiset<std::string> names;
  for (const SftpFileModel& file : listing) names.insert(file.name);
  EXPECT_EQ(names, onDisk);
  EXPECT_EQ(runTask(sftp.listDirectory("narrow", big)).size(), onDisk.size());
  EXPECT_EQ(errorOf(sftp.listDirectory("narrow", big + "/missing")), "SFTP server: No such file");
  // Runs right after a refused listing. The file was written empty, so the expected size is 0.
  EXPECT_EQ(runTask(sftp.stat("narrow", big + "/n1")).size, 0u) << "the main channel is clean afterwards";
}

// The same server: readers and writers share the main channel with listings
// and stats, and leave nothing of theirs on it between their turns, whether
// they end, stop early or are refused.
TEST_F(SftpServiceTest, ReadersAndWritersOnAConnectionWithoutRoomForMoreChannels) {
  SshdFixture server(SshdOptions{{"MaxSessions 1"}});
  SshClientService pool(options());
  SftpService sftp(pool);
  runTask(pool.connect(keyConnection("narrow", TestKey::ed25519, std::nullopt, server)));
  const std::string dir = server.makeRemoteDir("narrow-files");
  // 3 MiB + 123 is no multiple of the 1 MiB chunk limit, so the reader has to deliver a short
  // piece too.
  const std::string a = randomBytes((3 << 20) + 123, 31);
  const std::string b = randomBytes(70000, 32);
  writeLocal(dir + "/a", a);
  writeLocal(dir + "/b", b);

  RemoteReader readerA = sftp.openRead("narrow", dir + "/a");
  RemoteReader readerB = sftp.openRead("narrow", dir + "/b");
  // Only "a" and "b" exist at this point, so each listing made between the chunks must show two
  // entries.
  const auto [gotA, gotB] =
      readInTurns(readerA, readerB, [&] { EXPECT_EQ(runTask(sftp.listDirectory("narrow", dir)).size(), 2u); });
  EXPECT_EQ(gotA, a);
  EXPECT_EQ(gotB, b);

  const std::string first = randomBytes((1 << 20) + 5, 33);
  RemoteWriter writer = runTask(sftp.openWrite("narrow", dir + "/out"));
  runTask(writer.write(Bytes(first.begin(), first.end()), 0));
  // The writer is still open here, so the stat falls between two of its writes on the same
  // channel.
  EXPECT_EQ(runTask(sftp.stat("narrow", dir + "/b")).size, b.size());
  // The writer is told an absolute offset on each call. The second block starts where the first
  // ended, at 1048576 + 5 = 1048581.
  runTask(writer.write(Bytes(b.begin(), b.end()), first.size()));
  runTask(writer.close());
  EXPECT_EQ(readLocal(dir + "/out"), first + b);

  {
    // Stopped after its first chunk and dropped.
    RemoteReader stopped = sftp.openRead("narrow", dir + "/a");
    ASSERT_TRUE(runTask(stopped.next()));
  }
  // "a", "b" and now "out". The reader dropped just before had been stopped after at most 1 MiB of
  // a larger file, so this listing also shows that dropping it does not block the channel.
  EXPECT_EQ(runTask(sftp.listDirectory("narrow", dir)).size(), 3u);
  RemoteReader missing = sftp.openRead("narrow", dir + "/missing");
  // A reader meets a missing file on its first next(), while openWrite opens at once and fails
  // itself.
  EXPECT_EQ(errorOf(missing.next()), "SFTP server: No such file");
  EXPECT_EQ(errorOf(sftp.openWrite("narrow", dir + "/no/such")), "SFTP server: No such file");
  EXPECT_EQ(runTask(sftp.stat("narrow", dir + "/a")).size, a.size()) << "the main channel is clean afterwards";
}

TEST_F(SftpServiceTest, EmptyFolderAndRootListing) {
  EXPECT_TRUE(list(dir_).empty());
  const auto root = list("/");
  ASSERT_FALSE(root.empty());
  // In the root the separator is already there, so the path must be "/tmp" and not "//tmp".
  for (const SftpFileModel& file : root) EXPECT_EQ(file.path, "/" + file.name);
  EXPECT_NO_THROW(entryNamed(root, "tmp"));
}

// Two kinds of failure are kept apart: an unknown server id fails with a "Bad state" text that
// names the id, and a refusal by the server carries the "SFTP server" prefix.
TEST_F(SftpServiceTest, OperationsWithoutSessionOrOnMissingPaths) {
  const std::string noSession = "Bad state: No SSH session for server nobody";
  const std::string missing = dir_ + "/missing";
  EXPECT_EQ(errorOf(sftp().listDirectory("nobody", dir_)), noSession);
  EXPECT_EQ(errorOf(sftp().stat("nobody", dir_)), noSession);
  EXPECT_EQ(errorOf(sftp().openWrite("nobody", dir_ + "/f")), noSession);
  EXPECT_EQ(errorOf(sftp().createDirectory("nobody", dir_ + "/d")), noSession);
  EXPECT_EQ(errorOf(sftp().rename("nobody", dir_, dir_ + "2")), noSession);
  EXPECT_EQ(errorOf(sftp().removeFile("nobody", dir_)), noSession);
  EXPECT_EQ(errorOf(sftp().removeDirectory("nobody", dir_)), noSession);
  EXPECT_EQ(errorOf(sftp().getDirectorySize("nobody", dir_)), noSession);
  RemoteReader reader = sftp().openRead("nobody", dir_);  // nothing happens yet
  EXPECT_EQ(errorOf(reader.next()), noSession);
  EXPECT_EQ(errorOf(pool().openLane(std::string("nobody"))), noSession);

  // The server's refusals come with the library's own text.
  const std::string noSuchFile = "SFTP server: No such file";
  EXPECT_EQ(errorOf(sftp().listDirectory("srv", missing)), noSuchFile);
  EXPECT_EQ(errorOf(sftp().stat("srv", missing)), noSuchFile);
  EXPECT_EQ(errorOf(sftp().removeFile("srv", missing)), noSuchFile);
  EXPECT_EQ(errorOf(sftp().getDirectorySize("srv", missing)), noSuchFile);
  // Parents are not created on the way: a missing parent folder is an error.
  EXPECT_EQ(errorOf(sftp().createDirectory("srv", missing + "/child")), noSuchFile);
  // An existing folder is refused too, but with the general failure text, so a caller cannot tell
  // from the text that the folder is already there.
  EXPECT_EQ(errorOf(sftp().createDirectory("srv", dir_)), "SFTP server: Failure");
  RemoteReader missingReader = sftp().openRead("srv", missing);
  EXPECT_EQ(errorOf(missingReader.next()), noSuchFile);
  EXPECT_FALSE(runTask(missingReader.next()));  // ended by the failure
}

// Asking for the link must give the target's attributes, in contrast to a listing, which describes
// the link itself.
TEST_F(SftpServiceTest, StatFollowsLinks) {
  writeLocal(dir_ + "/file", "12345");
  chmod((dir_ + "/file").c_str(), 0640);
  fs::create_symlink(dir_ + "/file", dir_ + "/to-file");
  for (const std::string& path : {dir_ + "/file", dir_ + "/to-file"}) {
    const SftpFileAttributes attributes = runTask(sftp().stat("srv", path));
    EXPECT_EQ(attributes.size, 5u);
    // The number holds the file type as well as the access bits: 0100000 for a regular file plus
    // 0640. The permission text of a listing has only the latter.
    EXPECT_EQ(attributes.permissions, 0100640u);
    EXPECT_FALSE(attributes.isDirectory());
    EXPECT_TRUE(attributes.modifiedTime && attributes.accessTime && attributes.uid && attributes.gid);
  }
  EXPECT_TRUE(runTask(sftp().stat("srv", dir_)).isDirectory());
}

TEST_F(SftpServiceTest, CreateRenameAndRemoveEntries) {
  runTask(sftp().createDirectory("srv", dir_ + "/made"));
  EXPECT_TRUE(fs::is_directory(dir_ + "/made"));
  writeLocal(dir_ + "/old.txt", "x");
  // The target lies in another folder, so rename also serves as a move.
  runTask(sftp().rename("srv", dir_ + "/old.txt", dir_ + "/made/new.txt"));
  EXPECT_EQ(readLocal(dir_ + "/made/new.txt"), "x");
  EXPECT_FALSE(fs::exists(dir_ + "/old.txt"));

  // Removing a link to a folder removes the link only.
  fs::create_directory_symlink(dir_ + "/made", dir_ + "/link");
  runTask(sftp().removeFile("srv", dir_ + "/link"));
  // symlink_status looks at the link itself. A plain exists() follows it and would also say false
  // for a link that is still there but points to nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/link")));
  EXPECT_TRUE(fs::exists(dir_ + "/made/new.txt"));
  runTask(sftp().removeFile("srv", dir_ + "/made/new.txt"));
  EXPECT_FALSE(fs::exists(dir_ + "/made/new.txt"));
}

TEST_F(SftpServiceTest, RemoveDirectoryRemovesTheTreeButNotWhatLinksPointTo) {
  const std::string outside = sshd().makeRemoteDir("outside-of-tree");
  writeLocal(outside + "/keep.txt", "keep");
  fs::create_directories(dir_ + "/tree/one/two");
  writeLocal(dir_ + "/tree/top.txt", "t");
  writeLocal(dir_ + "/tree/one/mid.txt", "m");
  writeLocal(dir_ + "/tree/one/two/deep.txt", "d");
  // The walk must remove this link as an entry. Going through it would delete keep.txt, which is
  // checked afterwards.
  fs::create_directory_symlink(outside, dir_ + "/tree/one/to-outside");
  runTask(sftp().removeDirectory("srv", dir_ + "/tree"));
  EXPECT_FALSE(fs::exists(dir_ + "/tree"));
  EXPECT_EQ(readLocal(outside + "/keep.txt"), "keep");
  // This folder lies beside dir_, so TearDown would not remove it.
  fs::remove_all(outside);
}

TEST_F(SftpServiceTest, RemoveDirectoryStopsAtTheFirstFailure) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "needs the unprivileged account";
  ServerConnection user(std::string("user"), sshd().host(), sshd().port(), SshdFixture::unprivilegedUser(),
                        std::nullopt, SshAuthMethod::password, SshdFixture::unprivilegedPassword());
  runTask(pool().connect(user));
  // A folder of root's inside a folder the user may change.
  fs::create_directories(dir_ + "/tree/locked");
  // Deleting an entry needs write permission on the folder that holds it. The user has that in
  // "tree" but not in "locked", so the walk can begin and is then refused at root-file.
  chmod((dir_ + "/tree").c_str(), 0777);
  writeLocal(dir_ + "/tree/locked/root-file", "r");
  chmod((dir_ + "/tree/locked").c_str(), 0755);
  EXPECT_EQ(errorOf(sftp().removeDirectory("user", dir_ + "/tree")), "SFTP server: Permission denied");
  EXPECT_TRUE(fs::exists(dir_ + "/tree/locked/root-file"));
  // A folder can only go once it is empty, so the failure deep in the tree leaves its parents
  // standing as well.
  EXPECT_TRUE(fs::exists(dir_ + "/tree"));
}

TEST_F(SftpServiceTest, DirectorySizeCountsFilesAndLinksNotFolders) {
  // An empty folder gives 0, so the folder's own size on disk is not part of the sum.
  EXPECT_EQ(runTask(sftp().getDirectorySize("srv", dir_)), 0);
  fs::create_directories(dir_ + "/a/b");
  writeLocal(dir_ + "/top", std::string(10, 'x'));
  writeLocal(dir_ + "/a/mid", std::string(200, 'x'));
  writeLocal(dir_ + "/a/b/deep", std::string(3000, 'x'));
  const std::string target = dir_ + "/a";
  fs::create_directory_symlink(target, dir_ + "/a/b/loop");  // not followed: no endless walk
  // The link adds its own size, which is the length of the path it stores, not the size of what it
  // points to. With a target path of 20 characters the sum would be 3230.
  EXPECT_EQ(runTask(sftp().getDirectorySize("srv", dir_)), std::int64_t(10 + 200 + 3000 + target.size()));
}

TEST_F(SftpServiceTest, OpenReadDeliversTheWholeFile) {
  // The sizes lie at and just beside 64 KiB and 256 KiB, with an empty file at one end and one
  // that needs at least four chunks at the other.
  for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(65535), std::size_t(65536),
                           std::size_t(262144), std::size_t(262145), std::size_t(3 * 1048576 + 123)}) {
    const std::string content = randomBytes(size, unsigned(size));
    writeLocal(dir_ + "/f", content);
    RemoteReader reader = sftp().openRead("srv", dir_ + "/f");
    EXPECT_EQ(drain(reader), content) << size;
    EXPECT_EQ(reader.reportedSize(), size);
    EXPECT_EQ(reader.delivered(), size);
    // Asking again after the end gives no chunk once more, rather than an error or a second pass
    // over the file.
    EXPECT_FALSE(runTask(reader.next()));
  }
}

TEST_F(SftpServiceTest, ReadersCloseTheRemoteFile) {
  const std::string path = dir_ + "/big";
  // Far larger than one chunk of at most 1 MiB, so a reader stopped after its first chunk has most
  // of the file still ahead.
  writeLocal(path, randomBytes(8 << 20, 7));
  {
    // Stopped after the first chunk and dropped.
    RemoteReader reader = sftp().openRead("srv", path);
    ASSERT_TRUE(runTask(reader.next()));
    // Also proves that the search through /proc can find the server's descriptor. Without this,
    // the later checks for its absence would show nothing.
    EXPECT_TRUE(anyProcessHasOpen(path));
  }
  // A destructor cannot wait for the server's answer, so the file closes some time after the drop
  // and has to be polled for. An awaited close() below is checked at once.
  EXPECT_TRUE(eventually([&] { return !anyProcessHasOpen(path); }, 10000));

  // Closed and waited for.
  RemoteReader reader = sftp().openRead("srv", path);
  ASSERT_TRUE(runTask(reader.next()));
  runTask(reader.close());
  EXPECT_FALSE(anyProcessHasOpen(path));
  EXPECT_FALSE(runTask(reader.next()));

  // Read to the end.
  RemoteReader whole = sftp().openRead("srv", path);
  EXPECT_EQ(drain(whole).size(), std::size_t(8 << 20));
  EXPECT_TRUE(eventually([&] { return !anyProcessHasOpen(path); }, 10000));

  // The session is still in order after all that.
  EXPECT_EQ(namesOf(list(dir_)), std::vector<std::string>{"big"});
}

TEST_F(SftpServiceTest, OpenWriteTruncatesAndWritesAtOffsets) {
  const std::string path = dir_ + "/out";
  // The old content is longer than the new 1048576 + 1000 bytes, so anything left of it would show
  // as a tail in the final comparison.
  writeLocal(path, std::string(5 << 20, 'o'));
  const std::string first = randomBytes(1 << 20, 1);  // more than one request
  const std::string second = randomBytes(1000, 2);
  RemoteWriter writer = runTask(sftp().openWrite("srv", path));
  EXPECT_EQ(fs::file_size(path), 0u);  // emptied on opening
  runTask(writer.write(Bytes(first.begin(), first.end()), 0));
  runTask(writer.write(Bytes(second.begin(), second.end()), first.size()));
  // A write of no bytes is accepted, and the comparison below shows that it does not change the
  // file.
  runTask(writer.write(Bytes(), first.size() + second.size()));
  runTask(writer.close());
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(readLocal(path), first + second);
  EXPECT_EQ(errorOf(writer.write(Bytes{1}, 0)), "Bad state: The remote file is not open for writing");

  // A missing file is created; a folder that does not exist fails.
  RemoteWriter created = runTask(sftp().openWrite("srv", dir_ + "/new"));
  runTask(created.close());
  EXPECT_TRUE(fs::exists(dir_ + "/new"));
  EXPECT_EQ(errorOf(sftp().openWrite("srv", dir_ + "/no/such")), "SFTP server: No such file");
}

TEST_F(SftpServiceTest, OneClientPerSessionOpenedOnce) {
  std::shared_ptr<SftpClient> first;
  std::shared_ptr<SftpClient> second;
  int done = 0;
  // Both tasks are started before the test waits for either, so the second request can arrive
  // while the client is still being opened. Both must end up with the same object.
  for (auto* slot : {&first, &second}) {
    spawn([](SshClientService* pool, std::shared_ptr<SftpClient>* out, int* d) -> Task<void> {
      *out = co_await pool->getSftpClient("srv");
      ++*d;
    }(&pool(), slot, &done));
  }
  pumpUntil([&] { return done == 2; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(runTask(pool().getSftpClient("srv")), first);
  EXPECT_EQ(errorOf(pool().getSftpClient("nobody")), "Bad state: No SSH session for server nobody");
}

TEST_F(SftpServiceTest, ReadersListingsAndCommandsOfOneServerTakeTurns) {
  const std::string a = randomBytes(3 << 20, 11);
  const std::string b = randomBytes((2 << 20) + 77, 12);
  writeLocal(dir_ + "/a", a);
  writeLocal(dir_ + "/b", b);
  RemoteReader readerA = sftp().openRead("srv", dir_ + "/a");
  RemoteReader readerB = sftp().openRead("srv", dir_ + "/b");
  // Alternating chunks of two files, with listings in between.
  const auto [gotA, gotB] = readInTurns(readerA, readerB, [&] { EXPECT_EQ(list(dir_).size(), 2u); });
  EXPECT_EQ(gotA, a);
  EXPECT_EQ(gotB, b);

  // A command that waits for a file that SFTP writes meanwhile.
  const std::string flag = dir_ + "/flag";
  std::string said;
  bool saidDone = false;
  // The shell loop gives up after 200 pauses of 0.05 s, about 10 s, so a lost file ends in a
  // failed command instead of a hang. A failure also sets saidDone, which ends the wait below.
  spawn(
      [](SshClientService* pool, std::string flag, std::string* out, bool* done) -> Task<void> {
        *out = co_await pool->runCommand(
            "srv", "i=0; while [ ! -e '" + flag +
                       "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; cat '" + flag + "'");
        *done = true;
      }(&pool(), flag, &said, &saidDone),
      [&](std::exception_ptr e) { said = errorText(e), saidDone = true; });
  // Written under another name and renamed when complete. The command waits only for the name to
  // exist, so writing "flag" directly could let it read the file while still empty.
  RemoteWriter writer = runTask(sftp().openWrite("srv", flag + ".part"));
  runTask(writer.write(Bytes{'o', 'k'}, 0));
  runTask(writer.close());
  runTask(sftp().rename("srv", flag + ".part", flag));
  pumpUntil([&] { return saidDone; }, 20000);
  EXPECT_EQ(said, "ok");
}

TEST_F(SftpServiceTest, DisconnectFailsOpenReadersAndWritersCleanly) {
  writeLocal(dir_ + "/f", randomBytes(4 << 20, 3));
  RemoteReader reader = sftp().openRead("srv", dir_ + "/f");
  ASSERT_TRUE(runTask(reader.next()));
  RemoteWriter writer = runTask(sftp().openWrite("srv", dir_ + "/g"));
  // Holding this pointer keeps the client object alive past the disconnect, but not its session:
  // later calls on it must fail rather than hang.
  auto client = runTask(pool().getSftpClient("srv"));
  pool().disconnect("srv");
  // A chunk read ahead before the disconnect may still come; then the reader fails.
  std::string readError = errorOf(reader.next());
  if (readError == "(no error)") readError = errorOf(reader.next());
  EXPECT_EQ(readError, "The SSH session is closed");
  EXPECT_EQ(errorOf(writer.write(Bytes{1, 2, 3}, 0)), "The SSH session is closed");
  EXPECT_EQ(errorOf(client->readDirectory(dir_)), "The SSH session is closed");
  // Objects opened earlier report a closed session, while a new call looks the server up by id and
  // finds none.
  EXPECT_EQ(errorOf(sftp().listDirectory("srv", dir_)), "Bad state: No SSH session for server srv");
  connectWithKey("srv");
  // The service works again under the same id without being rebuilt. The two entries are "f" and
  // "g", the latter created when the writer was opened.
  EXPECT_EQ(list(dir_).size(), 2u);
}

// --- extra connections -----------------------------------------------------

TEST_F(SftpServiceTest, LanesReadRangesAndWriteAtOffsets) {
  const std::string content = randomBytes((5 << 20) + 321, 21);
  writeLocal(dir_ + "/source", content);
  auto lane = runTask(pool().openLane(keyConnection("srv", TestKey::ed25519)));
  auto other = runTask(pool().openLane(keyConnection("srv", TestKey::ed25519)));
  // Each lane has a worker of its own, different from the other lane's and from that of the pool's
  // client.
  EXPECT_NE(lane->worker(), other->worker());
  EXPECT_NE(lane->worker(), runTask(pool().getSftpClient("srv"))->worker());

  struct Range {
    std::uint64_t offset;
    std::optional<std::uint64_t> length;
  };
  // The cases cover a short range, one longer than 256 KiB, one that runs past the end, one that
  // starts beyond it and one without a length. With 5243201 bytes, the third yields only the last
  // 10, the fourth nothing and the last 5119745.
  for (const Range& range : {Range{0, 100}, Range{100000, 300000}, Range{content.size() - 10, 1000},
                             Range{content.size() + 5, 10}, Range{123456, std::nullopt}}) {
    ReadOptions options;
    options.offset = range.offset;
    options.length = range.length;
    RemoteReader reader = lane->openReader(dir_ + "/source", options);
    // Clamped because substr throws for a start beyond the end. An offset of size + 5 becomes
    // size, which makes the expected length 0.
    const std::size_t start = std::min<std::size_t>(range.offset, content.size());
    const std::size_t length =
        range.length ? std::min<std::size_t>(*range.length, content.size() - start) : content.size() - start;
    EXPECT_EQ(drain(reader), content.substr(start, length)) << range.offset;
  }

  // Two lanes fill the halves of one file that the pool's client created.
  const std::size_t half = content.size() / 2;
  RemoteWriter created = runTask(sftp().openWrite("srv", dir_ + "/copy"));
  runTask(created.close());
  // Both lanes open the file as it is. Truncating here would let one lane's opening wipe what the
  // other has written.
  RemoteWriter back = runTask(other->openWriter(dir_ + "/copy", WriteMode::existing));
  RemoteWriter front = runTask(lane->openWriter(dir_ + "/copy", WriteMode::existing));
  // The back half goes first, at offset 2621600, when the file is still empty. Writing past the
  // end must work for lanes to finish in any order.
  runTask(back.write(Bytes(content.begin() + long(half), content.end()), half));
  runTask(front.write(Bytes(content.begin(), content.begin() + long(half)), 0));
  runTask(back.close());
  runTask(front.close());
  EXPECT_EQ(readLocal(dir_ + "/copy"), content);
  EXPECT_FALSE(pool().hasSession("lane"));
}

TEST_F(SftpServiceTest, LaneOfAConnectedServerLogsInWithItsOwnRecord) {
  writeLocal(dir_ + "/seen", "x");
  // Only the id is given, so the login has to come from the record the pool keeps for the
  // connected server.
  auto lane = runTask(pool().openLane(std::string("srv")));
  const auto entries = runTask(lane->readDirectory(dir_));
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.name == "seen"; }));
}

TEST_F(SftpServiceTest, LaneClosesWithItsLastReference) {
  writeLocal(dir_ + "/f", randomBytes(1 << 20, 9));
  // Counts this process's own sockets: the link text of such a descriptor starts with "socket:". A
  // lane is one connection and should raise the count by one.
  const auto sockets = [] {
    int count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ignored;
      if (fs::read_symlink(fd.path(), ignored).string().rfind("socket:", 0) == 0) ++count;
    }
    return count;
  };
  const int before = sockets();
  {
    // Declared outside the inner block so that it outlives the lane variable and becomes the last
    // holder of the connection.
    RemoteReader reader;
    {
      auto lane = runTask(pool().openLane(keyConnection("srv", TestKey::ed25519)));
      EXPECT_EQ(sockets(), before + 1);
      reader = lane->openReader(dir_ + "/f");
    }
    // The reader still holds the lane.
    EXPECT_EQ(drain(reader).size(), std::size_t(1 << 20));
    EXPECT_EQ(sockets(), before + 1);
  }
  // Polled, because the socket may close shortly after the reader is gone rather than within its
  // destructor.
  EXPECT_TRUE(eventually([&] { return sockets() == before; }, 5000));
}

TEST_F(SftpServiceTest, CancelledRangeReadAndWriteStop) {
  writeLocal(dir_ + "/source", randomBytes(4 << 20, 5));
  auto lane = runTask(pool().openLane(keyConnection("srv", TestKey::ed25519)));
  CancellationSource readCancel;
  ReadOptions options;
  options.cancellation = readCancel.token();
  RemoteReader reader = lane->openReader(dir_ + "/source", options);
  ASSERT_TRUE(runTask(reader.next()));
  readCancel.cancel();  // the reader holds a token that shares the flag
  EXPECT_EQ(errorOf(reader.next()), "Cancelled");
  // The cancellation is reported once. After that the reader counts as ended, as after other
  // failures.
  EXPECT_FALSE(runTask(reader.next()));
  EXPECT_TRUE(eventually([&] { return !anyProcessHasOpen(dir_ + "/source"); }, 10000));

  CancellationSource writeCancel;
  RemoteWriter writer = runTask(lane->openWriter(dir_ + "/target", WriteMode::truncate, writeCancel.token()));
  writeCancel.cancel();
  EXPECT_EQ(errorOf(writer.write(Bytes(1000, 1), 0)), "Cancelled");
  // Closing still works on a cancelled writer, so the remote file can be released in the ordinary
  // way.
  runTask(writer.close());
  // Opening had already created the file, but the cancelled write must not have sent any of its
  // 1000 bytes.
  EXPECT_EQ(fs::file_size(dir_ + "/target"), 0u);
}

}  // namespace
}  // namespace prellix::test
