/* Task bodies of the scheduler tests: plain C functions, as PLC code is. */
#include "task_bodies.h"

#include <time.h>

/* Supplies the argument-free bodies and routines that scheduler tests hang on tasks, and records
   in plain globals what ran. Numbered bodies bump their own counters; the others block until
   released, raise a PLC error or push the virtual clock forward. Counters go through sequentially
   consistent atomics, since task threads and the test thread may touch them together, whereas the
   order log is unsynchronised and needs one caller at a time. */
extern void _plcerror(int32_t id, uint32_t info, const char* source, uint32_t extra, uint32_t line);

uint32_t kw_body_count[KW_BODY_SLOTS];
uint32_t kw_body_hold;
uint32_t kw_body_entered;
uint32_t kw_body_after_error;
uint64_t kw_virtual_now_ns;
uint32_t kw_io_body_us;
uint32_t kw_order_log[8];
uint32_t kw_order_len;

#define KW_BODY(n) \
  void kw_body_##n(void) { __atomic_fetch_add(&kw_body_count[n], 1, __ATOMIC_SEQ_CST); }
KW_BODY(0)
KW_BODY(1)
KW_BODY(2)
KW_BODY(3)
KW_BODY(4)
KW_BODY(5)
KW_BODY(6)
KW_BODY(7)

static void nap_ms(long ms) {
  struct timespec ts = {0, ms * 1000000L};
  nanosleep(&ts, 0);
}

void kw_body_blocking(void) {
  __atomic_fetch_add(&kw_body_entered, 1, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&kw_body_hold, __ATOMIC_SEQ_CST) != 0) nap_ms(1);
  __atomic_fetch_add(&kw_body_count[KW_BODY_SLOTS - 1], 1, __ATOMIC_SEQ_CST);
}

void kw_body_error(void) {
  _plcerror(5, 7, "main.st", 9, 42);
  __atomic_fetch_add(&kw_body_after_error, 1, __ATOMIC_SEQ_CST);
}

void kw_body_io_advance(void) {
  __atomic_fetch_add(&kw_virtual_now_ns, (uint64_t)kw_io_body_us * 1000u, __ATOMIC_SEQ_CST);
  __atomic_fetch_add(&kw_body_count[0], 1, __ATOMIC_SEQ_CST);
}

static void order(uint32_t what) {
  /* Calls past the eighth are dropped, so the length stops at 8 and the log cannot overrun. */
  if (kw_order_len < 8) kw_order_log[kw_order_len++] = what;
}
void kw_routine_init(void) { order(9); }
void kw_routine_input(void) { order(1); }
void kw_routine_main(void) { order(2); }
void kw_routine_output(void) { order(3); }
