// A touch screen for tests that the real touch library reads: a
// pseudo-terminal whose slave the library opens, with a configuration whose
// raw module ("touchkit") decodes the 5-byte packets that the test writes to
// the master (sync byte 0x80, bit 0 set while touched; then x and y as two
// 7-bit groups each, high group first, 11 bits in all).
//
// The double makes a directory of its own with the configuration (and
// points TSLIB_CONFFILE at it while it lives) and a link "touch" to the
// current slave, the stable path to hand to the code under test. The touch
// library sets the line up on its first read and throws away what came
// before, so a test waits for that (WaitConfigured) before it touches.
// One instance at a time.
#pragma once

#include <stdint.h>

#include <string>

class PtyTouchScreen {
 public:
  PtyTouchScreen();
  ~PtyTouchScreen();
  PtyTouchScreen(const PtyTouchScreen&) = delete;
  PtyTouchScreen& operator=(const PtyTouchScreen&) = delete;

  // The link to the current slave.
  std::string Path() const { return dir_ + "/touch"; }
  bool ok() const { return master_ >= 0; }

  // Waits up to `ms` until the touch library has set the line up (canonical
  // input switched off): true once it has.
  bool WaitConfigured(int ms = 20000) const;
  // Puts the line back to canonical input, as a new pty starts: before the
  // code under test opens the device again, so that WaitConfigured sees the
  // new opening's set-up and not the last one's.
  void ResetLine();
  // A packet: touched (pressure) or lifted at raw (x, y), 0..2047 each.
  bool Touch(uint16_t x, uint16_t y) { return Packet(true, x, y); }
  bool Lift(uint16_t x, uint16_t y) { return Packet(false, x, y); }
  // Closes the master: reads of the slave fail from now on, and the slave's
  // path goes away.
  void HangUp();
  // A new pty behind Path() (after HangUp): the device is back.
  bool Replace();

 private:
  bool Open();
  bool Packet(bool touched, uint16_t x, uint16_t y);
  std::string dir_;
  int master_ = -1;
};
