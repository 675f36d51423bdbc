// A symbol library double for the tag exchange's tests: local tags are
// variables of the test, remote targets are tables of tags with values kept
// here. Every call can be made to fail; what was opened and not released is
// counted. Safe to call from several exchange threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TagbridgeSym.h"

struct FakeTag {
  std::string type = "DINT";
  std::vector<uint8_t> value = std::vector<uint8_t>(4);
  bool readOnly = false;
  void* address = nullptr;  // local tags: the variable
};

class FakeSymbols {
 public:
  FakeSymbols();   // installs itself as the plug-in's symbol library
  ~FakeSymbols();  // puts the library back

  std::mutex mutex;
  // Local tags by name; the local workspace opens with the server handle of
  // the hook only.
  std::map<std::string, FakeTag> local;
  uint32_t serverHandle = 0x5E5E0001;
  int32_t localOpenResult = 0;
  // Remote targets by "host:port", each with its tags by name.
  std::map<std::string, std::map<std::string, FakeTag>> remote;
  // Calls made to fail, by name of the call ("OpenWorkspace", "ReadGroup",
  // ...): the result to give instead of 0.
  std::map<std::string, int32_t> failures;
  // A remote workspace reported invalid once.
  bool invalidateNext = false;
  // Calls by name.
  std::map<std::string, int> calls;
  // GetGlobalTag on a remote target waits while this is set.
  std::atomic<bool> holdRemoteLookups{false};
  std::atomic<int> heldLookups{0};  // look-ups that waited there

  int Calls(const std::string& name);
  // Workspaces, tags and groups opened and not released.
  int Live();

 private:
  struct Object {
    int kind = 0;  // 0 workspace, 1 tag, 2 group
    bool local = false;
    std::string target;  // remote workspace: "host:port"; tag: its name
    KwSymHandle workspace = 0;
    std::vector<KwSymHandle> members;
    std::map<KwSymHandle, std::vector<uint8_t>> values;
  };
  std::map<KwSymHandle, Object> objects_;
  KwSymHandle next_ = 100;
  friend struct FakeSymbolsCalls;
};
