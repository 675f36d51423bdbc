/*
 * Runs the oscilloscope plug-in inside the test process, on a fake host API, a settable clock and
 * a temporary working directory. The tests play both the client and the tasks: they read and write
 * the plug-in's parameter table directly, call OscManage for a control pass and OscAcquire for a
 * sampling cycle. Plug-in state is global and outlives a test, so SetUp clears leftovers before
 * Init, and TearDown shuts the plug-in down before taking the fakes away.
 */
#include "osc_fixture.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace osctest {

namespace {

// Fails as pthread_create does when resources run out, so OscInit gets no push thread.
int NoThread(KwThreadEntry, void*, const KwThreadOptions&, pthread_t*) { return EAGAIN; }
const osc::PushOps kNoThreadOps = {pthread_condattr_init, pthread_condattr_setclock, NoThread};

// The clock hook is a plain function without access to the fixture, so SetUp copies now_ here;
// changing now_ later has no effect.
uint32_t g_now = 0;
uint32_t FakeNow() { return g_now; }

}  // namespace

void OscFixture::SetUp() {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  oldDir_ = cwd;
  char tmpl[] = "/tmp/kw_osc_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  // The plug-in's files have relative names, so they land in this directory.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  status_.ioPeriodUs = 1000;
  fake_.AddDataBlock(0, 60000, &status_);
  ASSERT_EQ(InitializePlugin(&fake_.api, ""), 1u);
  osc::ForgetHooks();
  osc::ForgetIdeRegistration();
  if (osc::SubscriberSocket() != -1) osc::OscConnectionClosed(static_cast<uint32_t>(osc::SubscriberSocket()));
  g_now = now_;
  osc::SetEpochClock(FakeNow);
  ASSERT_EQ(Init(), 1u);
}

uint32_t OscFixture::Init(bool pushThread) {
  osc::SetPushOps(pushThread ? nullptr : &kNoThreadOps);
  return OscInit();
}

void OscFixture::TearDown() {
  OscShutdown();
  osc::SetPushOps(nullptr);
  osc::SetEpochClock(nullptr);
  KwModSetApi(nullptr);
  // This also runs when SetUp stopped early, hence the checks for empty names.
  if (!oldDir_.empty()) (void)chdir(oldDir_.c_str());
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

const ParEntry* OscFixture::Entry(uint16_t number) const {
  for (const ParEntry* e = GetPluginParDatabase(); e->first != 0; ++e) {
    if (e->first == number) return e;
  }
  ADD_FAILURE() << "no parameter " << number;
  return nullptr;
}

uint32_t OscFixture::Par(uint16_t number) const {
  const ParEntry* e = Entry(number);
  if (e == nullptr) return 0xDEADBEEF;
  if (e->type == KW_PAR_UINT) return *static_cast<const uint16_t*>(e->data);
  return *static_cast<const uint32_t*>(e->data);
}

void OscFixture::SetPar(uint16_t number, uint32_t value) {
  const ParEntry* e = Entry(number);
  if (e == nullptr) return;
  // The width must match the entry: a 32-bit write to a 16-bit parameter would spill into its
  // neighbour.
  if (e->type == KW_PAR_UINT) {
    *static_cast<uint16_t*>(e->data) = static_cast<uint16_t>(value);
  } else {
    *static_cast<uint32_t*>(e->data) = value;
  }
}

// Status and result come back in the same two parameters. The pass is a full one, so it also does
// pending work such as a requested reload.
Answer OscFixture::Command(uint32_t code, uint32_t arg) {
  SetPar(osc::kParArgument, arg);
  SetPar(osc::kParCommand, code);
  OscManage();
  return Answer{Par(osc::kParCommand), Par(osc::kParArgument)};
}

void OscFixture::Request(uint16_t request) {
  SetPar(osc::kParRequest, request);
  OscManage();
}

void OscFixture::Start(uint16_t request) {
  // Idle gets its own pass, so a repeated start request is seen as new.
  Request(osc::kRequestIdle);
  Request(request);
}

void OscFixture::Cycles(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) OscAcquire();
}

void OscFixture::Channel(uint32_t channel, uint8_t type, const void* address, uint16_t element) {
  ASSERT_EQ(Command(1 + channel, Descr(type, osc::kKindAbsolute, element)).status, osc::kCommandDone);
  ASSERT_EQ(Command(11 + channel, Addr(address)).status, osc::kCommandDone);
}

void OscFixture::Trigger(uint8_t type, const void* address, uint16_t edge, uint64_t level, uint16_t mode) {
  ASSERT_EQ(Command(20, Descr(type, osc::kKindAbsolute)).status, osc::kCommandDone);
  ASSERT_EQ(Command(21, Addr(address)).status, osc::kCommandDone);
  ASSERT_EQ(Command(24, edge).status, osc::kCommandDone);
  // The level goes in two halves: 0x100000002 sends 2 with command 25 and 1 with 19.
  ASSERT_EQ(Command(25, static_cast<uint32_t>(level)).status, osc::kCommandDone);
  ASSERT_EQ(Command(19, static_cast<uint32_t>(level >> 32)).status, osc::kCommandDone);
  ASSERT_EQ(Command(55, mode).status, osc::kCommandDone);
}

std::vector<uint8_t> Snapshot() {
  osc::Params par;
  memcpy(&par, &osc::g_par, sizeof(par));
  // Command overwrites these two itself, so they would make any two snapshots differ.
  par.command = 0;
  par.argument = 0;
  std::vector<uint8_t> out(sizeof(osc::Config) + sizeof(par));
  memcpy(out.data(), &osc::g_cfg, sizeof(osc::Config));
  memcpy(out.data() + sizeof(osc::Config), &par, sizeof(par));
  return out;
}

}  // namespace osctest
