// The slot table: function rows, options, result codes, the blocking-call
// guard, ports by name and by COM number, and the closing of every port at
// stop.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "KwFunctionDef.h"
#include "KwLittleEndian.h"
#include "SerialDevice.h"
#include "SerialFixture.h"

// Declared here with C linkage, which has to agree with the definition for the link to succeed.
extern "C" uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);

namespace {
// A plain function pointer cannot carry state, so the policy for the current case travels through
// this variable.
uint32_t g_policy = 0;
uint32_t Policy() { return g_policy; }

uint32_t g_closeCalls = 0;
// Fails without closing anything: the descriptor stays open and usable, which the tests on refused
// closes rely on. The counter tells how often a close was attempted.
uint32_t FailingClose(int32_t, int16_t* status) {
  ++g_closeCalls;
  *status = KW_SERIAL_STATUS_ERROR;
  return 0;
}

// Gives the part of a path below a directory. With dir "/d", "/d/ttyS0" becomes "ttyS0", while
// "/dx/ttyS0" differs from "/d/" in its third character and gets the "(outside)" mark, which
// matches no expected name. Including the slash in the comparison is what keeps such a neighbour
// out.
std::string Tail(const std::string& path, const std::string& dir) {
  return path.compare(0, dir.size() + 1, dir + "/") == 0 ? path.substr(dir.size() + 1) : "(outside) " + path;
}
}  // namespace

TEST(SerialTable, TwentyTwoRowsInOrder) {
  struct Row {
    const char* name;
    uint32_t kind;
  };
  // The order is part of the check, since rows are compared by index. The four device operations
  // come last, at 18 to 21.
  const Row expected[] = {
      {"Serial_Init", KWFUNCT_INIT_LEVEL0},  {"Serial_Shutdown", KWFUNCT_SHUTDOWN},
      {"Serial_ConfigPort", KWFUNCT_PLC},    {"Serial_ConfigPortByName", KWFUNCT_PLC},
      {"Serial_SetOption", KWFUNCT_PLC},     {"Serial_GetOption", KWFUNCT_PLC},
      {"Serial_OpenPort", KWFUNCT_PLC},      {"Serial_ClosePort", KWFUNCT_PLC},
      {"Serial_PutBuff", KWFUNCT_PLC},       {"Serial_GetBuff", KWFUNCT_PLC},
      {"Serial_GetBuff_tmo", KWFUNCT_PLC},   {"Serial_PutString", KWFUNCT_PLC},
      {"Serial_GetString", KWFUNCT_PLC},     {"Serial_GetString_tmo", KWFUNCT_PLC},
      {"Serial_PutByte", KWFUNCT_PLC},       {"Serial_GetByte", KWFUNCT_PLC},
      {"Serial_GetByte_tmo", KWFUNCT_PLC},   {"Serial_RTEvent", KWFUNCT_STATE_EVENT},
      {"SERIAL_Comm_Open", KWFUNCT_SERVICE}, {"SERIAL_Comm_Close", KWFUNCT_SERVICE},
      {"SERIAL_Comm_Put", KWFUNCT_SERVICE},  {"SERIAL_Comm_Get", KWFUNCT_SERVICE},
  };
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
  // Has to stop the test on a mismatch, because the loop below uses the reported count to index
  // the expected rows.
  ASSERT_EQ(count, std::size(expected));
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(rows[i].name, expected[i].name);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_NE(rows[i].function, nullptr);
  }
  // The device operations are registered as the plug-in's own, whatever
  // overrides are in force.
  EXPECT_EQ(rows[18].function, reinterpret_cast<void*>(SERIAL_Comm_Open));
  EXPECT_EQ(rows[21].function, reinterpret_cast<void*>(SERIAL_Comm_Get));
  // Without a place for the count the call fails with 0, even though the table pointer is valid.
  EXPECT_EQ(GetFunctionDefs(nullptr, &rows), 0u);
}

