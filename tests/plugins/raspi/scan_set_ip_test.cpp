// KwScanSetIp: the support question, the check of the old address against
// eth0, the check of the new one, the dhcpcd configuration written whole or
// not at all, and the reboot asked for only after it was written. The
// commands are answered and recorded by the fake: nothing reaches this
// machine's network set-up.
#include <sys/stat.h>

#include "BoardFixture.h"
#include "FakeNetAddr.h"

namespace {

// Ends in a line break, so the address line can be appended directly; a template without one has a
// test of its own.
const char* kTemplate = "hostname\nclientid\ninterface eth0\n";
// Shares no text with the template, so comparing the file with it tells an untouched configuration
// from a rewritten one.
const char* kOldConf = "# the configuration in force\n";

// eth0 first, then lo and wlan0, as ifconfig lists them.
const char* kListing =
    "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
    "        inet 192.168.10.20  netmask 255.255.255.0  broadcast 192.168.10.255\n"
    "        ether b8:27:eb:00:00:01  txqueuelen 1000  (Ethernet)\n\n"
    "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n"
    "        inet 127.0.0.1  netmask 255.0.0.0\n\n"
    "wlan0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
    "        inet 10.1.1.5  netmask 255.255.255.0\n";

// Every test starts with a template, an old configuration beside it and a listing that gives eth0
// the address 192.168.10.20. A test about a later step must pass that address as the old one, or
// the call is refused at the first check.
class ScanSetIpTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The path is kept so that tests can remove the template again and see how its absence is
    // handled.
    templatePath = dir.Write("dhcpcd.conf.template", kTemplate);
    dir.Write("dhcpcd.conf", kOldConf);
    net.ifconfigOutput = kListing;
  }
  FakeNetAddr net;
  std::string templatePath;
};

// A null new address turns the call into a question, whether or not an old address comes with it.
// The answer follows the template file alone: 1 while it exists, 0 once it is unlinked. Not even
// ifconfig is run for it, which the empty call list shows.
TEST_F(ScanSetIpTest, SupportedExactlyWhenTheTemplateExists) {
  EXPECT_EQ(KwScanSetIp(nullptr, nullptr), 1);
  EXPECT_EQ(KwScanSetIp("192.168.10.20", nullptr), 1);
  unlink(templatePath.c_str());
  EXPECT_EQ(KwScanSetIp(nullptr, nullptr), 0);
  EXPECT_TRUE(net.calls.empty()) << "the question changes nothing";
  EXPECT_EQ(kwtest::ReadText(confPath), kOldConf);
}

// The old address is checked before the file is replaced, and the reboot comes last, so that the
// machine never restarts on a configuration that was not written. Comparing the whole call list
// fixes this order and also rules out extra commands.
TEST_F(ScanSetIpTest, WritesTheConfigurationThenAsksForTheReboot) {
  EXPECT_EQ(KwScanSetIp("192.168.10.20", "192.168.10.77"), 1);
  EXPECT_EQ(kwtest::ReadText(confPath), std::string(kTemplate) + "static ip_address=192.168.10.77/24\n");
  const std::vector<std::string> expected = {"ifconfig", "replace " + confPath, "shutdown -r 1"};
  EXPECT_EQ(net.calls, expected);
  EXPECT_TRUE(core.Logged("** KwScanSetIp:  oldIp = 192.168.10.20   newIp = 192.168.10.77"));
  EXPECT_TRUE(core.Logged("** KwScanSetIp: success!"));
  struct stat st {};
  // stat has to fail here: the text goes through a file named like the configuration plus ".tmp",
  // and that name must be gone after a success.
  EXPECT_NE(stat((confPath + ".tmp").c_str(), &st), 0) << "no temporary file left";
}

TEST_F(ScanSetIpTest, TemplateWithoutLineEndKeepsTheAddressOnItsOwnLine) {
  dir.Write("dhcpcd.conf.template", "interface eth0");
  EXPECT_EQ(KwScanSetIp("192.168.10.20", "10.0.0.1"), 1);
  EXPECT_EQ(kwtest::ReadText(confPath), "interface eth0\nstatic ip_address=10.0.0.1/24\n");
}

