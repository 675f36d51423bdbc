/* PLC program of the board test: it counts its cycles like the counter
 * sample and echoes what arrives on the board's UART through the serial
 * plug-in.
 *
 *   DATA word 1  cycles since the last cold start
 *   DATA word 5  the serial plug-in's slot of the UART, or ~0 while none
 *   DATA word 6  the last answer of the port's configuration
 *   DATA word 7  bytes echoed
 *   DATA word 8  1 once the HMI task built its page since the last start
 *   DATA word 9  presses of the check box
 *   DATA word 10 the number typed: digits append, any other key clears it
 *   DATA word 11 the last event taken
 *   DATA word 16 FTP: the lane sets 1; 2 while the session runs, 3 when it ended
 *   DATA word 17 FTP: the step that failed (0 when all succeeded)
 *   DATA word 18 FTP: the plug-in's last error after the failed or the last step
 *   DATA word 19 cycles of the I/O task (the oscilloscope's channel)
 *   DATA word 20 a constant word, 0x0B0A4D (the oscilloscope's second channel)
 *   DATA word 24 video overlay: the lane sets 1 (open and start) or 3 (stop
 *                and close); the program answers 2 or 4 when it did that
 *   DATA word 25 video overlay: the handle (0 when the open failed)
 *   DATA word 26 video overlay: the answer of the last start or stop
 *   DATA word 27 video overlay: the answer of the close
 *   DATA byte 0x80  the check box's BOOL; byte 0x84 its visibility BOOL
 *   DATA 0x100   the check box's record
 *   DATA 0x200, 0x240, 0x280: the FTP server ("address:port"), user, password,
 *                written by the lane */
#include "kw_image.h"

typedef short int16_t;

#define DATA ((volatile uint32_t*)KW_DATA)
#define NO_SLOT 0xFFFFFFFFu
#define SERIAL_TIMEOUT (-11)

KW_IMPORT_FUNCTION(int32_t, configPort, Serial_ConfigPortByName,
                   (const char*, int32_t, uint8_t, uint8_t, uint8_t, uint8_t));
KW_IMPORT_FUNCTION(int32_t, getBuff, Serial_GetBuff_tmo, (uint32_t, uint8_t*, int32_t, int32_t));
KW_IMPORT_FUNCTION(int32_t, putBuff, Serial_PutBuff, (uint32_t, const uint8_t*, int32_t));

KW_IMPORT_FUNCTION(uint32_t, ftpConnect, FTP_Connect2, (const char*, int32_t));
KW_IMPORT_FUNCTION(uint32_t, ftpLogin, FTP_Login, (uint32_t, const char*, const char*));
KW_IMPORT_FUNCTION(uint32_t, ftpUpload, FTP_UploadFile, (uint32_t, const char*, const char*));
KW_IMPORT_FUNCTION(uint32_t, ftpFileExists, FTP_FileExists, (uint32_t, const char*));
KW_IMPORT_FUNCTION(uint32_t, ftpDisconnect, FTP_Disconnect, (uint32_t));
KW_IMPORT_DATABLOCK(int32_t, ftpLastError, 0, 60310, 0, 4);

KW_IMPORT_FUNCTION(uint32_t, overlayOpen, sysVideoOverlay_Open, (void*, int32_t, int32_t, int32_t, int32_t));
KW_IMPORT_FUNCTION(uint32_t, overlaySet, sysVideoOverlay_Set, (uint32_t, int32_t));
KW_IMPORT_FUNCTION(uint32_t, overlayClose, sysVideoOverlay_Close, (uint32_t));

