/*
 * Puts pseudo-terminals in place of serial ports: the serial directory points to a temporary one
 * with a link for each pty, and the serial operations pass through wrappers that record calls and
 * can fail on request. The code under test opens the links while the test talks to the masters.
 * The wrappers reach the instance through g_double, and mutex_ guards the recorded paths, settings
 * and descriptors, which the test reads as copies.
 */
#include "SerialPtyDouble.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "kw_dev_serial.h"
#include "kw_paths.h"

namespace {
SerialPtyDouble* g_double = nullptr;
}

struct SerialPtyDoubleOps {
  static int Open(const char* path, int flags) {
    const int fd = kKwSerialKernelOps.open(path, flags);
    if (g_double != nullptr) {
      std::lock_guard<std::mutex> lock(g_double->mutex_);
      // Recorded even when the open failed, so OpenedPaths shows attempts; only a valid descriptor
      // enters fds_.
      g_double->opened_.push_back(path);
      if (fd >= 0) g_double->fds_.insert(fd);
    }
    return fd;
  }
  static int GetAttr(int fd, termios* attr) {
    if (g_double != nullptr && g_double->failGetAttr) return Fail();
    return kKwSerialKernelOps.getAttr(fd, attr);
  }
  static int SetAttr(int fd, int when, const termios* attr) {
    if (g_double != nullptr) {
      std::lock_guard<std::mutex> lock(g_double->mutex_);
      // Noted before the injected failure, so a test sees the settings asked for even when they
      // were refused.
      g_double->asked_.push_back(*attr);
      if (g_double->failSetAttr) return Fail();
    }
    return kKwSerialKernelOps.setAttr(fd, when, attr);
  }
  static int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
    if (g_double != nullptr && g_double->failPoll) return Fail();
    return kKwSerialKernelOps.poll(fds, count, timeoutMs);
  }
  static int Close(int fd) {
    if (g_double != nullptr) {
      std::lock_guard<std::mutex> lock(g_double->mutex_);
      // Taken out before the real close: once closed, the number may be given to an open on
      // another thread, whose new entry would then be erased.
      g_double->fds_.erase(fd);
    }
    return kKwSerialKernelOps.close(fd);
  }
  static int Flush(int fd, int queue) { return kKwSerialKernelOps.flush(fd, queue); }
  static ssize_t Read(int fd, void* buffer, size_t size) { return kKwSerialKernelOps.read(fd, buffer, size); }
  static ssize_t Write(int fd, const void* data, size_t size) { return kKwSerialKernelOps.write(fd, data, size); }
  // Fails as a kernel call does, with -1 and errno set, here to EIO.
  static int Fail() {
    errno = EIO;
    return -1;
  }
};

namespace {
// The entries are positional and must keep the member order of KwSerialOps.
const KwSerialOps kDoubleOps = {
    SerialPtyDoubleOps::Open, SerialPtyDoubleOps::GetAttr, SerialPtyDoubleOps::SetAttr, SerialPtyDoubleOps::Flush,
    SerialPtyDoubleOps::Read, SerialPtyDoubleOps::Write,   SerialPtyDoubleOps::Poll,    SerialPtyDoubleOps::Close,
};
}  // namespace

SerialPtyDouble::SerialPtyDouble() {
  // A writable array, because mkdtemp puts the final name into it.
  char tmpl[] = "/tmp/kw_serial_XXXXXX";
  if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  g_double = this;
  KwPathSet(KwPath::SerialDir, dir_.c_str());
  KwSerialOpsSet(&kDoubleOps);
}

SerialPtyDouble::~SerialPtyDouble() {
  // The wrappers are uninstalled before the state that they use is taken down.
  KwSerialOpsSet(nullptr);
  KwPathSet(KwPath::SerialDir, nullptr);
  g_double = nullptr;
  for (const Pty& p : ptys_) {
    unlink((dir_ + "/" + p.name).c_str());
    if (p.master >= 0) close(p.master);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closes what the code under test left open. It calls close directly, because the wrapper
    // would take the lock again and change the set during the loop.
    for (int fd : fds_) close(fd);
  }
  if (!dir_.empty()) rmdir(dir_.c_str());
}

int SerialPtyDouble::AddPty(const std::string& name) {
  int master = -1;
  int slave = -1;
  char path[128];
  if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return -1;
  // Only the plug-in holds the slave open: when it closes its port, the
  // master sees the hang-up.
  close(slave);
  // Keeps the master out of programs started later; a copy held there would keep the line up after
  // HangUp.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  if (symlink(path, (dir_ + "/" + name).c_str()) != 0) {
    close(master);
    return -1;
  }
  ptys_.push_back({name, path, master});
  return master;
}

void SerialPtyDouble::HangUp(const std::string& name) {
  for (Pty& p : ptys_)
    if (p.name == name && p.master >= 0) {
      // Closing the master hangs up the slave's reader. The entry and its link stay, so the
      // destructor can still remove the link, and -1 keeps the descriptor from being closed twice.
      close(p.master);
      p.master = -1;
    }
}

std::string SerialPtyDouble::SlavePath(const std::string& name) const {
  for (const Pty& p : ptys_)
    if (p.name == name) return p.slave;
  return "";
}

bool SerialPtyDouble::WriteMaster(int master, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // A write may take only part of the data, so the loop goes on from done; an interrupted call
    // is repeated.
    const ssize_t n = write(master, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string SerialPtyDouble::ReadMaster(int master, size_t count, int idleMs) {
  std::string got;
  while (got.size() < count) {
    pollfd p{master, POLLIN, 0};
    // idleMs limits each wait and not the whole call, so data that keeps trickling in can make it
    // last longer.
    const int ready = poll(&p, 1, idleMs);
    if (ready < 0 && errno == EINTR) continue;
    // Testing for POLLIN alone lets data still queued at a hang-up be read before the loop ends.
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char chunk[4096];
    // Never asks for more than is missing, so later bytes stay for the next call: for a count of
    // 5000 the first read asks for 4096 at most.
    const size_t want = count - got.size() < sizeof(chunk) ? count - got.size() : sizeof(chunk);
    const ssize_t n = read(master, chunk, want);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

bool SerialPtyDouble::SlaveClosed(int master) {
  pollfd p{master, POLLIN, 0};
  // poll reports POLLHUP without being asked for it, and the timeout of 0 makes this a look
  // without waiting. It also holds before the first open of the slave, as AddPty has closed its
  // own.
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

std::vector<std::string> SerialPtyDouble::OpenedPaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

std::vector<termios> SerialPtyDouble::SettingsAsked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

std::set<int> SerialPtyDouble::OpenDescriptors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fds_;
}
