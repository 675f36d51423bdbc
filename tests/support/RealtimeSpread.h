// Configurations of the systems that tests start put their real-time threads
// on every CPU, not only on CPU 0 as the configuration does by default: the
// tests that run at once, slow under emulation, would otherwise take CPU 0
// from each other's real-time threads for a minute and more, and their starts
// and stops would run into their time limits.
#pragma once

// An attribute of the configuration's root element.
#define KW_TEST_REALTIME_SPREAD " realtime_affinity_mask=\"ffffffff\""
