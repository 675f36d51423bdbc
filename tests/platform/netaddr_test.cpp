// The production network-address operations, run against stand-ins: the
// listing comes from an "ifconfig" script found through PATH, and the file
// replacement works on files of a temporary directory. The reboot is never
// run by any test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kw_dev_netaddr.h"
#include "support/TempDir.h"

namespace {

TEST(NetAddr, ListingIsCapturedAndCut) {
  kwtest::TempDir dir;
  const std::string script = dir.Write("ifconfig", "#!/bin/sh\nprintf 'eth0: inet 10.0.0.1 '\nprintf '%0300d' 0\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const char* old = getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", dir.path().c_str(), 1);
  char buffer[32];
  const int32_t status = KwNetAddr().listInterfaces(buffer, sizeof(buffer));
  char small[1] = {'x'};
  const int32_t status2 = KwNetAddr().listInterfaces(small, sizeof(small));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::string(buffer), "eth0: inet 10.0.0.1 00000000000");
  EXPECT_TRUE(WIFEXITED(status2) && WEXITSTATUS(status2) == 0);
  EXPECT_EQ(small[0], '\0');
}

TEST(NetAddr, ReplaceFileKeepsModeAndLeavesNoTemporary) {
  kwtest::TempDir dir;
  const std::string path = dir.Write("dhcpcd.conf", "old\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(KwNetAddrReplaceFile(path.c_str(), "new\n", 4));
  EXPECT_EQ(kwtest::ReadText(path), "new\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
}

TEST(NetAddr, FailedReplacementLeavesTheOldFile) {
  kwtest::TempDir dir;
  const std::string path = dir.Write("dhcpcd.conf", "old\n");
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);  // the temporary name is taken
  EXPECT_FALSE(KwNetAddrReplaceFile(path.c_str(), "new\n", 4));
  EXPECT_EQ(kwtest::ReadText(path), "old\n");
  // A missing directory: nothing is created anywhere.
  EXPECT_FALSE(KwNetAddrReplaceFile((dir.path() + "/none/dhcpcd.conf").c_str(), "new\n", 4));
}

}  // namespace
