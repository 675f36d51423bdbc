// The plug-in's own device operations on a pty: the terminal settings that
// each configuration asks for, what the pty really holds, and the failures
// of the open.
#include <string.h>
#include <termios.h>

#include <string>
#include <vector>

#include "KwLittleEndian.h"
#include "SerialDevice.h"
#include "SerialFixture.h"
#include "kw_dev_serial.h"
#include "kw_paths.h"

namespace {
// Calls the plug-in's open, close, put and get directly on ptys, with configuration records built
// byte by byte. Record() lays out the bytes and Open() passes them on as a SerialCommConfig. The
// fixture's dev double keeps the opened paths, the descriptors still open and the terminal
// settings asked for, and can make the attribute calls fail. The last test needs no device: it
// checks how a name is turned into a path inside the serial directory.
struct Settings {
  int32_t baud;
  uint8_t parity;
  uint8_t dataBits;
  uint8_t stopBits;  // as stored: 1 or 2
  uint8_t xonXoff;
  uint8_t rtsCts;
};

// A configuration record laid out byte by byte, as an outside module would.
std::vector<uint8_t> Record(const char* name, uint8_t com, int32_t family, const Settings& s) {
  // Zero-filled, so fields that are not set below read as 0 and a null name leaves the name field
  // empty.
  std::vector<uint8_t> r(96, 0);
  r[0] = com;
  // The name field is bytes 1 to 67. Copying at most 66 characters leaves byte 67 as the
  // terminating NUL.
  if (name != nullptr) strncpy(reinterpret_cast<char*>(&r[1]), name, 66);
  LePut32(&r[68], static_cast<uint32_t>(s.baud));
  r[72] = s.dataBits;
  r[73] = s.parity;
  r[74] = s.stopBits;
  LePut32(&r[76], 1000);
  r[80] = s.xonXoff;
  r[81] = s.rtsCts;
  LePut32(&r[92], static_cast<uint32_t>(family));
  return r;
}

int32_t Open(std::vector<uint8_t>& record, int16_t* status) {
  // Works only while the struct has exactly the offsets that Record() writes, so a change of its
  // layout shows up in these tests.
  return SERIAL_Comm_Open(reinterpret_cast<SerialCommConfig*>(record.data()), status);
}
}  // namespace

