/*
 * Records network-address and reboot requests in the live instance's call list and answers them
 * with results the test has set. The operations reach that instance through g_fake and report
 * failure when there is none.
 */
#include "FakeNetAddr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kw_dev_netaddr.h"

namespace {
FakeNetAddr* g_fake = nullptr;

int32_t ListInterfaces(char* buffer, uint32_t size) {
  if (g_fake == nullptr) return -1;
  g_fake->calls.push_back("ifconfig");
  if (size > 0) {
    // Leaves room for the terminating zero: 100 characters of output in a 64-byte buffer are cut
    // to 63.
    const size_t n = std::min<size_t>(g_fake->ifconfigOutput.size(), size - 1);
    memcpy(buffer, g_fake->ifconfigOutput.data(), n);
    buffer[n] = '\0';
  }
  return g_fake->ifconfigStatus;
}

bool ReplaceFile(const char* path, const void* data, size_t length) {
  if (g_fake == nullptr) return false;
  // Logged before the forced failure, so a refused replacement still counts as asked for.
  g_fake->calls.push_back(std::string("replace ") + path);
  if (g_fake->failReplace) {
    errno = EIO;
    return false;
  }
  return KwNetAddrReplaceFile(path, data, length);
}

int32_t Reboot() {
  if (g_fake == nullptr) return -1;
  g_fake->calls.push_back("shutdown -r 1");
  return g_fake->rebootStatus;
}
}  // namespace

FakeNetAddr::FakeNetAddr() {
  g_fake = this;
  const KwNetAddrOps ops{ListInterfaces, ReplaceFile, Reboot};
  KwNetAddrSetOps(&ops);
}

FakeNetAddr::~FakeNetAddr() {
  KwNetAddrSetOps(nullptr);
  if (g_fake == this) g_fake = nullptr;
}

bool FakeNetAddr::Rebooted() const {
  for (const auto& c : calls)
    if (c == "shutdown -r 1") return true;
  return false;
}