// Every option code: what Serial_SetOption answers on a closed port, and
// what Serial_GetOption then gives for it.
TEST_F(SerialTest, OptionsOnAClosedPort) {
  // The pair of results shows whether a value was taken over: after a refused set, the get must
  // still give the value from the configuration.
  struct Case {
    uint32_t code;
    int32_t value;
    int32_t setResult;
    int32_t getResult;  // after the set
  };
  // Refused values fall back to the settings each case starts from: COM 1, 9600 baud, parity 0, 8
  // data bits. Stop bits are given as a code: 0 is accepted and read back as 1, 2 stays 2, and 1
  // is refused. The family can be set but not read, so its get answers with the unknown-option
  // code even after a successful set.
  const Case cases[] = {
      {KW_SERIAL_OPT_COM, 7, 0, 7},
      {KW_SERIAL_OPT_COM, 255, 0, 255},
      {KW_SERIAL_OPT_COM, 0, KW_SERIAL_BAD_ARGUMENT, 1},
      {KW_SERIAL_OPT_COM, 256, KW_SERIAL_BAD_ARGUMENT, 1},
      {KW_SERIAL_OPT_BAUD, 2400, 0, 2400},
      {KW_SERIAL_OPT_BAUD, 4800, 0, 4800},
      {KW_SERIAL_OPT_BAUD, 19200, 0, 19200},
      {KW_SERIAL_OPT_BAUD, 38400, 0, 38400},
      {KW_SERIAL_OPT_BAUD, 57600, 0, 57600},
      {KW_SERIAL_OPT_BAUD, 115200, 0, 115200},
      {KW_SERIAL_OPT_BAUD, 1200, KW_SERIAL_BAD_BAUD, 9600},
      {KW_SERIAL_OPT_BAUD, 9601, KW_SERIAL_BAD_BAUD, 9600},
      {KW_SERIAL_OPT_PARITY, 4, 0, 4},
      {KW_SERIAL_OPT_PARITY, 1, 0, 1},
      {KW_SERIAL_OPT_PARITY, 5, KW_SERIAL_BAD_PARITY, 0},
      {KW_SERIAL_OPT_PARITY, -1, KW_SERIAL_BAD_PARITY, 0},
      {KW_SERIAL_OPT_DATA_BITS, 7, 0, 7},
      {KW_SERIAL_OPT_DATA_BITS, 6, KW_SERIAL_BAD_DATA_BITS, 8},
      {KW_SERIAL_OPT_STOP_BITS, 0, 0, 1},
      {KW_SERIAL_OPT_STOP_BITS, 2, 0, 2},
      {KW_SERIAL_OPT_STOP_BITS, 1, KW_SERIAL_BAD_STOP_BITS, 1},
      {KW_SERIAL_OPT_STOP_BITS, 3, KW_SERIAL_BAD_STOP_BITS, 1},
      {KW_SERIAL_OPT_TIMEOUT, 250, 0, 250},
      {KW_SERIAL_OPT_TIMEOUT, 70000, 0, 70000},
      {KW_SERIAL_OPT_XONXOFF, 1, 0, 1},
      {KW_SERIAL_OPT_XONXOFF, 2, KW_SERIAL_BAD_ARGUMENT, 0},
      {KW_SERIAL_OPT_RTSCTS, 1, 0, 1},
      {KW_SERIAL_OPT_RTSCTS, -1, KW_SERIAL_BAD_ARGUMENT, 0},
      {KW_SERIAL_OPT_UNSUPPORTED_9, 0, KW_SERIAL_NOT_SUPPORTED, KW_SERIAL_UNKNOWN_OPTION},
      {KW_SERIAL_OPT_UNSUPPORTED_10, 1, KW_SERIAL_NOT_SUPPORTED, KW_SERIAL_UNKNOWN_OPTION},
      {KW_SERIAL_OPT_FAMILY, 1, 0, KW_SERIAL_UNKNOWN_OPTION},
      {KW_SERIAL_OPT_FAMILY, 2, 0, KW_SERIAL_UNKNOWN_OPTION},
      {KW_SERIAL_OPT_FAMILY, 0, KW_SERIAL_BAD_ARGUMENT, KW_SERIAL_UNKNOWN_OPTION},
      {KW_SERIAL_OPT_FAMILY, 3, KW_SERIAL_BAD_ARGUMENT, KW_SERIAL_UNKNOWN_OPTION},
      {0, 0, KW_SERIAL_UNKNOWN_OPTION, KW_SERIAL_UNKNOWN_OPTION},
      {12, 0, KW_SERIAL_UNKNOWN_OPTION, KW_SERIAL_UNKNOWN_OPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " value " << c.value);
    // A fresh configuration for each case keeps an accepted value from leaking into the next one.
    const int32_t slot = Serial_ConfigPort(1, 9600, 0, 8, 0, 0);
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(Serial_SetOption(slot, c.code, c.value), c.setResult);
    EXPECT_EQ(Serial_GetOption(slot, c.code), c.getResult);
    // Closing works on a port that is configured but was never opened and gives the slot back, so
    // the next case gets slot 0 again.
    ASSERT_EQ(Serial_ClosePort(slot), 0);
  }
}

