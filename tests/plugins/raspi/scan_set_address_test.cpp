// A set-address datagram handled by the scan service, as the listener hands
// it over, reaches the board plug-in's KwScanSetIp through the core's
// registry. The network operations are the recording fake: the address of
// this machine is never changed and it is never rebooted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board.h"
#include "CoreApi.h"
#include "FakeNetAddr.h"
#include "KwLittleEndian.h"
#include "KwModule.h"
#include "fixtures/FixtureSupport.h"
#include "ide/KwScan.h"
#include "kw_paths.h"
#include "modules/RuntimeRecords.h"
#include "registry/Registry.h"

extern "C" {
uint32_t InitializePlugin(KwExecAPI* api, const char* params);
uint32_t GetFunctionDefs(uint32_t* count, FunctionDef** table);
}

namespace {

std::vector<uint8_t> SetAddress(uint32_t deviceId, const char* current, const char* wanted) {
  std::vector<uint8_t> d(400, 0);
  LePut32(d.data(), 0x306E3B4D);
  LePut32(d.data() + 4, 77);
  LePut32(d.data() + 136, deviceId);
  LePut16(d.data() + 140, 6702);
  memcpy(d.data() + 144, current, strlen(current));
  memcpy(d.data() + 272, wanted, strlen(wanted));
  return d;
}

TEST(ScanSetAddress, DatagramReachesTheBoardPlugIn) {
  KwFillApiTables();
  kwtest::LogCapture log;
  kwtest::TempDir dir;
  const std::string conf = dir.path() + "/dhcpcd.conf";
  dir.Write("dhcpcd.conf", "# old\n");
  dir.Write("dhcpcd.conf.template", "interface eth0\n");
  KwPathSet(KwPath::DhcpcdConf, conf.c_str());
  FakeNetAddr net;
  net.ifconfigOutput = "eth0: flags=4163  mtu 1500\n        inet 192.168.10.20  netmask 255.255.255.0\n";

  ASSERT_EQ(InitializePlugin(KwCoreApi(), nullptr), 1u);
  uint32_t count = 0;
  FunctionDef* rows = nullptr;
  ASSERT_EQ(GetFunctionDefs(&count, &rows), 1u);
  KwRegistryAddFunctionTable(count, rows);
  ASSERT_EQ(ProcessConfiguration({}), 0);
  KwScanSetFunctionLookup(KwFindFunction);
  const std::string cpuinfo = dir.Write("cpuinfo", "Serial\t\t: 00000000feedbeef\n");
  KwScanSetIdentitySources(cpuinfo.c_str(), "/nonexistent");
  const uint32_t id = ScanDeviceId();
  ASSERT_NE(id, 0u);

  // Another device: logged with its sender, not handed on.
  auto other = SetAddress(id + 1, "192.168.10.20", "192.168.10.77");
  ASSERT_TRUE(KwScanHandleDatagramForTest(other.data(), other.size(), "127.0.0.1"));
  EXPECT_TRUE(log.has("set-address request from 127.0.0.1 for device"));
  EXPECT_TRUE(log.has("** KwScanSetIp:  oldIp = (null)   newIp = (null)")) << "the start asks for support";
  EXPECT_TRUE(net.calls.empty());

  // A new address that is no address: refused before anything is written.
  auto bad = SetAddress(id, "192.168.10.20", "192.168.10.77; reboot");
  ASSERT_TRUE(KwScanHandleDatagramForTest(bad.data(), bad.size(), "127.0.0.1"));
  EXPECT_TRUE(log.has("!! KwScanSetIp:  error newIp invalid!"));
  EXPECT_FALSE(net.Rebooted());
  EXPECT_EQ(kwtest::ReadText(conf), "# old\n");

  auto good = SetAddress(id, "192.168.10.20", "192.168.10.77");
  ASSERT_TRUE(KwScanHandleDatagramForTest(good.data(), good.size(), "127.0.0.1"));
  EXPECT_TRUE(log.has("** KwScanSetIp:  oldIp = 192.168.10.20   newIp = 192.168.10.77"));
  EXPECT_TRUE(log.has("** KwScanSetIp: success!"));
  EXPECT_EQ(kwtest::ReadText(conf), "interface eth0\nstatic ip_address=192.168.10.77/24\n");
  const std::vector<std::string> last(net.calls.end() - 3, net.calls.end());
  EXPECT_EQ(last, (std::vector<std::string>{"ifconfig", "replace " + conf, "shutdown -r 1"}));
  EXPECT_EQ(log.count("set-address request from 127.0.0.1"), 3);

  KwPathSet(KwPath::DhcpcdConf, nullptr);
  KwRegistryClear();
}

}  // namespace
