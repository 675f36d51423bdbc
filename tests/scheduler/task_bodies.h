/* Task bodies of the scheduler tests (C). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KW_BODY_SLOTS 9

extern uint32_t kw_body_count[KW_BODY_SLOTS]; /* runs of kw_body_n; the last slot: kw_body_blocking */
extern uint32_t kw_body_hold;                 /* kw_body_blocking waits while it is nonzero */
extern uint32_t kw_body_entered;              /* kw_body_blocking entries */
extern uint32_t kw_body_after_error;          /* kw_body_error got past _plcerror */
extern uint64_t kw_virtual_now_ns;            /* the tests' virtual clock */
extern uint32_t kw_io_body_us;                /* kw_body_io_advance moves the clock by this */
extern uint32_t kw_order_log[8];              /* routines called, in order: 9 init, 1 in, 2 main, 3 out */
extern uint32_t kw_order_len;

void kw_body_0(void);
void kw_body_1(void);
void kw_body_2(void);
void kw_body_3(void);
void kw_body_4(void);
void kw_body_5(void);
void kw_body_6(void);
void kw_body_7(void);
void kw_body_blocking(void);
void kw_body_error(void);
void kw_body_io_advance(void);
void kw_routine_init(void);
void kw_routine_input(void);
void kw_routine_main(void);
void kw_routine_output(void);

#ifdef __cplusplus
}
#endif
