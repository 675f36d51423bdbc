// Serial ports for tests: pseudo-terminals stand in for the devices. Each
// pty's slave appears in a device directory of the double's own (set as
// KwPath::SerialDir while the double lives) under the name a port would
// have ("ttyS0", "ttyUSB1", ...); the test writes to and reads from the
// master.
//
// The ops table in force while the double lives passes every call to the
// kernel and records what the plug-in asked: the paths opened, every
// terminal setting applied (a pty drops parity and 7-bit characters, so the
// real device cannot show them) and the descriptors still open. A call can be
// made to fail. One instance at a time; the records may be read from any
// thread.
#pragma once

#include <termios.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class SerialPtyDouble {
 public:
  SerialPtyDouble();
  ~SerialPtyDouble();
  SerialPtyDouble(const SerialPtyDouble&) = delete;
  SerialPtyDouble& operator=(const SerialPtyDouble&) = delete;

  // A new pty whose slave is <Dir()>/<name>; returns its master, which the
  // double closes at the end. -1 when no pty could be made.
  int AddPty(const std::string& name);
  // Closes the master of <Dir()>/<name>: the device is gone, reads and
  // writes on the slave fail.
  void HangUp(const std::string& name);
  // The device directory.
  const std::string& Dir() const { return dir_; }
  // The real path of the slave behind <Dir()>/<name> ("/dev/pts/N").
  std::string SlavePath(const std::string& name) const;

  // Writes all of `data` to a master.
  static bool WriteMaster(int master, const std::string& data);
  // Reads from a master until `count` bytes came or nothing came for
  // `idleMs` (by default long enough for a busy machine).
  static std::string ReadMaster(int master, size_t count, int idleMs = 20000);
  // No descriptor of the master's slave is open (the master sees a hang-up).
  static bool SlaveClosed(int master);

  // What the plug-in asked, in order.
  std::vector<std::string> OpenedPaths() const;
  std::vector<termios> SettingsAsked() const;
  // Descriptors opened through the ops and not closed since.
  std::set<int> OpenDescriptors() const;

  // Calls that fail (with EIO) while set.
  bool failGetAttr = false;
  bool failSetAttr = false;
  bool failPoll = false;

 private:
  struct Pty {
    std::string name;
    std::string slave;
    int master;
  };
  friend struct SerialPtyDoubleOps;
  std::string dir_;
  std::vector<Pty> ptys_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<termios> asked_;
  std::set<int> fds_;
};
