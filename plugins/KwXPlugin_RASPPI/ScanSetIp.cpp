// KwScanSetIp: changes the target's static IPv4 address for the scan
// service. The new address goes into the dhcpcd configuration (its template
// plus one "static ip_address" line) and takes effect with a reboot one
// minute later. The addresses come from a datagram: the new one is checked
// before it is written anywhere, and neither ever reaches a command line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Board.h"
#include "KwModuleSupport.h"
#include "kw_dev_netaddr.h"
#include "kw_paths.h"
#include "kw_shell.h"

namespace {

constexpr uint32_t kInterfaceTextSize = 1024;  // bytes of "ifconfig" output looked at
constexpr size_t kMaxAddressText = 15;         // "255.255.255.255"

const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

std::string TemplatePath() { return std::string(KwPathGet(KwPath::DhcpcdConf)) + ".template"; }

// The address of eth0 in the interface listing: the word after "inet" in the
// section that "eth0:" opens and "lo:" or "wlan0:" closes; "" when none.
std::string Eth0Address(const char* listing) {
  std::istringstream words(listing);
  bool inEth0 = false;
  std::string word;
  while (words >> word) {
    if (word == "eth0:") {
      inEth0 = true;
    } else if (word == "lo:" || word == "wlan0:") {
      inEth0 = false;
    } else if (inEth0 && word == "inet") {
      std::string address;
      words >> address;
      return address;
    }
  }
  return "";
}

std::string CurrentAddress() {
  char listing[kInterfaceTextSize + 1] = {};
  if (KwNetAddr().listInterfaces(listing, sizeof(listing)) < 0) return "";
  return Eth0Address(listing);
}

// Four decimal numbers 0 to 255 with dots between them and nothing else; no
// leading zeros, which other readers of the file take for octal.
bool ValidAddress(const char* text) {
  in_addr parsed{};
  return strnlen(text, kMaxAddressText + 1) <= kMaxAddressText && inet_pton(AF_INET, text, &parsed) == 1;
}

bool CanRead(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  *text = content.str();
  return true;
}

}  // namespace

uint8_t KwScanSetIp(const char* oldIp, const char* newIp) {
  KwModLog(kKwLogModError, "** KwScanSetIp:  oldIp = %s   newIp = %s", Shown(oldIp), Shown(newIp));
  const std::string templatePath = TemplatePath();
  if (newIp == nullptr) return CanRead(templatePath) ? 1 : 0;

  const std::string current = CurrentAddress();
  if (oldIp == nullptr || current.empty() || current != oldIp) {
    KwModLog(kKwLogModError, "!! KwScanSetIp:  error oldIp doesn't match! '%s' '%s'", Shown(oldIp), current.c_str());
    return 0;
  }
  if (!ValidAddress(newIp)) {
    KwModLog(kKwLogModError, "!! KwScanSetIp:  error newIp invalid!");
    return 0;
  }

  std::string config;
  if (!ReadWhole(templatePath, &config)) {
    KwModLog(kKwLogModError, "!! KwScanSetIp:  error reading %s: %s", templatePath.c_str(), strerror(errno));
    return 0;
  }
  if (!config.empty() && config.back() != '\n') config += '\n';
  config += "static ip_address=";
  config += newIp;
  config += "/24\n";
  const char* confPath = KwPathGet(KwPath::DhcpcdConf);
  if (!KwNetAddr().replaceFile(confPath, config.data(), config.size())) {
    KwModLog(kKwLogModError, "!! KwScanSetIp:  error writing %s: %s", confPath, strerror(errno));
    return 0;
  }
  const int32_t status = KwNetAddr().reboot();
  uint32_t code = 0;
  if (status < 0 || !KwShellExitCode(static_cast<uint32_t>(status), &code) || code != 0) {
    KwModLog(kKwLogModError, "!! KwScanSetIp:  error asking for the reboot (status %d)", status);
    return 0;
  }
  KwModLog(kKwLogModError, "** KwScanSetIp: success!");
  return 1;
}
