// The platform layer's own behaviour: paths with defaults and overrides, a
// sleep that a signal does not cut short, a bounded join that reports, the
// table of mappings and the kernel's copy within the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "NativeMemoryCopy.h"
#include "kw_clock.h"
#include "kw_join.h"
#include "kw_memory_map.h"
#include "kw_paths.h"
#include "kw_platform_log.h"

namespace {

// Every test program points the console and framebuffer away from the real
// devices through the environment; this test looks at the defaults.
class PlatformPaths : public ::testing::Test {
 protected:
  // The values are copied into strings because the pointer from getenv need not survive a change
  // to the environment.
  void SetUp() override {
    for (const char* name : {"KW_PATH_FRAMEBUFFER", "KW_PATH_CONSOLE"}) {
      const char* value = getenv(name);
      saved_.push_back({name, value != nullptr ? value : ""});
      unsetenv(name);
    }
  }
  void TearDown() override {
    // A variable that was unset comes back as an empty one, which the path lookup treats the same
    // way. This also undoes what a test set in KW_PATH_CONSOLE.
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Overrides last for the whole process, so the test ends by passing nullptr, which brings the
// default back for the tests that follow.
TEST_F(PlatformPaths, DefaultsOverridesAndRestore) {
  EXPECT_STREQ(KwPathGet(KwPath::Framebuffer), "/dev/fb0");
  EXPECT_STREQ(KwPathGet(KwPath::CpuInfo), "/proc/cpuinfo");
  KwPathSet(KwPath::Framebuffer, "/tmp/fake-fb");
  EXPECT_STREQ(KwPathGet(KwPath::Framebuffer), "/tmp/fake-fb");
  EXPECT_STREQ(KwPathDefault(KwPath::Framebuffer), "/dev/fb0");
  KwPathSet(KwPath::Framebuffer, nullptr);
  EXPECT_STREQ(KwPathGet(KwPath::Framebuffer), "/dev/fb0");
  // Walks the enumeration up to Count, so a path added later without an absolute default fails
  // here.
  for (int i = 0; i < static_cast<int>(KwPath::Count); ++i) {
    EXPECT_EQ(KwPathDefault(static_cast<KwPath>(i))[0], '/') << "entry " << i << " has no default";
  }
}

// A process tree is redirected through the environment; an entry set in the
// process wins, and an empty variable counts as unset.
TEST_F(PlatformPaths, EnvironmentRedirectsForAWholeProcess) {
  setenv("KW_PATH_CONSOLE", "/tmp/env-tty", 1);
  EXPECT_STREQ(KwPathGet(KwPath::Console), "/tmp/env-tty");
  EXPECT_STREQ(KwPathGet(KwPath::Framebuffer), "/dev/fb0");
  KwPathSet(KwPath::Console, "/tmp/set-tty");
  EXPECT_STREQ(KwPathGet(KwPath::Console), "/tmp/set-tty");
  // With the entry removed the lookup reaches the environment again, and the empty variable then
  // lets it fall through to the default.
  KwPathSet(KwPath::Console, nullptr);
  setenv("KW_PATH_CONSOLE", "", 1);
  EXPECT_STREQ(KwPathGet(KwPath::Console), "/dev/tty1");
}

// Must be a real handler: an ignored signal would not interrupt the sleep, and the default action
// of SIGUSR2 would end the process.
void NoteSignal(int) {}

// The 20 ms delay aims the signal into the 120 ms sleep of the target. The pthread_t lies in the
// test's frame, which stays alive because the test joins this thread.
void* SendSignalSoon(void* target) {
  KwSleepMs(20);
  pthread_kill(*static_cast<pthread_t*>(target), SIGUSR2);
  return nullptr;
}

TEST(PlatformClock, SleepIsNotCutShortBySignal) {
  struct sigaction action {};
  action.sa_handler = NoteSignal;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction old {};
  sigaction(SIGUSR2, &action, &old);
  pthread_t self = pthread_self();
  pthread_t sender;
  ASSERT_EQ(pthread_create(&sender, nullptr, SendSignalSoon, &self), 0);
  const uint64_t start = KwMonotonicMs();
  KwSleepMs(120);
  const uint64_t slept = KwMonotonicMs() - start;
  // Joined before the old action returns; a signal arriving after that could meet the default
  // action and end the test program.
  pthread_join(sender, nullptr);
  sigaction(SIGUSR2, &old, nullptr);
  // A sleep that gave up at the signal would measure about 20 ms.
  EXPECT_GE(slept, 120u);
}

std::string g_logged;
// Has the variadic form of the log hook and keeps only the latest message, cut to 255 characters.
void Capture(uint32_t, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  g_logged = text;
}

// Atomic because the test sets it while the thread is polling it.
std::atomic<bool> g_release{false};
void* WaitForRelease(void*) {
  while (!g_release.load()) KwSleepMs(5);
  return nullptr;
}

// The same thread is joined twice. The first attempt times out after 30 ms and must leave the
// thread joinable; after the release the second one really joins it. Its 5000 ms are only an upper
// bound, as the thread looks at the flag every 5 ms.
TEST(PlatformJoin, ReportsThreadThatDoesNotEndAndJoinsOneThatDoes) {
  KwPlatformSetLog(Capture);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, WaitForRelease, nullptr), 0);
  EXPECT_FALSE(KwJoinThreadTimed(thread, 30, "Stubborn"));
  EXPECT_EQ(g_logged, "!!! Thread Stubborn did not end within 30 ms");
  g_release = true;
  EXPECT_TRUE(KwJoinThreadTimed(thread, 5000, "Stubborn"));
  KwPlatformSetLog(nullptr);
}

}  // namespace