KW_IMPORT_FUNCTION(uint32_t, initHmi, Video_InitHMI, (void));
KW_IMPORT_FUNCTION(uint32_t, setColors, Video_SetColors, (uint32_t, uint32_t, uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, clrScreen, Video_ClrScreen, (void));
KW_IMPORT_FUNCTION(uint32_t, rectangle, Video_Rectangle,
                   (int16_t, int16_t, int16_t, int16_t, uint8_t, uint8_t, uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, checkBox, CheckBox01, (volatile uint8_t*));
KW_IMPORT_FUNCTION(uint32_t, getEvent, Video_GetEvent, (void));
KW_IMPORT_FUNCTION(uint32_t, pushButton, Video_PushButton, (uint16_t));

static uint8_t buffer[64];

#define BYTES ((volatile uint8_t*)KW_DATA)
#define BOX_VALUE 0x80
#define BOX_VISIBLE 0x84
#define BOX 0x100
#define BOX_ID 7
#define EVENT_KEY 1
#define EVENT_PRESSED 4

static void put16(volatile uint8_t* at, uint32_t v) {
  at[0] = (uint8_t)v;
  at[1] = (uint8_t)(v >> 8);
}

static void put32(volatile uint8_t* at, uint32_t v) {
  put16(at, v);
  put16(at + 2, v >> 16);
}

/* The check box: 40 x 40 at (600, 300), its colours, a plain border of 2. */
static void build_page(void) {
  volatile uint8_t* box = BYTES + BOX;
  initHmi();
  setColors(0xFFFFFF, 0x203040, 0xFFFFFF, 0x203040);
  clrScreen();
  rectangle(100, 100, 500, 400, 4, 0, 0xFFC000, 0x306030);
  rectangle(150, 500, 900, 700, 2, 1, 0x00C0FF, 0);
  for (int i = 0; i < 56; ++i) box[i] = 0;
  BYTES[BOX_VISIBLE] = 1;
  put32(box + 4, KW_DATA + BOX_VALUE);
  put32(box + 8, KW_DATA + BOX_VISIBLE);
  put32(box + 16, 0xFF0000); /* tick */
  put32(box + 20, 0xFFFFFF); /* box */
  put32(box + 24, 0xFF0000); /* selected tick */
  put32(box + 28, 0xFFFFFF); /* selected box */
  put32(box + 32, 0x000000); /* border */
  put16(box + 36, BOX_ID);
  put16(box + 38, 600);
  put16(box + 40, 300);
  put16(box + 42, 639);
  put16(box + 44, 339);
  box[46] = 0; /* plain border */
  box[48] = 2;
  box[51] = 1; /* touches toggle it */
  box[50] = 1; /* registers and draws it */
  checkBox(box);
}

/* The HMI: the page once after every start, then the check box's refresh
 * and one event (an empty poll waits 100 ms). */
static void hmi(void) {
  if (DATA[8] == 0) {
    build_page();
    DATA[8] = 1;
  }
  BYTES[BOX + 50] = 2;
  checkBox(BYTES + BOX);
  const uint32_t event = getEvent();
  const uint32_t type = event & 0xFFFF, code = event >> 16;
  if (event != 0) DATA[11] = event;
  if (type == EVENT_PRESSED && code == BOX_ID) {
    pushButton(BOX_ID);
    DATA[9] += 1;
  } else if (type == EVENT_KEY) {
    DATA[10] = code >= '0' && code <= '9' ? DATA[10] * 10 + (code - '0') : 0;
  }
}

void cold_init(void) {
  DATA[5] = NO_SLOT;
  DATA[10] = 0;
  DATA[20] = 0x0B0A4D;
}

uint32_t io_main(uint32_t x) {
  DATA[19] += 1;
  return x;
}

uint32_t board_main(uint32_t x) {
  DATA[1] += 1;
  return x;
}

/* The UART's bytes, echoed: a read waits at most 10 ms for them. */
static void serial_echo(void) {
  if (DATA[5] == NO_SLOT) {
    /* 115200 baud, no parity, 8 data bits, one stop bit, opened now. */
    const int32_t slot = configPort("/dev/ttyS0", 115200, 0, 8, 0, 1);
    DATA[6] = (uint32_t)slot;
    if (slot >= 0) DATA[5] = (uint32_t)slot;
    return;
  }
  const int32_t n = getBuff(DATA[5], buffer, sizeof(buffer), 10);
  if (n > 0) {
    putBuff(DATA[5], buffer, n);
    DATA[7] += (uint32_t)n;
  } else if (n < 0 && n != SERIAL_TIMEOUT) {
    DATA[5] = NO_SLOT; /* the port went away (a stop closes it): open it again */
  }
}

/* An FTP session once the lane asks for it: log in, upload the file that
 * the board's start put into the working directory, check it, log out. */
static void ftp_end(uint32_t handle, uint32_t step) {
  DATA[17] = step;
  DATA[18] = (uint32_t)*ftpLastError;
  if (handle != 0) ftpDisconnect(handle);
  DATA[16] = 3;
}

static void ftp_session(void) {
  if (DATA[16] != 1) return;
  DATA[16] = 2;
  const uint32_t handle = ftpConnect((const char*)(KW_DATA + 0x200), 20000);
  if (handle == 0)
    ftp_end(handle, 1);
  else if (!ftpLogin(handle, (const char*)(KW_DATA + 0x240), (const char*)(KW_DATA + 0x280)))
    ftp_end(handle, 2);
  else if (!ftpUpload(handle, "upload.bin", "board.bin"))
    ftp_end(handle, 3);
  else if (!ftpFileExists(handle, "board.bin"))
    ftp_end(handle, 4);
  else
    ftp_end(handle, 0);
}

/* The video overlay when the lane asks: live video in the rectangle
 * (200, 160) 640 x 360 of the screen, then stopped and closed. */
static void video_overlay(void) {
  if (DATA[24] == 1) {
    DATA[25] = overlayOpen(0, 200, 160, 640, 360);
    DATA[26] = DATA[25] != 0 ? overlaySet(DATA[25], 1) : 0;
    DATA[24] = 2;
  } else if (DATA[24] == 3) {
    DATA[26] = overlaySet(DATA[25], 0);
    DATA[27] = overlayClose(DATA[25]);
    DATA[24] = 4;
  }
}

uint32_t task_init(uint32_t x) { return x; }

/* One pass of the background task. */
uint32_t background_main(uint32_t x) {
  serial_echo();
  ftp_session();
  video_overlay();
  hmi();
  return x;
}

/* Every start draws the page again: the HMI's window opens afresh. */
uint32_t background_init(uint32_t x) {
  DATA[8] = 0;
  return x;
}
