// The remote-control parameters 65150 to 65156 and 65177 to 65179. The table
// holds the values; what a write does is the control task's, reached through
// the hooks.
#include <atomic>
#include <cstring>

#include "params/ParDatabase.h"

namespace {

KwRemoteControlHooks g_hooks{};

// Own storage of every entry; the read-only ones are pointed elsewhere when
// the start-up code hands their sources over.
uint32_t g_status;
uint32_t g_ioPeriod;
uint32_t g_ioDuration;
uint16_t g_halted;
std::atomic<const uint8_t*> g_haltedSource{nullptr};
uint16_t g_startSystem, g_stopSystem, g_shutdown, g_startPlc, g_haltPlc, g_restart;

void Run(void (*action)()) {
  if (action != nullptr) action();
}

// 65156 is a BOOL over a single byte of PLC_STATUS: the entry reads its own
// word, refreshed from that byte before each read, so that no read reaches
// past the byte.
void RefreshHalted(uint32_t phase, uint16_t, uint32_t) {
  const uint8_t* source = g_haltedSource.load();
  if (phase == 0 && source != nullptr) g_halted = *source & 1u;
}

void OnWrite(uint32_t phase, uint16_t number, uint32_t) {
  if (phase != 1) return;
  switch (number) {
    case 65153: Run(g_hooks.startSystem); break;
    case 65154: Run(g_hooks.stopSystem); break;
    case 65155: Run(g_hooks.shutdown); break;
    case 65177: Run(g_hooks.startPlc); break;
    case 65178: Run(g_hooks.haltPlc); break;
    case 65179: Run(g_hooks.restartSystem); break;
    default: break;
  }
}

constexpr uint8_t R = KW_PAR_READ;
constexpr uint8_t RW = KW_PAR_READ | KW_PAR_WRITE;

ParEntry g_table[] = {
    {65150, 0, KW_PAR_UINT, &g_status, 1, 0, R, nullptr},
    {65151, 0, KW_PAR_UDINT, &g_ioPeriod, 1, 0, R, nullptr},
    {65152, 0, KW_PAR_UDINT, &g_ioDuration, 1, 0, R, nullptr},
    {65153, 0, KW_PAR_UINT, &g_startSystem, 1, 0, RW, OnWrite},
    {65154, 0, KW_PAR_UINT, &g_stopSystem, 1, 0, RW, OnWrite},
    {65155, 0, KW_PAR_UINT, &g_shutdown, 1, 0, RW, OnWrite},
    {65156, 0, KW_PAR_BOOL, &g_halted, 1, 0, R, RefreshHalted},
    {65177, 0, KW_PAR_UINT, &g_startPlc, 1, 0, RW, OnWrite},
    {65178, 0, KW_PAR_UINT, &g_haltPlc, 1, 0, RW, OnWrite},
    {65179, 0, KW_PAR_UINT, &g_restart, 1, 0, RW, OnWrite},
    {0, 0, 0, nullptr, 0, 0, 0, nullptr},
};

}  // namespace

void KwParSetRemoteControlHooks(const KwRemoteControlHooks* hooks) {
  g_hooks = hooks != nullptr ? *hooks : KwRemoteControlHooks{};
}

uint32_t KwParAddRemoteControlTable(const HostInitBlock* host, const KwRemoteControlSources* sources) {
  if (host == nullptr || host->remoteControlParams == 0) return 0;
  KwRemoteControlSources s = sources != nullptr ? *sources : KwRemoteControlSources{};
  // The status word is little-endian: its low 16 bits come first. The
  // database only reads through these pointers (the entries are read-only).
  g_table[0].data = s.systemStatus != nullptr ? const_cast<uint32_t*>(s.systemStatus) : &g_status;
  g_table[1].data = s.ioPeriodUs != nullptr ? const_cast<uint32_t*>(s.ioPeriodUs) : &g_ioPeriod;
  g_table[2].data = s.ioDurationUs != nullptr ? const_cast<uint32_t*>(s.ioDurationUs) : &g_ioDuration;
  g_haltedSource.store(s.haltedByte);
  return KwParAddTable(g_table);
}