// Each configuration against the settings asked of the terminal: speed,
// character size, parity, stop bits and flow control, always raw.
TEST_F(SerialTest, TerminalSettingsAsked) {
  struct Case {
    Settings in;
    speed_t speed;
    tcflag_t cflagSet;    // bits that must be set
    tcflag_t cflagClear;  // bits that must be clear
    tcflag_t iflag;       // the whole input flags
  };
  // On Linux CMSPAR together with PARENB selects mark parity when PARODD is set and space parity
  // when it is not. These are configuration values 3 and 4 below; 1 is odd and 2 is even.
  const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
  const Case cases[] = {
      {{9600, 0, 8, 1, 0, 0}, B9600, CS8, parityBits | CSTOPB | CRTSCTS, 0},
      {{1200, 0, 8, 1, 0, 0}, B1200, CS8, parityBits, 0},
      {{115200, 1, 7, 1, 0, 0}, B115200, CS7 | PARENB | PARODD, CMSPAR | CSTOPB, INPCK},
      {{2400, 2, 8, 2, 0, 0}, B2400, CS8 | PARENB | CSTOPB, PARODD | CMSPAR, INPCK},
      {{4800, 3, 8, 1, 0, 0}, B4800, CS8 | PARENB | PARODD | CMSPAR, CSTOPB, INPCK},
      {{19200, 4, 7, 2, 0, 0}, B19200, CS7 | PARENB | CMSPAR | CSTOPB, PARODD, INPCK},
      {{38400, 0, 8, 1, 1, 0}, B38400, CS8, CRTSCTS, IXON | IXOFF},
      {{57600, 0, 8, 1, 0, 1}, B57600, CS8 | CRTSCTS, parityBits, 0},
      {{9600, 2, 8, 1, 1, 1}, B9600, CS8 | PARENB | CRTSCTS, PARODD, INPCK | IXON | IXOFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.baud << " parity " << int(c.in.parity) << " bits " << int(c.in.dataBits)
                                      << " stop " << int(c.in.stopBits) << " xon " << int(c.in.xonXoff) << " rts "
                                      << int(c.in.rtsCts));
    std::vector<uint8_t> record = Record(nullptr, 1, 0, c.in);
    // A value that no check here expects, so an open that leaves the status unwritten is noticed.
    int16_t status = 5;
    const int32_t fd = Open(record, &status);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(dev.SettingsAsked().empty());
    // The request itself is examined first, because a pty need not keep every setting; what it
    // does keep is read back further down.
    const termios asked = dev.SettingsAsked().back();
    EXPECT_EQ(cfgetispeed(&asked), c.speed);
    EXPECT_EQ(cfgetospeed(&asked), c.speed);
    // CSIZE is part of the mask because the bits of CS7 are contained in those of CS8. Without it,
    // 8 data bits would pass where 7 were asked for.
    EXPECT_EQ(asked.c_cflag & (c.cflagSet | CSIZE), c.cflagSet);
    EXPECT_EQ(asked.c_cflag & c.cflagClear, 0u);
    EXPECT_EQ(asked.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(asked.c_iflag, c.iflag);
    EXPECT_EQ(asked.c_oflag, 0u);
    EXPECT_EQ(asked.c_lflag, 0u);
    // VMIN and VTIME both 0 make read() return at once with whatever has arrived, so any waiting
    // has to be done outside read().
    EXPECT_EQ(asked.c_cc[VMIN], 0);
    EXPECT_EQ(asked.c_cc[VTIME], 0);
    // What a pty can hold, it holds.
    termios real{};
    ASSERT_EQ(tcgetattr(fd, &real), 0);
    EXPECT_EQ(cfgetospeed(&real), c.speed);
    EXPECT_EQ(real.c_cflag & (CSTOPB | CRTSCTS), c.cflagSet & (CSTOPB | CRTSCTS));
    EXPECT_EQ(real.c_iflag & (IXON | IXOFF), c.iflag & (IXON | IXOFF));
    EXPECT_EQ(real.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(real.c_oflag & OPOST, 0u);
    int16_t closeStatus = 5;
    EXPECT_EQ(SERIAL_Comm_Close(fd, &closeStatus), 1u);
    EXPECT_EQ(closeStatus, 0);
  }
  EXPECT_TRUE(dev.OpenDescriptors().empty());
}

// An open that fails after the device was opened closes it again.
TEST_F(SerialTest, FailedOpensLeaveNothingOpen) {
  const Settings good{9600, 0, 8, 1, 0, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    bool failGetAttr;
    bool failSetAttr;
    // 0 means that the configuration is refused before any device is touched; 1 means that the
    // failure comes with the open or after it.
    size_t opens;  // device opens tried
  };
  const Case cases[] = {
      {"unsupported speed", Record("ttyS0", 0, 0, {300, 0, 8, 1, 0, 0}), false, false, 1},
      {"speed 0", Record("ttyS0", 0, 0, {0, 0, 8, 1, 0, 0}), false, false, 1},
      {"attributes unreadable", Record("ttyS0", 0, 0, good), true, false, 1},
      {"attributes refused", Record("ttyS0", 0, 0, good), false, true, 1},
      {"no name and COM 0", Record(nullptr, 0, 0, good), false, false, 0},
      {"no such device", Record("ttyS7", 0, 0, good), false, false, 1},
      {"name outside the directory", Record("../ttyS0", 0, 0, good), false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is const and Open() takes a changeable record, so each run works on its own copy.
    std::vector<uint8_t> record = c.record;
    dev.failGetAttr = c.failGetAttr;
    dev.failSetAttr = c.failSetAttr;
    // The list of opened paths grows over all cases, so only the difference belongs to this one.
    const size_t before = dev.OpenedPaths().size();
    int16_t status = 5;
    EXPECT_EQ(Open(record, &status), -1);
    EXPECT_EQ(status, KW_SERIAL_STATUS_ERROR);
    EXPECT_EQ(dev.OpenedPaths().size() - before, c.opens);
    EXPECT_TRUE(dev.OpenDescriptors().empty());
  }
  // Switched off so that the null record below is refused for its own sake. The null status
  // pointer must be tolerated as well.
  dev.failGetAttr = dev.failSetAttr = false;
  EXPECT_EQ(SERIAL_Comm_Open(nullptr, nullptr), -1);
}

// A name field without its NUL (from an outside caller) is read no further
// than the field.
TEST_F(SerialTest, NameFieldIsReadNoFurtherThanItsSize) {
  std::vector<uint8_t> record = Record(nullptr, 1, 0, {9600, 0, 8, 1, 0, 0});
  // Fills the whole field, bytes 1 to 67, up to the speed at offset 68, so no NUL is left in it.
  memset(&record[1], 'n', 67);
  int16_t status = 0;
  EXPECT_EQ(Open(record, &status), -1);
  ASSERT_EQ(dev.OpenedPaths().size(), 1u);
  // 66 characters and not 67: the last byte of the field is never taken as part of the name. The
  // attempt is listed although no such device exists.
  EXPECT_EQ(dev.OpenedPaths()[0], dev.Dir() + "/" + std::string(66, 'n'));
}

TEST_F(SerialTest, OperationsOnNoDescriptor) {
  int16_t status = 5;
  int32_t count = 9;
  uint8_t buffer[4] = {};
  EXPECT_EQ(SERIAL_Comm_Close(-1, &status), 0u);
  EXPECT_EQ(status, KW_SERIAL_STATUS_ERROR);
  status = 5;
  EXPECT_EQ(SERIAL_Comm_Put(-1, buffer, 4, &count, 10, &status), 0u);
  EXPECT_EQ(status, KW_SERIAL_STATUS_ERROR);
  // count was 9 before, so a failed put must reset it and not leave an old number of bytes behind.
  EXPECT_EQ(count, 0);
  status = 5;
  EXPECT_EQ(SERIAL_Comm_Get(-1, buffer, 4, &count, 10, &status), 0u);
  EXPECT_EQ(status, KW_SERIAL_STATUS_ERROR);
  // On an open device, a read of nothing is a time-out.
  std::vector<uint8_t> record = Record("ttyS0", 0, 0, {9600, 0, 8, 1, 0, 0});
  const int32_t fd = Open(record, &status);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SERIAL_Comm_Get(fd, buffer, 0, &count, 10, &status), 0u);
  // The status is a signed 16-bit field in which 65205 is stored as -331; the cast brings back the
  // unsigned code.
  EXPECT_EQ(static_cast<uint16_t>(status), 65205u);
  // Unlike the read of nothing above, writing nothing counts as success.
  EXPECT_EQ(SERIAL_Comm_Put(fd, buffer, 0, &count, 10, &status), 1u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 0);
  SERIAL_Comm_Close(fd, nullptr);
}

// Device names and the directory they must stay in.
TEST(SerialDevicePath, NamesStayInTheDeviceDirectory) {
  struct Case {
    const char* dir;  // nullptr: the default
    const char* name;
    const char* path;  // nullptr: refused
  };
  // A leading "/dev/" is replaced by the configured directory, so "/dev/ttyAMA0" becomes
  // "/tmp/devs/ttyAMA0"; a name already under that directory is kept. Only a component that is
  // exactly ".." is refused, so "..x" passes. The directory must match up to a slash, which rules
  // out "/tmp/devsx/ttyS0".
  const Case cases[] = {
      {nullptr, "ttyS0", "/dev/ttyS0"},
      {nullptr, "/dev/ttyUSB1", "/dev/ttyUSB1"},
      {nullptr, "serial/by-id/usb-x-if00", "/dev/serial/by-id/usb-x-if00"},
      {nullptr, "/dev/serial0", "/dev/serial0"},
      {"/tmp/devs", "/dev/ttyAMA0", "/tmp/devs/ttyAMA0"},
      {"/tmp/devs/", "/tmp/devs/ttyS3", "/tmp/devs/ttyS3"},
      {"/tmp/devs", "..x", "/tmp/devs/..x"},
      {nullptr, "", nullptr},
      {nullptr, "/dev/", nullptr},
      {nullptr, "/dev", nullptr},
      {nullptr, "..", nullptr},
      {nullptr, "../etc/shadow", nullptr},
      {nullptr, "a/../../etc/shadow", nullptr},
      {nullptr, "/dev/../etc/shadow", nullptr},
      {nullptr, "/devices/x", nullptr},
      {nullptr, "/etc/shadow", nullptr},
      {"/tmp/devs", "/tmp/devsx/ttyS0", nullptr},
      {"/tmp/devs", "/tmp/ttyS0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.dir ? c.dir : "/dev") << " : " << c.name);
    KwPathSet(KwPath::SerialDir, c.dir);
    char out[64];
    const bool ok = KwSerialDevicePath(c.name, out, sizeof(out));
    EXPECT_EQ(ok, c.path != nullptr);
    if (ok && c.path != nullptr) {
      EXPECT_STREQ(out, c.path);
    }
  }
  // The directory setting outlives this test, so the default is put back for the tests that
  // follow.
  KwPathSet(KwPath::SerialDir, nullptr);
  char small[8];
  // "/dev/ttyUSB10" needs 14 bytes with its NUL. A buffer of 8 must give a refusal and not a
  // shortened path.
  EXPECT_FALSE(KwSerialDevicePath("ttyUSB10", small, sizeof(small)));
  EXPECT_FALSE(KwSerialDevicePath(nullptr, small, sizeof(small)));
}
