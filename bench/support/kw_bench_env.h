// The first line of every benchmark's output: whether it ran natively or
// under emulation, where only ratios against a reference measured in the
// same run, under the same emulator, may be compared.
#pragma once

#include <cstdio>

#include "kw_emulation.h"

inline void KwBenchPrintExecution(FILE* out = stdout) {
  if (KwRunsUnderEmulation()) {
    fprintf(out,
            "execution: emulated (qemu user mode) - absolute figures are not comparable with native runs; "
            "compare only the ratios against the reference measured in this run\n");
  } else {
    fprintf(out, "execution: native\n");
  }
}
