/* The HMI sample's variables in the DATA area (byte offsets) and the places
 * of its controls on the 800 x 480 screen. The program (hmi.c) and the tests
 * that drive it over the IDE link and the touch screen share them. */
#ifndef KW_HMI_SAMPLE_LAYOUT_H
#define KW_HMI_SAMPLE_LAYOUT_H

/* Variables (DATA offsets). */
#define HMI_VAR_CYCLES 0    /* UDINT: cycles of the HMI task since the cold start */
#define HMI_VAR_COUNTER 4   /* UDINT: the counter shown on the page */
#define HMI_VAR_LAMP 8      /* BOOL: the push button's variable (toggle) */
#define HMI_VAR_COUNT 9     /* BOOL: the check box's variable: the counter runs while TRUE */
#define HMI_VAR_INPUTS 10   /* BYTE: the first byte of the input image, as read */
#define HMI_VAR_OUTPUTS 11  /* BYTE: the first byte of the output image, as written */
#define HMI_VAR_SETPOINT 12 /* INT: the edit box's variable */
#define HMI_VAR_LEVEL 14    /* INT: the progress bar's and the trend's value, 0..100 */
#define HMI_VAR_BUILT 16    /* UDINT: 1 once the page is built and shown */
#define HMI_VAR_TICKS 20    /* UDINT: cycles of the control (the I/O task) since the cold start */
#define HMI_VAR_BUILDS 24   /* UDINT: times the page was built since the cold start */
#define HMI_VAR_REFUSAL 28  /* UINT: the refusal of an entry on show (101 below, 102 above), 0 none */

/* Output image bits. */
#define HMI_OUT_LAMP 0x01
#define HMI_OUT_COUNT 0x02

/* The screen and the page. */
#define HMI_SCREEN_W 800
#define HMI_SCREEN_H 480

/* Controls: x1, y1, x2, y2 (inclusive). What a finger touches is at least
 * 48 x 48 pixels, as the on-screen keys: 9 mm on a 7-inch panel. */
#define HMI_LOGO_X 24
#define HMI_LOGO_Y 48
#define HMI_COUNTER_X 200
#define HMI_COUNTER_Y 60
#define HMI_COUNTER_CHARS 10 /* the counter's field, in characters of 12 x 16 pixels */
#define HMI_BUTTON_X1 24
#define HMI_BUTTON_Y1 120
#define HMI_BUTTON_X2 223
#define HMI_BUTTON_Y2 179
#define HMI_CHECK_X1 24
#define HMI_CHECK_Y1 196
#define HMI_CHECK_X2 71
#define HMI_CHECK_Y2 243
/* The check box's label: a button that toggles the same BOOL. */
#define HMI_LABEL_X1 74
#define HMI_LABEL_Y1 196
#define HMI_LABEL_X2 157
#define HMI_LABEL_Y2 243
#define HMI_EDIT_X1 260
#define HMI_EDIT_Y1 196
#define HMI_EDIT_X2 403
#define HMI_EDIT_Y2 243
/* The line that shows a refused entry for a moment. */
#define HMI_MESSAGE_X 24
#define HMI_MESSAGE_Y 254
#define HMI_MESSAGE_CHARS 32
#define HMI_PROGRESS_X1 24
#define HMI_PROGRESS_Y1 300
#define HMI_PROGRESS_X2 383
#define HMI_PROGRESS_Y2 331
#define HMI_TREND_X1 420
#define HMI_TREND_Y1 60
#define HMI_TREND_X2 775
#define HMI_TREND_Y2 299
#define HMI_IO_X 24
#define HMI_IO_Y 372

#endif
