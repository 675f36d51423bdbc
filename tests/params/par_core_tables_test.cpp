// The core's own tables: remote control (only when the host block asks for
// it) and date and time.
#include <cstring>
#include <memory>

#include "par_fixture.h"
#include "system/SysTime.h"

namespace {

using partest::ParFixture;

// Counts the calls of each hook. The order of the six must match both the hooks initializer and
// the numbers array in the test, because one index serves all three.
int g_actions[6];
void Start() { ++g_actions[0]; }
void Stop() { ++g_actions[1]; }
void Shutdown() { ++g_actions[2]; }
void StartPlc() { ++g_actions[3]; }
void HaltPlc() { ++g_actions[4]; }
void Restart() { ++g_actions[5]; }

// Asks for UDINT whatever the entry's type, so one helper reads them all through the database's
// conversion. A failed read returns 0; pass code to tell that from a stored zero.
uint32_t ReadU32(uint16_t number, uint32_t* code = nullptr) {
  uint8_t type = KW_PAR_UDINT;
  uint32_t out = 0, length = 0;
  uint32_t c = KwGetParameter(0, number, 0, &type, &out, sizeof(out), &length);
  if (code != nullptr) *code = c;
  return out;
}

// Returns the database's code: 0 for a stored value, 1 for an unknown number, 4 for an entry that
// may not be written.
uint32_t WriteU16(uint16_t number, uint16_t value) {
  uint8_t type = KW_PAR_UINT;
  uint32_t length = 0;
  return KwSetParameter(0, number, 0, &type, &value, 2, &length, KW_PAR_ORIGIN_IDE);
}

TEST_F(ParFixture, RemoteControlOnlyWhenEnabled) {
  auto host = std::make_unique<HostInitBlock>();
  memset(host.get(), 0, sizeof(HostInitBlock));
  // With the switch at 0, or with no host block at all, the table is refused and its numbers stay
  // unknown, as the next reads and writes show.
  EXPECT_EQ(KwParAddRemoteControlTable(host.get(), nullptr), 0u);
  EXPECT_EQ(KwParAddRemoteControlTable(nullptr, nullptr), 0u);
  uint32_t code = 0;
  ReadU32(65150, &code);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(WriteU16(65153, 1), 1u);

  host->remoteControlParams = 1;
  uint32_t status = 4, period = 1000, duration = 123;
  uint8_t halted = 0x01;  // a lone byte: reading past it would be caught under ASan
  // Holds addresses, not values: the later changes to halted and status are seen by the next read
  // without adding the table again. The variables must therefore live as long as the table is
  // read.
  KwRemoteControlSources sources{&status, &period, &duration, &halted};
  memset(g_actions, 0, sizeof(g_actions));
  KwRemoteControlHooks hooks{Start, Stop, Shutdown, StartPlc, HaltPlc, Restart};
  KwParSetRemoteControlHooks(&hooks);
  ASSERT_EQ(KwParAddRemoteControlTable(host.get(), &sources), 1u);

  EXPECT_EQ(ReadU32(65150), 4u);
  EXPECT_EQ(ReadU32(65151), 1000u);
  EXPECT_EQ(ReadU32(65152), 123u);
  EXPECT_EQ(ReadU32(65156), 1u);
  halted = 0xFE;  // bit 0 clear
  EXPECT_EQ(ReadU32(65156), 0u);
  status = 2;
  EXPECT_EQ(ReadU32(65150), 2u);
  EXPECT_EQ(WriteU16(65150, 1), 4u);  // read-only

  // Every write acts, whatever the value, and the value is kept.
  const uint16_t numbers[] = {65153, 65154, 65155, 65177, 65178, 65179};
  // Writes 0 and then 7. Two counted actions show that zero triggers as well, and reading 7 back
  // shows that the last value was kept.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(WriteU16(numbers[i], 0), 0u) << numbers[i];
    ASSERT_EQ(WriteU16(numbers[i], 7), 0u) << numbers[i];
    EXPECT_EQ(g_actions[i], 2) << numbers[i];
    EXPECT_EQ(ReadU32(numbers[i]), 7u) << numbers[i];
  }
  // Without hooks a write is stored and nothing else happens.
  KwParSetRemoteControlHooks(nullptr);
  EXPECT_EQ(WriteU16(65155, 1), 0u);
  // Still 2 from the loop above, so the removed hook was not called.
  EXPECT_EQ(g_actions[2], 2);
}

TEST_F(ParFixture, DateAndTimeTable) {
  ASSERT_EQ(KwParAddTable(KwTimeParTable()), 1u);
  KwSysTimeSetBlock(nullptr);
  KwTimeTaskRefresh();
  struct tm tm;
  time_t now = KwGetEpochTime();
  // Only the date is compared, since the time of day may move on between the refresh and this
  // reading.
  localtime_r(&now, &tm);
  // struct tm counts years from 1900 and months from 0, so the year 2024 is held as 124 and
  // January as 0.
  EXPECT_EQ(ReadU32(65165), static_cast<uint32_t>(tm.tm_year + 1900));
  EXPECT_EQ(ReadU32(65164), static_cast<uint32_t>(tm.tm_mon + 1));
  EXPECT_EQ(ReadU32(65163), static_cast<uint32_t>(tm.tm_mday));
  // Read-only values, write-only settings.
  EXPECT_EQ(WriteU16(65160, 1), 4u);
  uint32_t code = 0;
  // Reading a write-only setting gives the same code 4 as writing a read-only value.
  ReadU32(65166, &code);
  EXPECT_EQ(code, 4u);
  ReadU32(65172, &code);
  EXPECT_EQ(code, 4u);
  for (uint16_t n = 65166; n <= 65171; ++n) EXPECT_EQ(WriteU16(n, 1), 0u) << n;
  // The number just past the table is unknown, and code 1 comes back although type, buffer and
  // length are all null.
  EXPECT_EQ(KwGetParameter(0, 65173, 0, nullptr, nullptr, 0, nullptr), 1u);
}

}  // namespace
