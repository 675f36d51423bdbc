// The host's status block in System V shared memory. The host creates it
// (and resets its flags before a start); the core only attaches to it. The
// fatal-signal handler records a fatal signal here, and the core's software
// watchdog keeps its flags here. Little-endian, fixed offsets; the watchdog
// status at 334 is not aligned, so the record is packed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Register slots in the order the block stores them.
enum {
  KW_REG_R0 = 0,  // r0 .. r10 at 0 .. 10
  KW_REG_FP = 11,
  KW_REG_IP = 12,
  KW_REG_SP = 13,
  KW_REG_LR = 14,
  KW_REG_CPSR = 15,
  KW_REG_PC = 16,
  KW_REG_COUNT = 17,
};

typedef struct __attribute__((packed)) HostStatusBlock {
  uint8_t fault;                     // core: 1 after a fatal signal other than SIGQUIT
  uint8_t previousFault;             // host: the previous run ended by a fault
  uint16_t signal;                   // core: number of the last fatal signal
  uint32_t registers[KW_REG_COUNT];  // core: registers at the signal
  uint32_t reserved72;
  uint8_t stopping;  // core: 1 once the handler has written its report
  uint8_t reserved77[255];
  uint8_t watchdogEnabled;  // core: software watchdog on; SIGQUIT clears it
  uint8_t watchdogFed;      // core: software watchdog fed
  uint32_t watchdogStatus;  // host: read by the core's software watchdog
} HostStatusBlock;

#ifdef __cplusplus
static_assert(offsetof(HostStatusBlock, fault) == 0);
static_assert(offsetof(HostStatusBlock, previousFault) == 1);
static_assert(offsetof(HostStatusBlock, signal) == 2);
static_assert(offsetof(HostStatusBlock, registers) == 4);
static_assert(offsetof(HostStatusBlock, reserved72) == 72);
static_assert(offsetof(HostStatusBlock, stopping) == 76);
static_assert(offsetof(HostStatusBlock, watchdogEnabled) == 332);
static_assert(offsetof(HostStatusBlock, watchdogFed) == 333);
static_assert(offsetof(HostStatusBlock, watchdogStatus) == 334);
static_assert(sizeof(HostStatusBlock) == 338);
#endif

// IPC key of the block: the RS string hash of "1001", masked with 0x7FFFFFFF.
#define KW_HOST_STATUS_KEY 0x69CB540A

#ifdef __cplusplus
}
#endif
