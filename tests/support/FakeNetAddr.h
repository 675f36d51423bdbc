// The network-address and reboot operations (kw_dev_netaddr.h) for tests:
// "ifconfig" answers a text that the test sets, the reboot is only recorded,
// and the file replacement is the production one (the test points
// KwPath::DhcpcdConf into a directory of its own) unless the test makes it
// fail. Nothing reaches this machine's network set-up. One instance at a
// time; it installs itself while it lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FakeNetAddr {
 public:
  FakeNetAddr();
  ~FakeNetAddr();
  FakeNetAddr(const FakeNetAddr&) = delete;
  FakeNetAddr& operator=(const FakeNetAddr&) = delete;

  std::string ifconfigOutput;
  int32_t ifconfigStatus = 0;  // wait status answered; -1: could not be run
  bool failReplace = false;    // the replacement fails (EIO) without touching the file
  int32_t rebootStatus = 0;    // wait status answered by the reboot

  // What was asked, in order: "ifconfig", "replace <path>", "shutdown -r 1".
  std::vector<std::string> calls;
  bool Rebooted() const;
};
