/*
 * Plays the touch device from the master side of a pseudo-terminal while the touch library reads
 * the slave through a link with a fixed name. Open makes the pair and the link, HangUp removes
 * both, and Replace does one after the other, so the path stays the same although the pty behind
 * it changes. master_ is -1 whenever there is no device.
 */
#include "PtyTouchScreen.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {
constexpr uint8_t kSync = 0x80;
constexpr uint8_t kTouched = 0x01;
}  // namespace

PtyTouchScreen::PtyTouchScreen() {
  char path[] = "/tmp/kw_touch_XXXXXX";
  dir_ = mkdtemp(path) != nullptr ? path : "";
  const std::string conf = dir_ + "/ts.conf";
  if (FILE* f = fopen(conf.c_str(), "w")) {
    fputs("module_raw touchkit\n", f);
    fclose(f);
  }
  // Has to be in the environment before the code under test opens the touch library, which takes
  // its configuration from this path.
  setenv("TSLIB_CONFFILE", conf.c_str(), 1);
  Open();
}

PtyTouchScreen::~PtyTouchScreen() {
  HangUp();
  unsetenv("TSLIB_CONFFILE");
  unlink(Path().c_str());
  unlink((dir_ + "/ts.conf").c_str());
  // rmdir removes only an empty directory, so the link and the configuration go first.
  rmdir(dir_.c_str());
}

bool PtyTouchScreen::Open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return false;
  // The slave cannot be opened until it is unlocked, so this comes before the link is made.
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    HangUp();
    return false;
  }
  const char* slave = ptsname(master_);
  // symlink does not replace an existing name, so a leftover link goes first.
  unlink(Path().c_str());
  if (slave == nullptr || symlink(slave, Path().c_str()) != 0) {
    HangUp();
    return false;
  }
  return true;
}

bool PtyTouchScreen::WaitConfigured(int ms) const {
  // The line is looked at once even with ms = 0; 20 gives three looks, at 0, 10 and 20.
  for (int waited = 0; master_ >= 0 && waited <= ms; waited += 10) {
    // On Linux the master reports the settings that the reader made on the slave.
    termios line{};
    if (tcgetattr(master_, &line) == 0 && (line.c_lflag & ICANON) == 0) return true;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

void PtyTouchScreen::ResetLine() {
  termios line{};
  if (master_ < 0 || tcgetattr(master_, &line) != 0) return;
  line.c_lflag |= ICANON;
  tcsetattr(master_, TCSANOW, &line);
}

bool PtyTouchScreen::Packet(bool touched, uint16_t x, uint16_t y) {
  // Touching at (1000, 300) sends 0x81, 7, 104, 2, 44, since 7 * 128 + 104 = 1000 and 2 * 128 + 44
  // = 300. Bits above the eleventh are lost.
  const uint8_t packet[5] = {static_cast<uint8_t>(kSync | (touched ? kTouched : 0)),
                             static_cast<uint8_t>(x >> 7 & 0x0F), static_cast<uint8_t>(x & 0x7F),
                             static_cast<uint8_t>(y >> 7 & 0x0F), static_cast<uint8_t>(y & 0x7F)};
  return master_ >= 0 && write(master_, packet, sizeof(packet)) == static_cast<ssize_t>(sizeof(packet));
}

void PtyTouchScreen::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  // The pty's number is free for the next pty of any process: a path left
  // behind would lead a reopening reader to another test's pty.
  unlink(Path().c_str());
}

bool PtyTouchScreen::Replace() {
  HangUp();
  return Open();
}
