// Compiled into every test program: the processes that a test starts (hosts
// under test, with the emulator) get no real-time scheduling. The core pins
// its real-time threads to the real-time CPUs; several hosts of parallel
// tests on one machine would share those CPUs, and one host's busy
// high-priority I/O thread would starve another host's control task and
// system thread for as long as it runs, so that a stop seems to hang. Without
// the privilege a host runs its task threads under SCHED_OTHER, as the core
// does wherever real-time scheduling is refused. The test process itself
// keeps its privileges.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <linux/capability.h>

namespace {
struct NoRealTimeChildren {
  NoRealTimeChildren() {
    // Lost by every program executed from here on; fails harmlessly where
    // the privilege is not there to begin with.
    prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
  }
} g_noRealTimeChildren;
}  // namespace
