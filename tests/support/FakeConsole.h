// A virtual console for HMI tests: installs itself as the platform layer's
// console operations and records every call in order ("open <path>",
// "VT_GETMODE", "VT_SETMODE <mode>", "KDSETMODE <mode>", "VT_ACTIVATE <n>",
// "VT_WAITACTIVE <n>", "VT_RELDISP <arg>", "close"). Open gives a real
// descriptor (a memfd), so that a test sees descriptors that stay open. Any
// call can be made to fail. One instance at a time; the destructor restores
// the production operations.
#pragma once

#include <linux/vt.h>

#include <string>
#include <vector>

class FakeConsole {
 public:
  FakeConsole();
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  // The call whose name (first word of its record) fails.
  std::string failAt;
  // The mode that VT_GETMODE reports, and the last one VT_SETMODE wrote.
  vt_mode modeRead{};
  vt_mode modeWritten{};
  // Every call, in order.
  std::vector<std::string> calls;
  // Descriptors opened and not closed.
  int OpenDescriptors() const { return opens_ - closes_; }

 private:
  int opens_ = 0;
  int closes_ = 0;
  friend struct FakeConsoleOps;
};
