// Input event devices for tests: a directory of the double's own (set as
// KwPath::InputDir while the double lives) holds one entry per device, and
// the platform layer's input operations answer the probe (event type bits,
// key bits, name) as the test chose. A mouse or keyboard is a pipe: opening
// its entry gives a descriptor of the pipe's read end, and the test writes
// whole `struct input_event` records into it with Send(). A touch screen's
// entry is a symbolic link to a device of the test's own (the pty of
// PtyTouchScreen), which the touch library opens by that path; its probe
// answers come from the table like every other's.
//
// Every open, grab and close is recorded by entry name. Any open can be made
// to fail. One instance at a time; the records may be read from any thread.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeInputDevices {
 public:
  FakeInputDevices();
  ~FakeInputDevices();
  FakeInputDevices(const FakeInputDevices&) = delete;
  FakeInputDevices& operator=(const FakeInputDevices&) = delete;

  // A device entry <Dir()>/<name> whose probe reports these event types and
  // key codes and `deviceName`. Without `linkTo` the device is a pipe; with
  // it, the entry is a symbolic link to that path.
  void Add(const std::string& name, std::initializer_list<unsigned> types, std::initializer_list<unsigned> keys = {},
           const std::string& deviceName = "", const std::string& linkTo = "");
  // The usual kinds: a mouse (keys and relative motion, BTN_LEFT), a
  // keyboard (keys with KEY_ESC), a touch screen (keys and absolute axes,
  // linked to `linkTo`).
  void AddMouse(const std::string& name);
  void AddKeyboard(const std::string& name);
  void AddTouch(const std::string& name, const std::string& linkTo);

  // Writes one event into the pipe of device `name`; false when it has none
  // or the write failed.
  bool Send(const std::string& name, uint16_t type, uint16_t code, int32_t value);
  // The bytes in device `name`'s pipe that its reader has not taken yet.
  int Unread(const std::string& name) const;
  // Closes the write end of device `name`'s pipe: its reader sees the end.
  void Unplug(const std::string& name);

  const std::string& Dir() const { return dir_; }

  // Every call in order: "open <name>", "grab <name> <0|1>", "close <name>".
  std::vector<std::string> Calls() const;
  // Descriptors of device `name` opened and not closed.
  int OpenDescriptors(const std::string& name) const;
  // The entry whose open fails ("" none).
  std::string failOpen;

 private:
  struct Device {
    std::vector<uint8_t> types, keys;
    std::string deviceName;
    int readEnd = -1, writeEnd = -1;
    bool link = false;
    int open = 0;
  };
  mutable std::mutex mutex_;
  std::string dir_;
  std::map<std::string, Device> devices_;
  std::map<int, std::string> descriptors_;
  std::vector<std::string> calls_;
  friend struct FakeInputOps;
};
