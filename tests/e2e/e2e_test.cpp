// The main road end to end, the way a user meets it: the minimal host starts
// the system from a configuration file in a fresh working directory, and an
// IDE client reads the target descriptor, downloads a code image into the
// code area, commands the load through the run-time module's command
// register, watches the program run, stops and starts the system through the
// remote-control parameters, replaces the program while the system runs, and
// finds the stored image loaded again after a restart of the host.
//
// The test runs in its own IPC namespace, so that the host status block's
// fixed key meets no other host; every shared-memory segment it sees there is
// one that the host left behind.
#include "e2e_support.h"

namespace {

using namespace e2e;

TEST_F(EndToEnd, DownloadRunStopStartReplaceAndRestart) {
  Host host(dir_, traceName_);
  ASSERT_TRUE(host.Start()) << host.Output();
  EXPECT_GT(SegmentCount(), 0) << "the host status block and the trace area exist while the host runs";
  Ide ide;
  ASSERT_TRUE(ide.Connect(host.port()));

  // Nothing stored yet: the system runs without a program.
  ASSERT_TRUE(ide.WaitStatus(4)) << host.Output();
  EXPECT_FALSE(fs::exists(dir_ / "PlcCode0.bin"));

  // The target descriptor, as the programming environment reads it.
  const uint32_t info = ide.Par(kParTargetInfo);
  Bytes desc;
  ASSERT_TRUE(ide.ReadMem(info, 124 + 232, &desc));
  EXPECT_EQ(Le(desc, 0, 4), 0x8E04296Bu);
  EXPECT_EQ(Le(desc, 8, 4), uint32_t(KW_E2E_CODE));
  EXPECT_EQ(Le(desc, 12, 4), uint32_t(KW_E2E_DATA));
  EXPECT_EQ(Le(desc, 40, 4), uint32_t(KW_E2E_CODE_SIZE));
  EXPECT_EQ(Le(desc, 44, 4), uint32_t(KW_E2E_DATA_SIZE));
  EXPECT_EQ(Le(desc, 116, 4), 2u);
  std::string text(reinterpret_cast<const char*>(desc.data()) + 124);
  EXPECT_EQ(text,
            "<?xml "
            "version=\"1.0\"?><target><id>E2E</id><proc>ARM32_VFP2</"
            "proc><comm>TCP</comm>"
            "<hyplc>1.34.14</hyplc></target>");
  EXPECT_EQ(ide.Par(kParCode1), uint32_t(KW_E2E_CODE));
  // The command register names the descriptor text and its buffer size too.
  ASSERT_TRUE(ide.Command(0x500));
  EXPECT_EQ(ide.Par(kParResult), info + 124);
  ASSERT_TRUE(ide.Command(0x501));
  EXPECT_EQ(ide.Par(kParResult), 232u);
  // The image was built for this target.
  EXPECT_EQ(ide.Par(kParTargetCrc), Le(first_, 8, 4));

  // Download the first program and see it run.
  ASSERT_TRUE(ide.Download(first_, kLoadCold)) << host.Output();
  EXPECT_EQ(ide.Par(kParImageId), 0xA001u);
  EXPECT_EQ(ide.Word(KW_E2E_DATA), 1u);
  EXPECT_EQ(ide.Word(KW_E2E_DATA + 16), 502u) << "the plug-in's function, linked by name, returns its block number";
  EXPECT_TRUE(ide.Counting());
  EXPECT_EQ(ide.Word(KW_E2E_DATA + 8), 1u);
  ExpectLogged(host, "Counter program 1: cycle 500");
  ASSERT_TRUE(fs::exists(dir_ / "PlcCode0.bin"));
  EXPECT_EQ(fs::file_size(dir_ / "PlcCode0.bin"), first_.size());

  // Stop and start the system through the remote-control parameters.
  ASSERT_TRUE(ide.WritePar(kParStop, kWireUint, 1, 2));
  ASSERT_TRUE(ide.WaitStatus(2)) << host.Output();
  EXPECT_TRUE(ide.Still()) << "the program runs while the system is stopped";
  ASSERT_TRUE(ide.WritePar(kParStart, kWireUint, 1, 2));
  ASSERT_TRUE(ide.WaitStatus(4)) << host.Output();
  EXPECT_TRUE(ide.Counting());

  // The second program replaces the first while the system runs: the module
  // is stopped, the new image written and loaded cold.
  ASSERT_TRUE(ide.Command(kCmdStopModule)) << host.Output();
  ASSERT_TRUE(ide.Download(second_, kLoadCold)) << host.Output();
  EXPECT_EQ(ide.Par(kParImageId), 0xB002u);
  EXPECT_EQ(ide.Word(KW_E2E_DATA), 2u);
  EXPECT_TRUE(ide.Counting());
  EXPECT_EQ(ide.Word(KW_E2E_DATA + 8), 2u);
  EXPECT_EQ(ide.Word(KW_E2E_DATA + 12), 0x1B131110u);
  ExpectLogged(host, "Counter program 2: cycle 500");
  EXPECT_EQ(ide.Par(kParStatus, kWireUint), 4u);
  EXPECT_EQ(fs::file_size(dir_ / "PlcCode0.bin"), second_.size());

  ide.Close();
  StopHost(host);

  // The restarted host loads the stored image by itself.
  ASSERT_TRUE(Running(host, ide));
  EXPECT_EQ(ide.Par(kParImageId), 0xB002u);
  EXPECT_EQ(ide.Word(KW_E2E_DATA), 2u);
  EXPECT_TRUE(ide.Counting());
  // The IDE stays connected while the host shuts down.
  StopHost(host);
  ide.Close();
}

// The programming environment stops the system, downloads and starts it
// again: the new program waits for the start.
TEST_F(EndToEnd, DownloadWhileTheSystemIsStopped) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Running(host, ide));
  ASSERT_TRUE(ide.Download(first_, kLoadCold)) << host.Output();
  ASSERT_TRUE(ide.Counting());

  ASSERT_TRUE(ide.WritePar(kParStop, kWireUint, 1, 2));
  ASSERT_TRUE(ide.WaitStatus(2)) << host.Output();
  ASSERT_TRUE(ide.Download(second_, kLoadCold)) << host.Output();
  EXPECT_EQ(ide.Par(kParImageId), 0xB002u);
  EXPECT_EQ(ide.Word(KW_E2E_DATA), 2u);
  EXPECT_TRUE(ide.Still()) << "the program runs while the system is stopped";
  EXPECT_EQ(ide.Par(kParStatus, kWireUint), 2u);

  ASSERT_TRUE(ide.WritePar(kParStart, kWireUint, 1, 2));
  ASSERT_TRUE(ide.WaitStatus(4)) << host.Output();
  EXPECT_TRUE(ide.Counting());
  EXPECT_EQ(ide.Word(KW_E2E_DATA + 8), 2u);
  ide.Close();
  StopHost(host);
}