TEST_F(SerialTest, OnlyTheTimeOutChangesWhileOpen) {
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  const uint32_t refused[] = {KW_SERIAL_OPT_COM,       KW_SERIAL_OPT_BAUD,      KW_SERIAL_OPT_PARITY,
                              KW_SERIAL_OPT_DATA_BITS, KW_SERIAL_OPT_STOP_BITS, KW_SERIAL_OPT_XONXOFF,
                              KW_SERIAL_OPT_RTSCTS,    KW_SERIAL_OPT_FAMILY};
  for (uint32_t code : refused) {
    SCOPED_TRACE(code);
    // The value 1 is offered whatever the option. For the stop bits it would be a bad value on a
    // closed port, yet the answer here is that the port is open: that check comes before the one
    // on the value.
    EXPECT_EQ(Serial_SetOption(slot, code, 1), KW_SERIAL_ALREADY_OPEN);
  }
  // A refused set must leave the running configuration as it was.
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_BAUD), 9600);
  EXPECT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_TIMEOUT, 20), 0);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_TIMEOUT), 20);
  // Codes that are unsupported or unknown get the same answer as on a closed port, so the code is
  // judged before the open state.
  EXPECT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_UNSUPPORTED_9, 0), KW_SERIAL_NOT_SUPPORTED);
  EXPECT_EQ(Serial_SetOption(slot, 99, 0), KW_SERIAL_UNKNOWN_OPTION);
}

TEST_F(SerialTest, ConfigurationAppliesItsArgumentsAndStartsWithDefaults) {
  // Each argument differs from the values the other tests use as their base, so a default left in
  // place would be noticed. Parity and stop bits share the value 2.
  const int32_t slot = Serial_ConfigPort(2, 57600, 2, 7, 2, 0);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_COM), 2);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_BAUD), 57600);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_PARITY), 2);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_DATA_BITS), 7);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_STOP_BITS), 2);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_TIMEOUT), 1000);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_XONXOFF), 0);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_RTSCTS), 0);
  // A port configured by name reports COM 1 and keeps it.
  const int32_t named = Serial_ConfigPortByName("ttyS1", 9600, 0, 8, 0, 0);
  ASSERT_EQ(named, 1);
  EXPECT_EQ(Serial_GetOption(named, KW_SERIAL_OPT_COM), 1);
  // The set is accepted with 0 but has no effect on a port that was configured by name, as the
  // next get shows.
  EXPECT_EQ(Serial_SetOption(named, KW_SERIAL_OPT_COM, 5), 0);
  EXPECT_EQ(Serial_GetOption(named, KW_SERIAL_OPT_COM), 1);
  // A slot that is given back starts again from the defaults.
  ASSERT_EQ(Serial_SetOption(slot, KW_SERIAL_OPT_TIMEOUT, 5), 0);
  ASSERT_EQ(Serial_ClosePort(slot), 0);
  // The slot given back is the one handed out again, which makes the following check a test of the
  // reset: 1000 instead of the 5 set before.
  ASSERT_EQ(Serial_ConfigPort(3, 9600, 0, 8, 0, 0), slot);
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_TIMEOUT), 1000);
}