// Three pages are laid out as writable, hole, read-only, so one block offers every kind of border.
TEST(PlatformMemoryMap, RangesAreMappedOnlyWhenEveryByteIsForTheAccess) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* p = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(munmap(p + page, page), 0);
  ASSERT_EQ(mprotect(p + 2 * page, page, PROT_READ), 0);
  // Addresses are integers, so the table can also hold one near UINTPTR_MAX that belongs to no
  // object.
  const auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(p) + offset; };
  // Four bytes from page - 4 end exactly at the border; a fifth lies in the hole and makes the
  // whole range fail. An empty range counts as mapped. UINTPTR_MAX - 1 plus 4 wraps round to 2 and
  // must be refused.
  struct Case {
    uintptr_t start;
    size_t length;
    char access;
    bool mapped;
  } cases[] = {
      {at(0), page, 'r', true},      {at(0), page, 'w', true},        {at(page - 4), 4, 'r', true},
      {at(page - 4), 5, 'r', false},  // runs into the hole
      {at(page), 1, 'r', false},     {at(2 * page), page, 'r', true}, {at(2 * page), 1, 'w', false},     // read-only
      {at(0), 3 * page, 'r', false}, {at(0), 0, 'r', true},           {UINTPTR_MAX - 1, 4, 'r', false},  // wraps
  };
  for (const Case& k : cases) {
    EXPECT_EQ(KwMemoryHasAccess(k.start, k.length, k.access), k.mapped)
        << std::hex << k.start << " + " << k.length << " " << k.access;
  }
  // Unmapped one by one, because the hole between them is no longer ours and may hold another
  // mapping by now.
  munmap(p, page);
  munmap(p + 2 * page, page);
}

// The double of the kernel's copy stands in for the kernel on the emulated
// lanes; where the kernel makes the copy itself, both must agree on what they
// copy and answer.
TEST(PlatformMemoryCopy, TheNativeDoubleCopiesAsTheKernelDoes) {
  // One byte is copied first to learn whether the kernel offers the call at all. Only ENOSYS and
  // EPERM skip the test; other errors let it go on.
  char probe = 0;
  const char one = 1;
  if (KwMemoryCopy().copy(&probe, &one, 1) < 0 && (errno == ENOSYS || errno == EPERM))
    GTEST_SKIP() << "the kernel refuses the copy here (an emulator): nothing to compare with";
  // Writable, read-only, writable, a hole.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* p = static_cast<uint8_t*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(mprotect(p + page, page, PROT_READ), 0);
  ASSERT_EQ(munmap(p + 3 * page, page), 0);
  uint8_t* const hole = p + 3 * page;
  uint8_t own[64];
  uint8_t data[64];
  for (size_t i = 0; i < sizeof(data); ++i) data[i] = static_cast<uint8_t>(i + 1);
  // Most ranges cross a border, where a copy may stop halfway. Into the read-only page, four bytes
  // still fit before it and four do not. No expected count is written down: whatever the kernel
  // answers is the measure.
  struct Case {
    const char* what;
    uint8_t* destination;
    const uint8_t* source;
    size_t length;
  } cases[] = {
      {"inside", p + 10, data, 64},
      {"out of two readable pages", p + 2 * page + 8, p + page - 8, 16},
      {"into a read-only page", p + page - 4, data, 8},
      {"into a hole", hole - 4, data, 8},
      {"out of a hole", own, hole - 4, 8},
      {"at a hole", hole, data, 8},
      {"from a hole", own, hole, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    struct Outcome {
      ssize_t n;
      int error;
      std::vector<uint8_t> memory;
    } outcome[2];
    // Index 0 is the kernel's copy, index 1 the double.
    for (int double_ = 0; double_ < 2; ++double_) {
      // Both runs start from the same fill, so leftovers of the first cannot hide a byte the
      // second failed to copy. The read-only page is left out, as writing to it would crash.
      memset(p, 0xEE, page);
      memset(p + 2 * page, 0xEE, page);
      memset(own, 0xEE, sizeof(own));
      errno = 0;
      outcome[double_].n = (double_ ? kNativeMemoryCopy : KwMemoryCopy()).copy(k.destination, k.source, k.length);
      // Read at once, before another call can change errno, and only after a failure, since a
      // success leaves it without meaning.
      outcome[double_].error = outcome[double_].n < 0 ? errno : 0;
      outcome[double_].memory.assign(p, p + page);
      outcome[double_].memory.insert(outcome[double_].memory.end(), p + 2 * page, p + 3 * page);
      outcome[double_].memory.insert(outcome[double_].memory.end(), own, own + sizeof(own));
    }
    EXPECT_EQ(outcome[1].n, outcome[0].n);
    EXPECT_EQ(outcome[1].error, outcome[0].error);
    // Compared as a plain bool, so a mismatch does not print whole pages of bytes.
    EXPECT_TRUE(outcome[1].memory == outcome[0].memory);
  }
  munmap(p, 3 * page);
}