struct NewAddress {
  const char* name;
  const char* text;
  bool valid;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const NewAddress& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class NewAddressTest : public ScanSetIpTest, public ::testing::WithParamInterface<NewAddress> {};

// The old address matches the listing in every case, so the new text alone decides the result. A
// refusal must leave the file as it was and ask for no reboot.
TEST_P(NewAddressTest, OnlyFourDecimalNumbersUpTo255) {
  const NewAddress& c = GetParam();
  EXPECT_EQ(KwScanSetIp("192.168.10.20", c.text), c.valid ? 1 : 0);
  EXPECT_EQ(net.Rebooted(), c.valid);
  if (!c.valid) {
    EXPECT_TRUE(core.Logged("!! KwScanSetIp:  error newIp invalid!"));
    EXPECT_EQ(kwtest::ReadText(confPath), kOldConf);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NewAddressTest,
    ::testing::Values(NewAddress{"Plain", "10.0.0.1", true}, NewAddress{"Zeros", "0.0.0.0", true},
                      NewAddress{"Highest", "255.255.255.255", true}, NewAddress{"FieldAbove255", "256.1.1.1", false},
                      NewAddress{"LastFieldAbove255", "1.2.3.999", false}, NewAddress{"ThreeFields", "10.0.0", false},
                      NewAddress{"FiveFields", "10.0.0.1.5", false}, NewAddress{"TrailingText", "10.0.0.1x", false},
                      NewAddress{"TrailingBlank", "10.0.0.1 ", false}, NewAddress{"WithMask", "10.0.0.1/16", false},
                      NewAddress{"SecondLine", "10.0.0.1\nscript /tmp/x", false},
                      NewAddress{"LeadingZero", "10.0.0.010", false},  // octal to other readers of the file
                      NewAddress{"Negative", "-1.0.0.1", false}, NewAddress{"EmptyField", "10..0.1", false},
                      NewAddress{"Empty", "", false}, NewAddress{"Hexadecimal", "0x0A.0.0.1", false}),
    [](const ::testing::TestParamInfo<NewAddress>& info) { return info.param.name; });

// The listing and status are what the fake ifconfig answers; current is the eth0 address expected
// to be found in it, empty when there is none.
struct OldAddress {
  const char* name;
  const char* listing;
  int32_t status;
  const char* oldIp;
  const char* current;  // as the refusal names it
};

void PrintTo(const OldAddress& c, std::ostream* os) { *os << c.name; }

class OldAddressTest : public ScanSetIpTest, public ::testing::WithParamInterface<OldAddress> {};

// The new address is a valid one, so only the old one can cause the refusal. The call list must
// stop at ifconfig: nothing is replaced and no reboot is asked for.
TEST_P(OldAddressTest, MismatchIsRefusedWithBothAddresses) {
  const OldAddress& c = GetParam();
  net.ifconfigOutput = c.listing;
  net.ifconfigStatus = c.status;
  EXPECT_EQ(KwScanSetIp(c.oldIp, "10.0.0.1"), 0);
  EXPECT_TRUE(
      core.Logged(std::string("!! KwScanSetIp:  error oldIp doesn't match! '") + c.oldIp + "' '" + c.current + "'"))
      << (core.Logs().empty() ? "" : core.Logs().back());
  EXPECT_EQ(net.calls, std::vector<std::string>{"ifconfig"});
  EXPECT_EQ(kwtest::ReadText(confPath), kOldConf);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OldAddressTest,
    ::testing::Values(OldAddress{"OtherAddress", kListing, 0, "192.168.10.21", "192.168.10.20"},
                      OldAddress{"LoopbackIsNotEth0", kListing, 0, "127.0.0.1", "192.168.10.20"},
                      OldAddress{"WlanIsNotEth0", kListing, 0, "10.1.1.5", "192.168.10.20"},
                      OldAddress{"Eth0WithoutAddress",
                                 "lo: flags=73  mtu 65536\n  inet 127.0.0.1\neth0: flags=4099  mtu 1500\n"
                                 "  ether b8:27:eb:00:00:01\nwlan0: flags=4163\n  inet 10.1.1.5\n",
                                 0, "10.1.1.5", ""},
                      // No eth0 address: not even an empty old address matches.
                      OldAddress{"NoEth0EmptyOldAddress", "lo: flags=73\n  inet 127.0.0.1\n", 0, "", ""},
                      OldAddress{"IfconfigCannotRun", "", -1, "192.168.10.20", ""}),
    [](const ::testing::TestParamInfo<OldAddress>& info) { return info.param.name; });

// arrange is a plain function pointer, so its lambdas cannot capture; whatever a case has to spoil
// is passed in as an argument.
struct WriteFailure {
  const char* name;
  void (*arrange)(FakeNetAddr& net, const std::string& templatePath, const std::string& confPath);
  const char* logPart;
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class WriteFailureTest : public ScanSetIpTest, public ::testing::WithParamInterface<WriteFailure> {};

// Both addresses are good here, so the call gets as far as the file. arrange runs after SetUp and
// spoils what that has just prepared.
TEST_P(WriteFailureTest, LeavesTheOldFileAndDoesNotReboot) {
  const WriteFailure& c = GetParam();
  c.arrange(net, templatePath, confPath);
  EXPECT_EQ(KwScanSetIp("192.168.10.20", "192.168.10.77"), 0);
  EXPECT_FALSE(net.Rebooted());
  EXPECT_EQ(kwtest::ReadText(confPath), kOldConf);
  EXPECT_TRUE(core.LoggedContaining(c.logPart));
  EXPECT_FALSE(core.Logged("** KwScanSetIp: success!"));
}

// The cases fail at successive steps: reading the template, making the temporary file, putting it
// in place of the old one.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    ::testing::Values(
        WriteFailure{"NoTemplate", [](FakeNetAddr&, const std::string& t, const std::string&) { unlink(t.c_str()); },
                     "!! KwScanSetIp:  error reading"},
        // The temporary file cannot be made: a directory holds its name.
        WriteFailure{
            "TemporaryFileBlocked",
            [](FakeNetAddr&, const std::string&, const std::string& conf) { mkdir((conf + ".tmp").c_str(), 0755); },
            "!! KwScanSetIp:  error writing"},
        WriteFailure{"ReplacementFails",
                     [](FakeNetAddr& net, const std::string&, const std::string&) { net.failReplace = true; },
                     "!! KwScanSetIp:  error writing"}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return info.param.name; });

TEST_F(ScanSetIpTest, RefusedRebootIsNoSuccess) {
  // The status has the form of a wait status, with the exit code in the second byte: 1 << 8 is
  // 256, so a test for non-zero catches it. The replacement comes before this request, so the new
  // configuration is already in place although the call returns 0.
  net.rebootStatus = 1 << 8;  // exit code 1
  EXPECT_EQ(KwScanSetIp("192.168.10.20", "192.168.10.77"), 0);
  EXPECT_TRUE(core.LoggedContaining("!! KwScanSetIp:  error asking for the reboot"));
  EXPECT_FALSE(core.Logged("** KwScanSetIp: success!"));
}

}  // namespace