// Every result code, each from the situation that gives it.
TEST_F(SerialTest, ResultCodes) {
  uint8_t buffer[8] = {};
  // Exactly as many characters as the name size, 67, which leaves no place for the closing NUL
  // within that size.
  const std::string longName(KW_SERIAL_NAME_SIZE, 'x');
  // The situation is a function, so its ports are configured when its turn comes and not while the
  // table is built. The cleanup at the end of the loop can then separate the cases.
  struct Case {
    const char* what;
    int32_t expected;
    std::function<int32_t()> call;
  };
  // The lambdas refer to the local buffer, the long name and the fixture by reference; they are
  // called before any of these goes away.
  const std::vector<Case> cases = {
      {"write to a closed port", KW_SERIAL_NOT_OPEN,
       [&] { return Serial_PutBuff(Serial_ConfigPort(1, 9600, 0, 8, 0, 0), buffer, 1); }},
      {"read from a closed port", KW_SERIAL_NOT_OPEN,
       [&] { return Serial_GetBuff_tmo(Serial_ConfigPort(1, 9600, 0, 8, 0, 0), buffer, 1, 10); }},
      {"option of a free slot", KW_SERIAL_NOT_CONFIGURED, [&] { return Serial_GetOption(3, KW_SERIAL_OPT_BAUD); }},
      {"option set on a free slot", KW_SERIAL_NOT_CONFIGURED,
       [&] { return Serial_SetOption(3, KW_SERIAL_OPT_BAUD, 9600); }},
      {"open a free slot", KW_SERIAL_NOT_CONFIGURED, [&] { return Serial_OpenPort(3); }},
      {"close a free slot", KW_SERIAL_NOT_CONFIGURED, [&] { return Serial_ClosePort(3); }},
      {"write to a free slot", KW_SERIAL_NOT_CONFIGURED, [&] { return Serial_PutByte(3, 1); }},
      {"read with the port time-out from a free slot", KW_SERIAL_NOT_CONFIGURED,
       [&] { return Serial_GetByte(3, buffer); }},
      {"open an open port", KW_SERIAL_ALREADY_OPEN, [&] { return Serial_OpenPort(OpenCom1()); }},
      {"baud rate of an open port", KW_SERIAL_ALREADY_OPEN,
       [&] { return Serial_SetOption(OpenCom1(), KW_SERIAL_OPT_BAUD, 9600); }},
      {"same COM number twice", KW_SERIAL_DUPLICATE,
       [&] {
         Serial_ConfigPort(1, 9600, 0, 8, 0, 0);
         return Serial_ConfigPort(1, 9600, 0, 8, 0, 0);
       }},
      {"same name twice", KW_SERIAL_DUPLICATE,
       [&] {
         Serial_ConfigPortByName("ttyS1", 9600, 0, 8, 0, 0);
         return Serial_ConfigPortByName("ttyS1", 9600, 0, 8, 0, 0);
       }},
      {"COM 1 after a port by name", KW_SERIAL_DUPLICATE,
       [&] {
         // A port configured by name reports COM 1 and also occupies that number, so a later
         // configuration of COM 1 counts as a duplicate although the devices differ.
         Serial_ConfigPortByName("ttyS1", 9600, 0, 8, 0, 0);
         return Serial_ConfigPort(1, 9600, 0, 8, 0, 0);
       }},
      {"slot 10", KW_SERIAL_BAD_ARGUMENT, [&] { return Serial_SetOption(10, KW_SERIAL_OPT_TIMEOUT, 1); }},
      {"slot -1", KW_SERIAL_BAD_ARGUMENT, [&] { return Serial_OpenPort(static_cast<uint32_t>(-1)); }},
      {"NULL data", KW_SERIAL_BAD_ARGUMENT, [&] { return Serial_PutBuff(OpenCom1(), nullptr, 1); }},
      {"negative length", KW_SERIAL_BAD_ARGUMENT, [&] { return Serial_PutBuff(OpenCom1(), buffer, -1); }},
      {"NULL text", KW_SERIAL_BAD_ARGUMENT, [&] { return Serial_PutString(OpenCom1(), nullptr); }},
      {"NULL buffer", KW_SERIAL_BAD_ARGUMENT, [&] { return Serial_GetBuff(OpenCom1(), nullptr, 1); }},
      {"NULL byte", KW_SERIAL_BAD_ARGUMENT, [&] { return Serial_GetByte_tmo(OpenCom1(), nullptr, 10); }},
      {"NULL record", KW_SERIAL_BAD_ARGUMENT, [&] { return Serial_GetString(nullptr); }},
      {"flow control 2", KW_SERIAL_BAD_ARGUMENT,
       [&] { return Serial_SetOption(Serial_ConfigPort(1, 9600, 0, 8, 0, 0), KW_SERIAL_OPT_RTSCTS, 2); }},
      {"name of 67 characters", KW_SERIAL_BAD_ARGUMENT,
       [&] { return Serial_ConfigPortByName(longName.c_str(), 9600, 0, 8, 0, 0); }},
      {"unknown option", KW_SERIAL_UNKNOWN_OPTION, [&] { return Serial_GetOption(OpenCom1(), 42); }},
      {"eleventh port", KW_SERIAL_NO_FREE_SLOT,
       [&] {
         // Ten ports fill the table, and the eleventh has to be refused for lack of a slot. If one
         // of the ten already fails, 99 is returned, which no row expects. Its explicit type keeps
         // both return statements of the lambda at int32_t.
         for (uint8_t com = 1; com <= 10; ++com)
           if (Serial_ConfigPort(com, 9600, 0, 8, 0, 0) < 0) return int32_t{99};
         return Serial_ConfigPort(11, 9600, 0, 8, 0, 0);
       }},
      {"COM 0", KW_SERIAL_OPEN_FAILED, [&] { return Serial_ConfigPort(0, 9600, 0, 8, 0, 1); }},
      {"NULL name", KW_SERIAL_OPEN_FAILED, [&] { return Serial_ConfigPortByName(nullptr, 9600, 0, 8, 0, 1); }},
      {"no such device", KW_SERIAL_OPEN_FAILED, [&] { return Serial_ConfigPort(5, 9600, 0, 8, 0, 1); }},
      {"no such device at open", KW_SERIAL_OPEN_FAILED,
       [&] { return Serial_OpenPort(Serial_ConfigPort(5, 9600, 0, 8, 0, 0)); }},
      {"close refused by the device", KW_SERIAL_CLOSE_FAILED,
       [&] {
         // The override has to be in place before Serial_Init, which looks it up. Opening still
         // uses the plug-in's own operation, so the close refused here belongs to a real open
         // port.
         fake.AddFunction("Override_SERIAL_Comm_Close", reinterpret_cast<void*>(FailingClose));
         Serial_Init();
         return Serial_ClosePort(OpenCom1());
       }},
      {"read from a device that went away", KW_SERIAL_IO_ERROR,
       [&] {
         const int32_t slot = Serial_ConfigPortByName("gone", 9600, 0, 8, 0, 1);
         // The device disappears after the port was opened, so the read has to find out by itself.
         // It must report an I/O error and not wait for a time-out.
         dev.HangUp("gone");
         return Serial_GetBuff_tmo(slot, buffer, 1, 1000);
       }},
      {"write to a device that went away", KW_SERIAL_IO_ERROR,
       [&] {
         const int32_t slot = Serial_ConfigPortByName("gone", 9600, 0, 8, 0, 1);
         dev.HangUp("gone");
         return Serial_PutBuff(slot, buffer, 4);
       }},
      {"nothing arrives", KW_SERIAL_TIMEOUT, [&] { return Serial_GetBuff_tmo(OpenCom1(), buffer, 4, 20); }},
      {"option 9", KW_SERIAL_NOT_SUPPORTED, [&] { return Serial_SetOption(OpenCom1(), 9, 0); }},
      {"1200 baud", KW_SERIAL_BAD_BAUD, [&] { return Serial_ConfigPort(1, 1200, 0, 8, 0, 0); }},
      {"parity 5", KW_SERIAL_BAD_PARITY, [&] { return Serial_ConfigPort(1, 9600, 5, 8, 0, 0); }},
      {"9 data bits", KW_SERIAL_BAD_DATA_BITS, [&] { return Serial_ConfigPort(1, 9600, 0, 9, 0, 0); }},
      {"stop-bit code 1", KW_SERIAL_BAD_STOP_BITS, [&] { return Serial_ConfigPort(1, 9600, 0, 8, 1, 0); }},
      {"from a cyclic task", KW_SERIAL_REFUSED,
       [&] {
         // Opened before the task type changes, because a cyclic task would be refused this call
         // too and the write would never be tested.
         const int32_t slot = OpenCom1();
         RunAs(KW_TASK_CYCLIC);
         return Serial_PutByte(slot, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The device is made anew for each case since some of them hang it up, and it is removed again
    // at the end of the loop.
    ASSERT_GE(dev.AddPty("gone"), 0);
    EXPECT_EQ(c.call(), c.expected);
    // Order matters in this cleanup: the task is dropped and the overrides are cleared first, then
    // Serial_Init brings back the plug-in's own close, and only then can Serial_Shutdown really
    // close what a case left open, including the port whose close was refused.
    fake.currentTcb = nullptr;
    fake.functions.clear();
    Serial_Init();
    Serial_Shutdown();
    // Frees the name, so that the next round can add "gone" again.
    unlink((dev.Dir() + "/gone").c_str());
  }
}

TEST_F(SerialTest, FailedConfigurationsLeaveTheSlotFree) {
  // An option error and a device that does not open both give the slot back.
  EXPECT_EQ(Serial_ConfigPort(1, 9600, 0, 8, 1, 1), KW_SERIAL_BAD_STOP_BITS);
  // COM 5 stands for ttyS4, which does not exist yet at this point.
  EXPECT_EQ(Serial_ConfigPort(5, 9600, 0, 8, 0, 1), KW_SERIAL_OPEN_FAILED);
  // Both failed calls would have used slot 0; it must be free again, not configured and closed.
  EXPECT_EQ(Serial_GetOption(0, KW_SERIAL_OPT_BAUD), KW_SERIAL_NOT_CONFIGURED);
  EXPECT_TRUE(dev.OpenDescriptors().empty());
  // A device that does not open at Serial_OpenPort leaves the slot configured
  // and closed; it opens once the device is there.
  const int32_t slot = Serial_ConfigPort(5, 9600, 0, 8, 0, 0);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(Serial_OpenPort(slot), KW_SERIAL_OPEN_FAILED);
  // The configuration survives the failed open, so the caller can try again without repeating it.
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_COM), 5);
  // The device for COM 5 is numbered one lower, ttyS4.
  ASSERT_GE(dev.AddPty("ttyS4"), 0);
  EXPECT_EQ(Serial_OpenPort(slot), 0);
  // Exactly one descriptor is open: the failed attempts before left none behind.
  EXPECT_EQ(dev.OpenDescriptors().size(), 1u);
}

// The guard against blocking calls: which callers are refused.
TEST_F(SerialTest, BlockingCallsAreRefusedOnlyInIoCyclicAndTimedTasks) {
  // The flag task tells a thread without a PLC task from one with a task type; type and asTimed
  // have no meaning when it is false.
  struct Case {
    const char* what;
    bool task;
    uint16_t type;
    uint8_t asTimed;
    bool refused;
  };
  // The async task appears twice because the type alone does not decide: it may block normally,
  // but is refused when it runs as timed.
  const Case cases[] = {
      {"no PLC task", false, 0, 0, false},
      {"io task", true, KW_TASK_IO, 0, true},
      {"cyclic task", true, KW_TASK_CYCLIC, 0, true},
      {"async task run as timed", true, KW_TASK_ASYNC, 1, true},
      {"async task", true, KW_TASK_ASYNC, 0, false},
      {"background task", true, KW_TASK_BACKGROUND, 0, false},
      {"event task", true, KW_TASK_EVENT, 0, false},
      {"worker task", true, KW_TASK_WORKER, 0, false},
      {"boot task", true, KW_TASK_BOOT, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.task) RunAs(c.type, c.asTimed);
    const int32_t slot = OpenCom1();
    // A permitted caller gets slot 0 each time, which depends on the shutdown at the end of the
    // previous round.
    EXPECT_EQ(slot, c.refused ? KW_SERIAL_REFUSED : 0);
    // Without this reset the next case without a task would still run under the previous one.
    fake.currentTcb = nullptr;
    Serial_Shutdown();
  }
}

TEST_F(SerialTest, EverySlotFunctionRefusesACyclicTask) {
  // The port is opened while no task is set, so that the calls below meet a valid, open slot and
  // the guard is the one reason left to refuse them.
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  uint8_t buffer[4] = {};
  // The slot field is left at zero, which is right because the port opened above has slot 0.
  // Buffer and count are filled in to make the record usable for both string reads.
  uint8_t record[KW_SERIAL_STR_TMO_SIZE] = {};
  LePut32(record + KW_SERIAL_STR_BUFFER, AddressOf(buffer));
  LePut16(record + KW_SERIAL_STR_COUNT, sizeof(buffer));
  RunAs(KW_TASK_CYCLIC);
  // The arguments are valid ones, with COM 2 and ttyS1 not yet in use, so an answer other than the
  // refusal would mean that the guard was passed.
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"ConfigPort", [&] { return Serial_ConfigPort(2, 9600, 0, 8, 0, 0); }},
      {"ConfigPortByName", [&] { return Serial_ConfigPortByName("ttyS1", 9600, 0, 8, 0, 0); }},
      {"SetOption", [&] { return Serial_SetOption(slot, KW_SERIAL_OPT_TIMEOUT, 5); }},
      {"GetOption", [&] { return Serial_GetOption(slot, KW_SERIAL_OPT_TIMEOUT); }},
      {"OpenPort", [&] { return Serial_OpenPort(slot); }},
      {"ClosePort", [&] { return Serial_ClosePort(slot); }},
      {"PutBuff", [&] { return Serial_PutBuff(slot, buffer, 1); }},
      {"PutString", [&] { return Serial_PutString(slot, "x"); }},
      {"PutByte", [&] { return Serial_PutByte(slot, 1); }},
      {"GetBuff", [&] { return Serial_GetBuff(slot, buffer, 1); }},
      {"GetBuff_tmo", [&] { return Serial_GetBuff_tmo(slot, buffer, 1, 1); }},
      {"GetByte", [&] { return Serial_GetByte(slot, buffer); }},
      {"GetByte_tmo", [&] { return Serial_GetByte_tmo(slot, buffer, 1); }},
      {"GetString", [&] { return Serial_GetString(record); }},
      {"GetString_tmo", [&] { return Serial_GetString_tmo(record); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), KW_SERIAL_REFUSED);
  }
  // The last call in the list was the read with its own time-out, so its result field is the one
  // looked at: the refusal is stored in the record as well as returned.
  EXPECT_EQ(LeGet32(record + KW_SERIAL_STR_TMO_RESULT), static_cast<uint32_t>(KW_SERIAL_REFUSED));
  // The reads that fetch the port time-out first check the slot number first.
  EXPECT_EQ(Serial_GetBuff(10, buffer, 1), KW_SERIAL_BAD_ARGUMENT);
  EXPECT_EQ(Serial_GetByte(10, buffer), KW_SERIAL_BAD_ARGUMENT);
  // Slot 10 is one past the last valid slot, 9.
  LePut32(record + KW_SERIAL_STR_SLOT, 10);
  EXPECT_EQ(Serial_GetString(record), KW_SERIAL_BAD_ARGUMENT);
  EXPECT_EQ(Serial_GetBuff_tmo(10, buffer, 1, 1), KW_SERIAL_REFUSED);
  EXPECT_EQ(Serial_PutByte(10, 1), KW_SERIAL_REFUSED);
  // Nothing was touched: the port is still open for a task that may block.
  fake.currentTcb = nullptr;
  // Still the default 1000, so the refused attempt to set 5 changed nothing.
  EXPECT_EQ(Serial_GetOption(slot, KW_SERIAL_OPT_TIMEOUT), 1000);
  EXPECT_EQ(Serial_OpenPort(slot), KW_SERIAL_ALREADY_OPEN);
}

