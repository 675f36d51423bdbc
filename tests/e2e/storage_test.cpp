// The stored program through downloads that go wrong, on the real host: a
// download that the disk cannot hold is refused and the stored program stays
// the one that starts; a host killed at any moment of a download and its save
// starts again with the old or the new program, never a broken or missing one.
//
// Each test runs in IPC and mount namespaces of its own: the full disk is a
// small tmpfs mounted there, seen by nobody else.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <random>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace e2e;

constexpr uint32_t kFirstId = 0xA001;
constexpr uint32_t kSecondId = 0xB002;

class Storage : public EndToEnd {
 protected:
  static void SetUpTestSuite() {
    EndToEnd::SetUpTestSuite();
    ownMounts_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }

  void TearDown() override {
    for (const fs::path& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    EndToEnd::TearDown();
  }

  // A tmpfs of `bytes` under the test's directory, seen only in the test's
  // mount namespace.
  fs::path SmallDisk(const std::string& name, size_t bytes) {
    if (!ownMounts_) {
      ADD_FAILURE() << "no mount namespace";
      return {};
    }
    const fs::path at = dir_ / name;
    fs::create_directory(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ADD_FAILURE() << "mount tmpfs at " << at << ": " << strerror(errno);
      return {};
    }
    mounts_.push_back(at);
    return at;
  }

  // Fills the file system of `dir` until `free` bytes are left.
  static bool LeaveFree(const fs::path& dir, uint64_t free) {
    struct statvfs st {};
    if (statvfs(dir.c_str(), &st) != 0) return false;
    const uint64_t available = uint64_t(st.f_bavail) * st.f_bsize;
    if (available < free) return false;
    std::ofstream(dir / "filler", std::ios::binary) << std::string(available - free, 'f');
    return statvfs(dir.c_str(), &st) == 0 && uint64_t(st.f_bavail) * st.f_bsize == free;
  }

  static inline bool ownMounts_ = false;
  std::vector<fs::path> mounts_;
};

// The disk has room for the previous image's backup but not for the new
// image: the download is answered as failed, and after a restart the previous
// program runs. The space left decides whether the write itself fails or only
// the flush at the end of the save.
TEST_F(Storage, ADownloadTheDiskCannotHoldFailsAndTheStoredProgramStays) {
  if (!ownMounts_) GTEST_SKIP() << "needs a mount namespace of its own (unshare as root)";
  const uint64_t page = 4096;
  struct Case {
    const char* what;
    uint64_t free;
    const char* message;
  } cases[] = {
      {"only the end of the save fails", second_.size() / page * page,
       "!! Error saving PlcCode file to disk, SYNC_FILE error"},
      {"the write fails", 0, "Unable to write"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = SmallDisk("disk" + std::to_string(++n), 256 * 1024);
    ASSERT_FALSE(work.empty());
    WriteConfig(true, work);
    std::ofstream(work / "PlcCode0.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(first_.data()), std::streamsize(first_.size()));
    const fs::path logs = dir_ / ("logs" + std::to_string(n));
    fs::create_directory(logs);
    Host host(work, traceName_, logs);
    Ide ide;
    ASSERT_TRUE(Running(host, ide, {"-k", "0x10041"}));
    ASSERT_EQ(ide.Par(kParImageId), kFirstId);

    ASSERT_TRUE(LeaveFree(work, c.free)) << "cannot leave " << c.free << " bytes free";
    ASSERT_TRUE(ide.Command(kCmdStopModule));
    EXPECT_FALSE(ide.Download(second_, kLoadCold)) << "a download that is not stored is answered as done";
    EXPECT_NE(host.Output().find(c.message), std::string::npos) << host.Output();
    EXPECT_EQ(ReadFile(work / "PlcCode0.bin.bak"), first_);
    ide.Close();
    StopHost(host);

    ASSERT_TRUE(Running(host, ide));
    EXPECT_EQ(ide.Par(kParImageId), kFirstId) << host.Output();
    EXPECT_EQ(ide.Word(KW_E2E_DATA), 1u);
    EXPECT_TRUE(ide.Counting());
    ide.Close();
    StopHost(host);
  }
}

// Watches the working directory for the steps of a save.
class SaveSteps {
 public:
  explicit SaveSteps(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE);
  }
  ~SaveSteps() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Waits for the event `mask` on `name`; false when it did not come in time.
  bool Wait(uint32_t mask, const std::string& name, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    alignas(inotify_event) char buffer[4096];
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(fd_, buffer, sizeof(buffer));
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((e->mask & mask) != 0 && e->len > 0 && name == e->name) return true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

// Where a round kills the host: right after a step of the save, or after a
// delay from the start of the download.
struct KillPoint {
  const char* step;  // nullptr: after the delay
  uint32_t mask;
  const char* file;
  int delayMs;
};

// The host is killed (SIGKILL) at many points of a download and its save and
// started again: the program that runs then is the old or the new one, never
// a broken or missing one. Each round downloads the program that is not
// stored; the restarted host is the next round's.
TEST_F(Storage, AHostKilledDuringADownloadStartsWithTheOldOrTheNewProgram) {
  const fs::path logs = dir_ / "logs";
  fs::create_directory(logs);
  std::ofstream(dir_ / "PlcCode0.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(first_.data()), std::streamsize(first_.size()));
  Host host(dir_, traceName_, logs);
  Ide ide;
  ASSERT_TRUE(Running(host, ide));
  ASSERT_EQ(ide.Par(kParImageId), kFirstId);

  // A download that runs to its end gives the time that one takes.
  const auto begin = Clock::now();
  ASSERT_TRUE(ide.Command(kCmdStopModule));
  ASSERT_TRUE(ide.Download(second_, kLoadCold)) << host.Output();
  const int downloadMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
  ASSERT_EQ(ide.Par(kParImageId), kSecondId);

  // Every step of the save twice, then delays spread over a whole download.
  const KillPoint steps[] = {
      {"the previous file became the backup", IN_MOVED_TO, "PlcCode0.bin.bak", 0},
      {"the new file was opened", IN_OPEN, "PlcCode0.bin.tmp", 0},
      {"the new file was written", IN_MODIFY, "PlcCode0.bin.tmp", 0},
      {"the new file was synced and closed", IN_CLOSE_WRITE, "PlcCode0.bin.tmp", 0},
      {"the new file replaced the code file", IN_MOVED_TO, "PlcCode0.bin", 0},
  };
  std::vector<KillPoint> points(std::begin(steps), std::end(steps));
  points.insert(points.end(), std::begin(steps), std::end(steps));
  std::mt19937 random(std::random_device{}());
  const int seed = int(random() % 100000);
  random.seed(uint32_t(seed));
  for (int i = 0; i < 20; ++i)
    points.push_back({nullptr, 0, nullptr, int(random() % uint32_t(downloadMs * 5 / 4 + 1))});

  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.step != nullptr ? std::string("killed after: ") + point.step
                                       : "killed " + std::to_string(point.delayMs) + " ms into the download (seed " +
                                             std::to_string(seed) + ")");
    const uint32_t old = ide.Par(kParImageId);
    ASSERT_TRUE(old == kFirstId || old == kSecondId) << std::hex << old;
    const Bytes& next = old == kFirstId ? second_ : first_;
    const uint32_t nextId = old == kFirstId ? kSecondId : kFirstId;

    SaveSteps watch(dir_);
    ASSERT_TRUE(watch.ok());
    std::thread download([&] {
      // The answers do not matter: the host is killed somewhere in between.
      if (ide.Ask(kCmdStopModule) == Ide::Answer::Done && ide.WriteMem(KW_E2E_CODE, next) &&
          ide.WritePar(kParLoadRequest, kWireUint, kLoadCold, 2))
        ide.Ask(kCmdLoad);
    });
    if (point.step != nullptr) {
      EXPECT_TRUE(watch.Wait(point.mask, point.file, kLoadMs)) << "the save never got there";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(point.delayMs));
    }
    host.Kill();
    download.join();
    ide.Close();

    ASSERT_TRUE(Running(host, ide));
    const uint32_t now = ide.Par(kParImageId);
    EXPECT_TRUE(now == old || now == nextId) << "image id " << std::hex << now << "\n" << host.Output();
    EXPECT_EQ(ide.Word(KW_E2E_DATA), now == kFirstId ? 1u : 2u);
    EXPECT_TRUE(ide.Counting());
    if (::testing::Test::HasFailure()) break;
  }
  ide.Close();
  StopHost(host);
}

}  // namespace