// A broken download is refused and leaves the system running without a
// program; the stored image stays the last good one.
TEST_F(EndToEnd, BrokenDownloadIsRefused) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Running(host, ide));
  ASSERT_TRUE(ide.Download(first_, kLoadCold)) << host.Output();

  Bytes broken = second_;
  broken[40] ^= 0x01;  // the checksummed link section offset
  ASSERT_TRUE(ide.Command(kCmdStopModule));
  EXPECT_FALSE(ide.Download(broken, kLoadCold));
  EXPECT_EQ(ide.Par(kParImageId), 0u);
  EXPECT_EQ(ide.Par(kParStatus, kWireUint), 4u);
  EXPECT_EQ(ReadFile(dir_ / "PlcCode0.bin").size(), first_.size());
  ide.Close();
  StopHost(host);
}

// The programming environment shuts the target down with the remote-control
// parameter: the process ends by itself with exit code 0 and the host's
// status block and trace area removed, and the next start, a manual one,
// loads the stored program.
TEST_F(EndToEnd, RemoteShutdownAndStartWithTheStoredProgram) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Running(host, ide));
  ASSERT_TRUE(ide.Download(first_, kLoadCold)) << host.Output();
  ASSERT_TRUE(ide.WritePar(kParShutdown, kWireUint, 1, 2));
  EXPECT_EQ(host.WaitExit(), 0) << host.Output();
  EXPECT_NE(host.Output().find("Remote SHUTDOWN command"), std::string::npos) << host.Output();
  ide.Close();
  EXPECT_EQ(SegmentCount(), 0) << "shared-memory segments left behind";
  EXPECT_LT(shmget(TraceKey(traceName_.c_str()), 0, 0), 0) << "the trace area is left behind";
  EXPECT_LT(shmget(kHostStatusKey, 0, 0), 0) << "the host status block is left behind";

  // This time the system waits for the start command (-M): the stored
  // program is loaded, but nothing runs before it.
  ASSERT_TRUE(host.Start({"-M"})) << host.Output();
  ASSERT_TRUE(ide.Connect(host.port()));
  EXPECT_EQ(ide.Par(kParStatus, kWireUint), 2u);
  EXPECT_EQ(ide.Par(kParImageId), 0xA001u);
  EXPECT_EQ(ide.Word(KW_E2E_DATA + 4), 0u);
  ASSERT_TRUE(ide.WritePar(kParStart, kWireUint, 1, 2));
  ASSERT_TRUE(ide.WaitStatus(4)) << host.Output();
  EXPECT_TRUE(ide.Counting());
  ide.Close();
  StopHost(host);
}

// A remote shutdown of a stopped system waits for the running state (30
// times 1 s, which never comes here) and then ends the process all the same,
// with its shared memory removed.
TEST_F(EndToEnd, RemoteShutdownOfAStoppedSystem) {
  Host host(dir_, traceName_);
  Ide ide;
  ASSERT_TRUE(Running(host, ide));
  ASSERT_TRUE(ide.WritePar(kParStop, kWireUint, 1, 2));
  ASSERT_TRUE(ide.WaitStatus(2)) << host.Output();
  // The parameter's handler answers only after the wait.
  ASSERT_TRUE(ide.SendWritePar(kParShutdown, kWireUint, 1, 2));
  EXPECT_EQ(host.WaitExit(), 0) << host.Output();
  EXPECT_NE(host.Output().find("Remote SHUTDOWN command"), std::string::npos) << host.Output();
  EXPECT_NE(host.Output().find("KWEXEC stopped"), std::string::npos) << host.Output();
  ide.Close();
  EXPECT_EQ(SegmentCount(), 0) << "shared-memory segments left behind";
}

// A configuration that the system refuses ends the host with the code of the
// start-up step and the message that names the fault; the trace area stays
// for the trace print tool.
TEST_F(EndToEnd, RefusedConfigurationEndsTheHost) {
  WriteConfig(false);
  Host host(dir_, traceName_);
  EXPECT_FALSE(host.Start());
  EXPECT_EQ(host.WaitExit(), 17) << host.Output();
  EXPECT_NE(host.Output().find("!! Scheduler configuration error"), std::string::npos) << host.Output();
  EXPECT_LT(shmget(kHostStatusKey, 0, 0), 0) << "the host status block is left behind";
  EXPECT_GE(shmget(TraceKey(traceName_.c_str()), 0, 0), 0);
}

}  // namespace