// Which device a port opens: by COM number and family, or by name below the
// device directory. Names that would leave the directory open nothing.
TEST_F(SerialTest, DeviceOfAPort) {
  for (const char* name : {"ttyS2", "ttyUSB0", "ttyUSB2", "ttyACM1"}) ASSERT_GE(dev.AddPty(name), 0);
  // A null device name means that the open has to be refused before any device is touched;
  // otherwise the port opens and the name tells which device it reached.
  struct Case {
    const char* what;
    std::function<int32_t()> configure;
    const char* opened;  // below the device directory; nullptr: nothing opened
  };
  // An absolute path that lies inside the test's device directory and is therefore accepted,
  // unlike the absolute path /etc/passwd.
  const std::string inDir = dev.Dir() + "/ttyS1";
  const std::vector<Case> cases = {
      {"COM 1", [] { return Serial_ConfigPort(1, 9600, 0, 8, 0, 1); }, "ttyS0"},
      {"COM 3", [] { return Serial_ConfigPort(3, 9600, 0, 8, 0, 1); }, "ttyS2"},
      {"COM 3 of family ttyUSB",
       [] {
         // Configured without opening, because the family cannot be changed on an open port. COM 3
         // then leads to ttyUSB2, counting from 0 within the family.
         const int32_t slot = Serial_ConfigPort(3, 9600, 0, 8, 0, 0);
         Serial_SetOption(slot, KW_SERIAL_OPT_FAMILY, KW_SERIAL_FAMILY_TTYUSB);
         // Gives the slot on success, so that these cases can be checked for 0 like the direct
         // calls; -99 makes a failed open visible.
         return Serial_OpenPort(slot) == 0 ? slot : -99;
       },
       "ttyUSB2"},
      {"COM 2 of family ttyACM",
       [] {
         const int32_t slot = Serial_ConfigPort(2, 9600, 0, 8, 0, 0);
         Serial_SetOption(slot, KW_SERIAL_OPT_FAMILY, KW_SERIAL_FAMILY_TTYACM);
         return Serial_OpenPort(slot) == 0 ? slot : -99;
       },
       "ttyACM1"},
      {"plain name", [] { return Serial_ConfigPortByName("ttyUSB0", 9600, 0, 8, 0, 1); }, "ttyUSB0"},
      {"name as the target spells it", [] { return Serial_ConfigPortByName("/dev/ttyACM1", 9600, 0, 8, 0, 1); },
       "ttyACM1"},
      {"path in the device directory", [&] { return Serial_ConfigPortByName(inDir.c_str(), 9600, 0, 8, 0, 1); },
       "ttyS1"},
      {"empty name: COM 1", [] { return Serial_ConfigPortByName("", 9600, 0, 8, 0, 1); }, "ttyS0"},
      {"parent directory", [] { return Serial_ConfigPortByName("../ttyS0", 9600, 0, 8, 0, 1); }, nullptr},
      {"parent inside the name", [] { return Serial_ConfigPortByName("/dev/x/../../etc/passwd", 9600, 0, 8, 0, 1); },
       nullptr},
      {"other absolute path", [] { return Serial_ConfigPortByName("/etc/passwd", 9600, 0, 8, 0, 1); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list of opened paths grows over the whole test, so each case is judged by what it adds.
    const size_t before = dev.OpenedPaths().size();
    const int32_t result = c.configure();
    const std::vector<std::string> opened = dev.OpenedPaths();
    if (c.opened == nullptr) {
      EXPECT_EQ(result, KW_SERIAL_OPEN_FAILED);
      // The result code alone would not show whether an open was tried and failed; the unchanged
      // count proves that none was tried.
      EXPECT_EQ(opened.size(), before);
    } else {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(opened.size(), before + 1);
      EXPECT_EQ(Tail(opened.back(), dev.Dir()), c.opened);
    }
    // Gives slot 0 back, which the next case expects to get.
    Serial_Shutdown();
  }
}

// The stop and the life-cycle events close every port, whatever thread
// delivers them: events 3 and 5 come from the I/O thread and from task
// threads, which may not call the PLC functions themselves.
TEST_F(SerialTest, StopAndLifeCycleEventsCloseEveryPort) {
  // The task type is wider than the field it ends up in, which leaves room for -1 as the mark for
  // a thread without a task.
  struct Case {
    const char* what;
    uint16_t runtime;
    uint32_t event;
    int taskType;  // -1: no PLC task
    uint32_t policy;
    bool closes;
  };
  // Closing depends on runtime, event and policy together. A code error closes the ports under
  // policies 0 and 1 but not under 2, and the halt event that closes them for runtime 0 does
  // nothing for runtime 1.
  const Case cases[] = {
      {"tasks halted", 0, 2, -1, 0, true},
      {"I/O overtime on the I/O thread", 0, 3, KW_TASK_IO, 0, true},
      {"event 4", 0, 4, KW_TASK_CYCLIC, 0, true},
      {"code error in a cyclic task", 0, 5, KW_TASK_CYCLIC, 0, true},
      {"code error, policy stop at once", 0, 5, KW_TASK_CYCLIC, 1, true},
      {"code error, policy continue", 0, 5, KW_TASK_CYCLIC, 2, false},
      {"tasks running", 0, 1, -1, 0, false},
      {"scheduler starting", 0, 6, -1, 0, false},
      {"scheduler stopping", 0xFFFF, 8, -1, 0, false},
      {"runtime 1 halted", 1, 2, -1, 0, false},
  };
  // The error policy is read through the API table, so the replacement is entered before the table
  // is put to use.
  fake.api.KwGetPlcErrorPolicy = Policy;
  UseApi();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two open ports and one that is just configured, in slots 0 to 2, show that the event handles
    // both states.
    ASSERT_EQ(Serial_ConfigPort(1, 9600, 0, 8, 0, 1), 0);
    ASSERT_EQ(Serial_ConfigPortByName("ttyS1", 9600, 0, 8, 0, 1), 1);
    ASSERT_EQ(Serial_ConfigPort(3, 9600, 0, 8, 0, 0), 2);
    // Establishes that the pty is open beforehand; otherwise a device that was never opened would
    // pass for one that the event closed.
    ASSERT_FALSE(SerialPtyDouble::SlaveClosed(ttyS0));
    g_policy = c.policy;
    // Set after the configuration, which I/O and cyclic tasks would be refused, and just before
    // the event, which has to work from those same tasks.
    if (c.taskType >= 0) RunAs(static_cast<uint16_t>(c.taskType));
    Serial_RTEvent(c.runtime, c.event);
    // The check of slot 2 below uses a PLC function that the guard would refuse under the task
    // just simulated.
    fake.currentTcb = nullptr;
    EXPECT_EQ(dev.OpenDescriptors().empty(), c.closes);
    EXPECT_EQ(SerialPtyDouble::SlaveClosed(ttyS0), c.closes);
    EXPECT_EQ(SerialPtyDouble::SlaveClosed(ttyS1), c.closes);
    // Closed slots are free again, the configured-only one too.
    EXPECT_EQ(Serial_GetOption(2, KW_SERIAL_OPT_COM), c.closes ? KW_SERIAL_NOT_CONFIGURED : 3);
    // Where the event left the ports open, this stop closes them, so the next case finds slots 0
    // to 2 free.
    Serial_Shutdown();
    EXPECT_TRUE(dev.OpenDescriptors().empty());
  }
  // The system stop, on a thread that holds the TCB of a boot task.
  ASSERT_EQ(OpenCom1(), 0);
  // Set after opening; it shows that the stop does its work while a task is current on the calling
  // thread.
  RunAs(KW_TASK_BOOT);
  Serial_Shutdown();
  EXPECT_TRUE(SerialPtyDouble::SlaveClosed(ttyS0));
  EXPECT_EQ(Serial_GetOption(0, KW_SERIAL_OPT_COM), KW_SERIAL_NOT_CONFIGURED);
}

// A close that the device refuses keeps the slot open; the stop then leaves
// it as it is too.
TEST_F(SerialTest, RefusedCloseKeepsTheSlot) {
  const int32_t slot = OpenCom1();
  ASSERT_EQ(slot, 0);
  fake.AddFunction("Override_SERIAL_Comm_Close", reinterpret_cast<void*>(FailingClose));
  // A new start picks up the failing close without disturbing the port opened before: its slot and
  // descriptor remain in use.
  Serial_Init();
  // Other tests use the same failing close, so the counter has to start from zero here.
  g_closeCalls = 0;
  EXPECT_EQ(Serial_ClosePort(slot), KW_SERIAL_CLOSE_FAILED);
  Serial_Shutdown();
  // One attempt came from Serial_ClosePort and one from the stop, which tries the port once and
  // does not repeat a refused close.
  EXPECT_EQ(g_closeCalls, 2u);
  EXPECT_EQ(Serial_OpenPort(slot), KW_SERIAL_ALREADY_OPEN);
  // The slot is not merely marked as open: the descriptor still works, and the text arrives at the
  // other end.
  EXPECT_EQ(Serial_PutString(slot, "ok"), 2);
  EXPECT_EQ(SerialPtyDouble::ReadMaster(ttyS0, 2), "ok");
}
