/*
 * Plays input event devices by pairing directory entries with pipes and a table of probe answers.
 * Add creates the entry and its table row. The static operations find the live instance through
 * g_devices: opening looks the row up by the path's last component, and later calls get from the
 * descriptor back to that name. Send feeds the pipe whose read end was duplicated for the opener.
 * The operations and queries share one mutex, since the code under test may call from other
 * threads.
 */
#include "FakeInputDevices.h"

#include <fcntl.h>
#include <linux/input.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kw_dev_input.h"
#include "kw_paths.h"

namespace {
FakeInputDevices* g_devices = nullptr;

std::vector<uint8_t> Bits(std::initializer_list<unsigned> numbers) {
  // Holds one bit for each number from 0 to KEY_MAX, and larger numbers are dropped. BTN_LEFT is
  // 272, so it sets bit 0 of byte 34.
  std::vector<uint8_t> bits(KEY_MAX / 8 + 1, 0);
  for (unsigned n : numbers)
    if (n / 8 < bits.size()) bits[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
  return bits;
}

std::string BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}
}  // namespace

// A friend of FakeInputDevices, so that plain static functions, which fit the operation table, can
// reach its private state.
struct FakeInputOps {
  static int Open(const char* path) {
    FakeInputDevices* d = g_devices;
    if (d == nullptr) return -1;
    const std::string name = BaseName(path);
    std::lock_guard<std::mutex> hold(d->mutex_);
    // Recorded before the lookup, so refused opens and opens of unknown names are listed too.
    d->calls_.push_back("open " + name);
    auto it = d->devices_.find(name);
    if (it == d->devices_.end() || name == d->failOpen) return -1;
    // A link's events come from elsewhere, so /dev/null is enough as its descriptor. A pipe's read
    // end is duplicated, so the caller can close its copy and open the device again while the
    // table keeps the original. Duplicates share one queue: an event read through one is gone for
    // the others.
    const int fd =
        it->second.link ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : fcntl(it->second.readEnd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    d->descriptors_[fd] = name;
    ++it->second.open;
    return fd;
  }
  // Serves both bit probes; the member pointer picks the array. The caller's whole buffer is
  // cleared first, so a buffer longer than the array ends in zeros, and a shorter one gets just
  // the leading bytes.
  static int Copy(int fd, const std::vector<uint8_t> FakeInputDevices::Device::*field, uint8_t* bits, size_t size) {
    FakeInputDevices* d = g_devices;
    if (d == nullptr) return -1;
    std::lock_guard<std::mutex> hold(d->mutex_);
    auto it = d->descriptors_.find(fd);
    if (it == d->descriptors_.end()) return -1;
    const std::vector<uint8_t>& from = d->devices_[it->second].*field;
    memset(bits, 0, size);
    memcpy(bits, from.data(), size < from.size() ? size : from.size());
    return 0;
  }
  static int TypeBits(int fd, uint8_t* bits, size_t size) {
    return Copy(fd, &FakeInputDevices::Device::types, bits, size);
  }
  static int KeyBits(int fd, uint8_t* bits, size_t size) {
    return Copy(fd, &FakeInputDevices::Device::keys, bits, size);
  }
  static int Name(int fd, char* name, size_t size) {
    FakeInputDevices* d = g_devices;
    if (d == nullptr || size == 0) return -1;
    std::lock_guard<std::mutex> hold(d->mutex_);
    auto it = d->descriptors_.find(fd);
    if (it == d->descriptors_.end()) return -1;
    // Cuts a long name to size - 1 characters and ends it with a zero byte, which is why size 0 is
    // refused above.
    snprintf(name, size, "%s", d->devices_[it->second].deviceName.c_str());
    return 0;
  }
  static int Grab(int fd, int on) {
    FakeInputDevices* d = g_devices;
    if (d == nullptr) return -1;
    std::lock_guard<std::mutex> hold(d->mutex_);
    auto it = d->descriptors_.find(fd);
    if (it == d->descriptors_.end()) return -1;
    d->calls_.push_back("grab " + it->second + " " + std::to_string(on));
    return 0;
  }
  static int Close(int fd) {
    FakeInputDevices* d = g_devices;
    if (d != nullptr) {
      std::lock_guard<std::mutex> hold(d->mutex_);
      auto it = d->descriptors_.find(fd);
      if (it != d->descriptors_.end()) {
        d->calls_.push_back("close " + it->second);
        --d->devices_[it->second].open;
        // The entry goes before the descriptor is closed: the kernel may reuse the number at once,
        // and erasing later could remove the entry of a new open.
        d->descriptors_.erase(it);
      }
    }
    return ::close(fd);
  }
};

FakeInputDevices::FakeInputDevices() {
  char path[] = "/tmp/kw_input_XXXXXX";
  dir_ = mkdtemp(path) != nullptr ? path : "";
  KwPathSet(KwPath::InputDir, dir_.c_str());
  static const KwInputOps ops = {FakeInputOps::Open, FakeInputOps::TypeBits, FakeInputOps::KeyBits,
                                 FakeInputOps::Name, FakeInputOps::Grab,     FakeInputOps::Close};
  // Set before the operations are installed, so that they find an instance from the first call.
  // The destructor undoes the two in the opposite order.
  g_devices = this;
  KwInputSetOps(&ops);
}

FakeInputDevices::~FakeInputDevices() {
  KwInputSetOps(nullptr);
  KwPathSet(KwPath::InputDir, nullptr);
  g_devices = nullptr;
  for (auto& [name, device] : devices_) {
    if (device.readEnd >= 0) close(device.readEnd);
    if (device.writeEnd >= 0) close(device.writeEnd);
    unlink((dir_ + "/" + name).c_str());
  }
  if (!dir_.empty()) rmdir(dir_.c_str());
}

void FakeInputDevices::Add(const std::string& name, std::initializer_list<unsigned> types,
                           std::initializer_list<unsigned> keys, const std::string& deviceName,
                           const std::string& linkTo) {
  Device device;
  device.types = Bits(types);
  device.keys = Bits(keys);
  device.deviceName = deviceName;
  const std::string entry = dir_ + "/" + name;
  if (!linkTo.empty()) {
    device.link = true;
    (void)!symlink(linkTo.c_str(), entry.c_str());
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      device.readEnd = ends[0];
      device.writeEnd = ends[1];
    }
    // An empty file will do, because the entry only has to be found in the directory; Open goes by
    // its name and takes the events from the pipe.
    close(::open(entry.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  }
  std::lock_guard<std::mutex> hold(mutex_);
  devices_[name] = device;
}

void FakeInputDevices::AddMouse(const std::string& name) {
  Add(name, {EV_SYN, EV_KEY, EV_REL}, {BTN_LEFT, BTN_RIGHT}, "Test Mouse");
}

void FakeInputDevices::AddKeyboard(const std::string& name) {
  Add(name, {EV_SYN, EV_KEY, EV_MSC, EV_LED}, {KEY_ESC, KEY_1, KEY_A, KEY_ENTER}, "Test Keyboard");
}

void FakeInputDevices::AddTouch(const std::string& name, const std::string& linkTo) {
  Add(name, {EV_SYN, EV_KEY, EV_ABS}, {BTN_TOUCH}, "Test Touch", linkTo);
}

bool FakeInputDevices::Send(const std::string& name, uint16_t type, uint16_t code, int32_t value) {
  int fd;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = devices_.find(name);
    if (it == devices_.end()) return false;
    // Only the descriptor is fetched under the lock. A write to a full pipe blocks, and holding
    // the mutex meanwhile would stall the operations and queries.
    fd = it->second.writeEnd;
  }
  if (fd < 0) return false;
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  // A record is far smaller than PIPE_BUF, so the pipe takes it whole and records from several
  // senders do not mix.
  return write(fd, &event, sizeof(event)) == static_cast<ssize_t>(sizeof(event));
}

int FakeInputDevices::Unread(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = devices_.find(name);
  int unread = 0;
  // FIONREAD counts bytes, so two waiting events give 2 * sizeof(input_event). A drained pipe
  // gives 0, whereas -1 means an unknown name, a device without a pipe or a failed request.
  if (it == devices_.end() || it->second.readEnd < 0 || ioctl(it->second.readEnd, FIONREAD, &unread) != 0) return -1;
  return unread;
}

void FakeInputDevices::Unplug(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = devices_.find(name);
  if (it == devices_.end() || it->second.writeEnd < 0) return;
  close(it->second.writeEnd);
  // Marks the end as closed, so that Send returns false and neither a second Unplug nor the
  // destructor closes the number again.
  it->second.writeEnd = -1;
}

std::vector<std::string> FakeInputDevices::Calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

int FakeInputDevices::OpenDescriptors(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = devices_.find(name);
  return it != devices_.end() ? it->second.open : 0;
}
