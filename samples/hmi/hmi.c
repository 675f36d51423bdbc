/* Sample PLC program with an HMI: one page on the 800 x 480 screen with a
 * frame and a title bar, the live text of a counter, a push button and a
 * check box bound to BOOL variables, an edit box whose touch opens the
 * on-screen keypad, a progress bar and a trend. Everything a finger touches
 * is at least 48 x 48 pixels, as the keys of the on-screen keyboards; the
 * check box's label toggles the box as well. An entry that the edit box
 * refuses (out of range, not a number) is shown for a moment below it. It
 * reads the first byte of
 * the board's input image (PiFace or GPIO, data block 0 of type input) and
 * writes the first byte of the output image: bit 0 the button's variable,
 * bit 1 the check box's.
 *
 * The fonts (upper-case letters, digits and a few signs of 5 x 7 pixels drawn
 * twice as large, 12 x 16 a cell; the edit box's digits in cells of 12 x 48,
 * so that they stand in the middle of its field) and the logo bitmap are the
 * sample's own: the cold-init routine builds them into the DATA area.
 *
 * Control and HMI run in two tasks, as a plant program should have them.
 * The I/O task (every 5 ms) does the control: it advances the counter every
 * 100 cycles (twice a second) while the check box is ticked, derives the
 * level from it, reads the input image and writes the output image. It calls
 * no HMI function: nothing the operator does on the screen can hold it up.
 * The HMI task draws and takes the touches: on its first cycle it builds the
 * page (the controls register and draw into the page image, which is then
 * shown), on every later one it refreshes the controls under the drawing
 * lock, samples the trend, and then takes the touches that the HMI
 * dispatched. It builds the page again whenever the HMI has forgotten the
 * sample's font: the HMI is unloaded by every stop of the run-time module
 * (its stop command, a cold load, a system stop), and a warm load after the
 * stop command runs no init body, so only the font tells that the page is
 * gone. Those calls wait: Video_GetEvent 50 ms when no event is
 * queued, Video_PushButton until the finger leaves the button, the edit box's
 * editor until the keypad is closed; only the HMI task waits on them.
 *
 * The HMI task's period is the I/O period: a cycle lasts at least the 50 ms
 * of the idle Video_GetEvent, so the next one starts at most one period
 * after it, and a touch waits for at most that idle tick (the touch thread
 * reads the screen every 10 ms) before the task draws its answer.
 *
 * scripts/run.sh and tests/e2e build it with tools/kw_image_builder.py;
 * KW_DATA is the DATA area's address, which needs HMI_DATA_END bytes (16 KiB
 * hold them).
 * hmi_layout.h names the variables' offsets and the controls' places. */
#include "hmi_layout.h"
#include "kw_image.h"

#define DATA ((volatile uint8_t*)KW_DATA)
#define VAR8(off) (*(volatile uint8_t*)(KW_DATA + (off)))
#define VAR16(off) (*(volatile uint16_t*)(KW_DATA + (off)))
#define VAR32(off) (*(volatile uint32_t*)(KW_DATA + (off)))
#define ADDR(off) ((uint32_t)(KW_DATA + (off)))
#define PTR(off) ((uint8_t*)(KW_DATA + (off)))

/* The rest of the DATA area: texts, control records, the font and the logo. */
#define OFF_COUNTER_TEXT 32 /* 16 bytes */
#define OFF_IO_TEXT 48      /* 32 bytes */
#define OFF_STATIC_COUNTER 80
#define OFF_STATIC_IO 144
#define OFF_BUTTON 208   /* 104 bytes */
#define OFF_CHECK 312    /* 56 bytes */
#define OFF_EDIT 368     /* 108 bytes */
#define OFF_PROGRESS 476 /* 64 bytes */
#define OFF_TREND 540    /* 764 bytes */
#define OFF_FONT 1304
#define OFF_LOGO 4096
#define LOGO_W 48
#define LOGO_H 48
#define OFF_LABEL (OFF_LOGO + 12 + LOGO_W * LOGO_H * 4) /* 104 bytes */
#define OFF_FIELD_FONT (OFF_LABEL + 104)
#define OFF_REFUSAL_LEFT 30 /* UINT: HMI cycles until the refusal is taken off */
#define HMI_DATA_END (OFF_FIELD_FONT + 6 + (sizeof fieldCodes - 1) * (2 + FIELD_CELL_H / 8 * CELL_W))

/* Colours. */
#define WHITE 0xFFFFFF
#define BLACK 0x000000
#define PAGE_BG 0x203040
#define TITLE_BG 0x004080
#define FACE 0xC0C0C0
#define DARK 0x606060
#define LAMP_ON 0xFFD000
#define FIELD_BG 0x000000
#define FIELD_FG 0x40FF40
#define BAR 0x2080FF

/* Control states. */
#define ST_REGISTER 1
#define ST_REFRESH 2
#define ST_FORCED 4
#define ST_SAMPLE 6

/* Control identifiers and the events of the touch dispatch. */
#define ID_BUTTON 1
#define ID_CHECK 2
#define ID_EDIT 3
#define ID_LABEL 4
#define EV_NOTIFICATION 2 /* a control's notification: an entry refused */
#define EV_RELEASED_ON 3  /* a release on an edit box: edit it */
#define EV_PRESSED_ON 4   /* a press on a button or a check box: follow it */
#define NOTE_BELOW 101
#define NOTE_ABOVE 102
#define EVENTS_PER_CYCLE 8

/* How long a refusal stays on show, in HMI cycles: each lasts at least the
 * 50 ms of the idle Video_GetEvent, so at least three seconds. */
#define REFUSAL_CYCLES 60

/* The counter's step, in cycles of the I/O task. */
#define COUNT_EVERY 100

/* IEC type codes. */
#define T_BOOL 1
#define T_INT 5
#define T_LITERAL 19

/* The HMI's functions, linked by name. */
KW_IMPORT_FUNCTION(uint32_t, initHmi, Video_InitHMI, (void));
KW_IMPORT_FUNCTION(uint32_t, addFont, Video_AddFontUnicode, (const uint8_t*, uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, setFont, Video_SetFont, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, setWndSysProps, Video_SetWndSysProps, (uint32_t, uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, setPageColors, Video_SetPageColors, (uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, setColors, Video_SetColors, (uint32_t, uint32_t, uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, resetMaps, Video_ResetMaps, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, initPage, Video_InitPage, (uint16_t, uint16_t, uint16_t, uint16_t, uint32_t, uint16_t));
KW_IMPORT_FUNCTION(uint32_t, clrRect, Video_ClrRect, (uint16_t, uint16_t, uint16_t, uint16_t));
KW_IMPORT_FUNCTION(uint32_t, printStr, Video_PrintStr, (const char*, int32_t, int32_t));
KW_IMPORT_FUNCTION(uint32_t, printBitmap, Video_PrintBitmap, (const void*, int32_t, int32_t));
KW_IMPORT_FUNCTION(uint32_t, drawStaticControls, Video_DrawStaticControls, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, lockHmi, Video_Lock, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, unlockHmi, Video_Unlock, (uint32_t));
KW_IMPORT_FUNCTION(uint32_t, getEvent, Video_GetEvent, (void));
KW_IMPORT_FUNCTION(uint32_t, setEditKey, Video_SetEditKey, (uint32_t, uint32_t));
KW_IMPORT_FUNCTION(uint32_t, pushButton, Video_PushButton, (uint16_t));
KW_IMPORT_FUNCTION(uint8_t, enterEdit, Video_EnterEdit, (uint16_t));
KW_IMPORT_FUNCTION(uint32_t, staticText, Static02, (uint8_t*));
KW_IMPORT_FUNCTION(uint32_t, button, Button05, (uint8_t*));
KW_IMPORT_FUNCTION(uint32_t, checkBox, CheckBox01, (uint8_t*));
KW_IMPORT_FUNCTION(uint32_t, editBox, EditBox03, (uint8_t*));
KW_IMPORT_FUNCTION(uint32_t, progress, Progress, (uint8_t*));
KW_IMPORT_FUNCTION(uint32_t, trend, Trend, (uint8_t*));

/* The board's process images. */
KW_IMPORT_DATABLOCK(uint8_t, inputImage, 1, 0, 0, 1);
KW_IMPORT_DATABLOCK(uint8_t, outputImage, 2, 0, 0, 1);

static const char title[] = "KW HMI SAMPLE";

/* --- The font ------------------------------------------------------------ */

/* 5 x 7 glyphs, row by row from the top, '#' set. */
struct Glyph {
  char code;
  char rows[36];
};
/* clang-format off */
static const struct Glyph glyphs[] = {
    {' ', "..................................."},
    {'0', ".###.#...##..###.#.###..##...#.###."},
    {'1', "..#...##....#....#....#....#...###."},
    {'2', ".###.#...#....#...#...#...#...#####"},
    {'3', "#####...#...#......#....##...#.###."},
    {'4', "...#...##..#.#.#..#.#####...#....#."},
    {'5', "#####.....####.....#....##...#.###."},
    {'6', "..##..#...#....####.#...##...#.###."},
    {'7', "#####....#...#...#...#....#....#..."},
    {'8', ".###.#...##...#.###.#...##...#.###."},
    {'9', ".###.#...##...#.####....#...#..##.."},
    {'A', ".###.#...##...#######...##...##...#"},
    {'B', "####.#...##...#####.#...##...#####."},
    {'C', ".###.#...##....#....#....#...#.###."},
    {'D', "###..#..#.#...##...##...##..#.###.."},
    {'E', "######....#....####.#....#....#####"},
    {'F', "######....#....####.#....#....#...."},
    {'G', ".###.#...##....#.####...##...#.####"},
    {'H', "#...##...##...#######...##...##...#"},
    {'I', ".###...#....#....#....#....#...###."},
    {'J', "..###...#....#....#....##..#..##..."},
    {'K', "#...##..#.#.#..##...#.#..#..#.#...#"},
    {'L', "#....#....#....#....#....#....#####"},
    {'M', "#...###.###.#.##...##...##...##...#"},
    {'N', "#...##...###..##.#.##..###...##...#"},
    {'O', ".###.#...##...##...##...##...#.###."},
    {'P', "####.#...##...#####.#....#....#...."},
    {'Q', ".###.#...##...##...##.#.##..#..##.#"},
    {'R', "####.#...##...#####.#.#..#..#.#...#"},
    {'S', ".#####....#.....###.....#....#####."},
    {'T', "#####..#....#....#....#....#....#.."},
    {'U', "#...##...##...##...##...##...#.###."},
    {'V', "#...##...##...##...##...#.#.#...#.."},
    {'W', "#...##...##...##.#.##.#.##.#.#.#.#."},
    {'X', "#...##...#.#.#...#...#.#.#...##...#"},
    {'Y', "#...##...#.#.#...#....#....#....#.."},
    {'Z', "#####....#...#...#...#...#....#####"},
    {':', "......##...##.......##...##........"},
    {'.', "..........................##...##.."},
    {'-', "...............###................."},
    {'/', ".........#...#...#...#...#........."},
    {'%', "##...##..#...#...#...#...#..##...##"},
    {'(', "...#...#...#....#....#.....#.....#."},
    {')', ".#.....#.....#....#....#...#...#..."},
    {'!', "..#....#....#....#....#.........#.."},
    {'?', ".###.#...#....#...#...#.........#.."},
    {'=', "..........#####.....#####.........."},
    {'+', ".......#....#..#####..#....#......."},
    {'#', ".#.#..#.#.#####.#.#.#####.#.#..#.#."},
};
/* clang-format on */
#define GLYPH_COUNT (sizeof(glyphs) / sizeof(glyphs[0]))
#define SCALE 2
#define CELL_W 12       /* 5 columns x 2 and 2 columns of space */
#define CELL_H 16       /* 7 rows x 2 and 2 rows of space: two bands of 8 */
#define FIELD_CELL_H 48 /* the edit box's font: as high as its field */
/* The characters that the edit box shows and the keypad types. */
static const char fieldCodes[] = "0123456789 -.+#";

static int glyphPixel(const struct Glyph* g, int col, int row) {
  if (col < 0 || col >= 5 || row < 0 || row >= 7) return 0;
  return g->rows[row * 5 + col] == '#';
}

static int wanted(const char* codes, char code) {
  if (codes == 0) return 1;
  for (; *codes; ++codes)
    if (*codes == code) return 1;
  return 0;
}

/* A fixed-width unicode font of the glyphs whose codes `codes` lists (all
 * when it is 0), in cells of CELL_W x `cellH`: type 0, cell width, height,
 * glyph count (big endian), bands; the codes (big endian); then per glyph
 * band by band, column by column, a byte whose bit k is row 8 x band + k.
 * The doubled glyph stands one pixel from the left and in the middle of the
 * cell's height. */
static void buildFont(uint8_t* font, const char* codes, int cellH) {
  const int bands = (cellH + 7) / 8, top = (cellH - 7 * SCALE) / 2;
  uint32_t count = 0;
  for (uint32_t i = 0; i < GLYPH_COUNT; ++i) count += (uint32_t)wanted(codes, glyphs[i].code);
  uint32_t at = 0;
  font[at++] = 0;
  font[at++] = CELL_W;
  font[at++] = (uint8_t)cellH;
  font[at++] = (uint8_t)(count >> 8);
  font[at++] = (uint8_t)count;
  font[at++] = (uint8_t)bands;
  for (uint32_t i = 0; i < GLYPH_COUNT; ++i)
    if (wanted(codes, glyphs[i].code)) {
      font[at++] = 0;
      font[at++] = (uint8_t)glyphs[i].code;
    }
  for (uint32_t i = 0; i < GLYPH_COUNT; ++i)
    if (wanted(codes, glyphs[i].code))
      for (int band = 0; band < bands; ++band)
        for (int col = 0; col < CELL_W; ++col) {
          uint8_t byte = 0;
          for (int k = 0; k < 8; ++k) {
            const int row = 8 * band + k;
            if (glyphPixel(&glyphs[i], (col - 1) / SCALE - (col < 1), (row - top) / SCALE - (row < top)))
              byte |= (uint8_t)(1u << k);
          }
          font[at++] = byte;
        }
}

/* --- The logo -------------------------------------------------------------- */

/* A kind-1 bitmap: width, height, flags, then 0xRRGGBB pixels: a blue-green
 * ramp with a white "K" and a yellow lamp. */
static void buildLogo(uint32_t* logo) {
  logo[0] = LOGO_W;
  logo[1] = LOGO_H;
  logo[2] = 0;
  uint32_t* px = logo + 3;
  for (int y = 0; y < LOGO_H; ++y)
    for (int x = 0; x < LOGO_W; ++x) {
      uint32_t c = (uint32_t)(x * 3) << 8 | (uint32_t)(96 + y * 3);
      const int onFrame = x < 2 || y < 2 || x >= LOGO_W - 2 || y >= LOGO_H - 2;
      const int stem = x >= 10 && x < 16 && y >= 8 && y < 40;
      const int d = x - 16 - (y < 24 ? 23 - y : y - 24);
      const int arm = d >= 0 && d < 6 && y >= 8 && y < 40;
      const int dx = x - 36, dy = y - 36;
      const int lamp = dx * dx + dy * dy <= 25;
      if (onFrame) c = WHITE;
      if (stem || arm) c = WHITE;
      if (lamp) c = LAMP_ON;
      px[y * LOGO_W + x] = c;
    }
}

/* --- Records ---------------------------------------------------------------- */

static void clear(uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) ((volatile uint8_t*)p)[i] = 0;
}
static void put8(uint8_t* r, uint32_t at, uint8_t v) { r[at] = v; }
static void put16(uint8_t* r, uint32_t at, uint16_t v) {
  r[at] = (uint8_t)v;
  r[at + 1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t* r, uint32_t at, uint32_t v) {
  put16(r, at, (uint16_t)v);
  put16(r, at + 2, (uint16_t)(v >> 16));
}
static void putRect(uint8_t* r, uint32_t at, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  put16(r, at, x1);
  put16(r, at + 2, y1);
  put16(r, at + 4, x2);
  put16(r, at + 6, y2);
}

static uint32_t fontId(void) { return ADDR(OFF_FONT); }
static uint32_t fieldFontId(void) { return ADDR(OFF_FIELD_FONT); }

/* Static02: a text field at (x, y), `chars` characters wide. */
static void fillStatic(uint8_t* r, uint32_t text, uint16_t x, uint16_t y, uint16_t chars) {
  clear(r, 64);
  put16(r, 10, x);
  put16(r, 12, y);
  put32(r, 16, text);
  put32(r, 20, fontId());
  put32(r, 24, FIELD_FG);
  put32(r, 28, FIELD_BG);
  put32(r, 32, 1); /* visible */
  put8(r, 38, 1);  /* sunken 3D border */
  put8(r, 39, 2);
  put32(r, 40, DARK);
  put16(r, 60, chars);
}

/* A Button05 toggle of the BOOL at `output`: its texts when released and
 * pressed, its border (type 3: raised when released, sunken when pressed,
 * of width 3; 0: none), the colours of its texts and edges and its faces, and
 * the BOOL word that draws it pressed. */
struct Toggle {
  uint16_t id, x1, y1, x2, y2;
  const char *released, *pressed;
  uint8_t border;
  uint32_t text, edge, releasedFace, pressedFace;
  uint32_t output, pressedWord;
};

static void fillToggle(uint8_t* r, const struct Toggle* t) {
  clear(r, 104);
  put16(r, 20, t->id);
  putRect(r, 22, t->x1, t->y1, t->x2, t->y2);
  put32(r, 32, (uint32_t)t->released);
  put32(r, 40, fontId());
  put8(r, 44, t->border);
  put8(r, 45, t->border);
  put32(r, 48, t->text);
  put32(r, 52, t->edge);
  put32(r, 56, t->releasedFace);
  put32(r, 60, t->text);
  put32(r, 64, t->edge);
  put32(r, 68, t->pressedFace);
  put32(r, 76, 1);
  put32(r, 80, t->output);
  put32(r, 84, t->pressedWord);
  put32(r, 88, (uint32_t)t->pressed);
  put16(r, 100, 1); /* toggle */
}

/* The LAMP button: its variable is the lamp, which also draws it pressed. */
static void fillButton(uint8_t* r) {
  static const struct Toggle lamp = {.id = ID_BUTTON,
                                     .x1 = HMI_BUTTON_X1,
                                     .y1 = HMI_BUTTON_Y1,
                                     .x2 = HMI_BUTTON_X2,
                                     .y2 = HMI_BUTTON_Y2,
                                     .released = "LAMP OFF",
                                     .pressed = "LAMP ON",
                                     .border = 3,
                                     .text = BLACK,
                                     .edge = DARK,
                                     .releasedFace = FACE,
                                     .pressedFace = LAMP_ON,
                                     .output = ADDR(HMI_VAR_LAMP),
                                     .pressedWord = ADDR(HMI_VAR_LAMP)};
  fillToggle(r, &lamp);
}

/* The check box's label: a toggle of the box's BOOL drawn as a plain text on
 * the page (no border, the page's colour; darker while a finger is on it,
 * never drawn pressed otherwise). */
static void fillLabel(uint8_t* r) {
  static const struct Toggle label = {.id = ID_LABEL,
                                      .x1 = HMI_LABEL_X1,
                                      .y1 = HMI_LABEL_Y1,
                                      .x2 = HMI_LABEL_X2,
                                      .y2 = HMI_LABEL_Y2,
                                      .released = "COUNT",
                                      .pressed = "COUNT",
                                      .border = 0,
                                      .text = WHITE,
                                      .edge = PAGE_BG,
                                      .releasedFace = PAGE_BG,
                                      .pressedFace = DARK,
                                      .output = ADDR(HMI_VAR_COUNT),
                                      .pressedWord = 0};
  fillToggle(r, &label);
}

static void fillCheckBox(uint8_t* r) {
  clear(r, 56);
  put32(r, 4, ADDR(HMI_VAR_COUNT));
  put32(r, 8, 1);
  put32(r, 16, BLACK);
  put32(r, 20, WHITE);
  put32(r, 24, WHITE);
  put32(r, 28, BAR);
  put32(r, 32, DARK);
  put16(r, 36, ID_CHECK);
  putRect(r, 38, HMI_CHECK_X1, HMI_CHECK_Y1, HMI_CHECK_X2, HMI_CHECK_Y2);
  put8(r, 46, 1);
  put8(r, 48, 2);
  put8(r, 51, 1); /* touch enabled */
}

/* EditBox03 of the INT setpoint, 0 to 1000, edited with the keypad. */
static void fillEditBox(uint8_t* r) {
  static const char hint[] = "SETPOINT 0..1000";
  clear(r, 108);
  put16(r, 16, ID_EDIT);
  putRect(r, 18, HMI_EDIT_X1, HMI_EDIT_Y1, HMI_EDIT_X2, HMI_EDIT_Y2);
  put32(r, 28, fieldFontId());
  put8(r, 32, 1);
  put32(r, 36, FIELD_FG);
  put32(r, 40, FIELD_BG);
  put32(r, 44, BLACK);
  put32(r, 48, LAMP_ON);
  put8(r, 52, 2);
  put32(r, 56, DARK);
  put8(r, 60, 1); /* takes the focus */
  put32(r, 64, ADDR(HMI_VAR_SETPOINT));
  put8(r, 68, T_INT);
  put32(r, 72, 0);
  put32(r, 76, 1000);
  /* Right-aligned; minimum and maximum are literals. */
  put32(r, 80, 1u << 3 | 1u << 14 | 1u << 16);
  put32(r, 84, 1);
  put32(r, 88, 1);
  put8(r, 92, 1);
  put32(r, 96, (uint32_t)hint);
}

static void fillProgress(uint8_t* r) {
  clear(r, 64);
  put16(r, 8, HMI_PROGRESS_X1);
  put16(r, 10, HMI_PROGRESS_Y1);
  put16(r, 12, HMI_PROGRESS_X2);
  put16(r, 14, HMI_PROGRESS_Y2);
  put8(r, 16, 1);
  put32(r, 20, BAR);
  put32(r, 24, FIELD_BG);
  put32(r, 28, 2);
  put32(r, 32, DARK);
  put32(r, 36, ADDR(HMI_VAR_LEVEL));
  put32(r, 40, T_INT);
  put32(r, 44, 0);
  put32(r, 48, 100);
  put32(r, 52, 0x01 | 0x02); /* literal minimum and maximum */
  put32(r, 56, 1);
}

/* Trend of the level: one sample a second, 10 seconds a division. */
static void fillTrend(uint8_t* r) {
  clear(r, 764);
  putRect(r, 34, HMI_TREND_X1, HMI_TREND_Y1, HMI_TREND_X2, HMI_TREND_Y2);
  put32(r, 44, fontId());
  put8(r, 48, 1);
  put8(r, 49, 2);
  put32(r, 52, DARK);
  put32(r, 56, FIELD_BG);
  put16(r, 60, T_LITERAL);
  put32(r, 64, 1);
  put16(r, 68, T_LITERAL);
  put16(r, 100, 1); /* grid */
  put16(r, 102, 6);
  put16(r, 104, 4);
  put16(r, 110, T_LITERAL);
  put32(r, 112, 10);
  put32(r, 120, 1);
  put32(r, 172, DARK);  /* grid */
  put32(r, 176, WHITE); /* frame */
  for (uint32_t m = 0; m < 3; ++m) put16(r, 152 + 2 * m, T_LITERAL);
  for (uint32_t i = 0; i < 24; ++i) put16(r, 492 + 2 * i, 17);
  put32(r, 180, ADDR(HMI_VAR_LEVEL));
  put8(r, 212, T_INT);
  put32(r, 220, LAMP_ON);
  put32(r, 348, 1);
  put16(r, 284, T_LITERAL);
  put32(r, 252, 25); /* units a division: 0..100 over 4 divisions */
  put16(r, 332, T_LITERAL);
}

/* --- Texts --------------------------------------------------------------------- */

static uint32_t putDecimal(char* out, uint32_t at, uint32_t value) {
  char digits[10];
  uint32_t n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out[at++] = digits[--n];
  return at;
}
static uint32_t putHex(char* out, uint32_t at, uint8_t value) {
  static const char hex[] = "0123456789ABCDEF";
  out[at++] = '0';
  out[at++] = 'X';
  out[at++] = hex[value >> 4];
  out[at++] = hex[value & 15];
  return at;
}
static uint32_t putText(char* out, uint32_t at, const char* text) {
  while (*text) out[at++] = *text++;
  return at;
}

/* The texts; 1 when either changed. */
static int formatTexts(void) {
  char* counter = (char*)PTR(OFF_COUNTER_TEXT);
  char* io = (char*)PTR(OFF_IO_TEXT);
  char next[32];
  int changed = 0;
  uint32_t n = putDecimal(next, 0, VAR32(HMI_VAR_COUNTER));
  next[n] = 0;
  for (uint32_t i = 0; i <= n; ++i)
    if (counter[i] != next[i]) changed = 1, counter[i] = next[i];
  n = putText(next, 0, "IN ");
  n = putHex(next, n, VAR8(HMI_VAR_INPUTS));
  n = putText(next, n, "  OUT ");
  n = putHex(next, n, VAR8(HMI_VAR_OUTPUTS));
  next[n] = 0;
  for (uint32_t i = 0; i <= n; ++i)
    if (io[i] != next[i]) changed = 1, io[i] = next[i];
  return changed;
}

/* --- The page ------------------------------------------------------------------- */

static void run(uint8_t* record, uint32_t (*control)(uint8_t*), uint32_t stateAt, uint8_t state) {
  record[stateAt] = state;
  control(record);
}

static void buildPage(void) {
  /* The frame's client area: inside the border, below the title bar. */
  const uint16_t top = 6 + CELL_H + 10 + 1;
  initHmi();
  /* The special keys as the on-screen keyboards send them: Enter, Escape,
   * Delete, Up, Down, Shift, Caps Lock (by their places in the key table). */
  setEditKey(0, 13);
  setEditKey(1, 27);
  setEditKey(2, 127);
  setEditKey(5, 30);
  setEditKey(6, 31);
  setEditKey(9, 14);
  setEditKey(10, 15);
  addFont(PTR(OFF_FONT), 0, 0);
  addFont(PTR(OFF_FIELD_FONT), 0, 0);
  setWndSysProps(fontId(), WHITE, TITLE_BG);
  setPageColors(WHITE, PAGE_BG);
  resetMaps(1);
  initPage(0, 0, HMI_SCREEN_W - 1, HMI_SCREEN_H - 1, (uint32_t)title, 2 | 0x0100);
  clrRect(6, top, HMI_SCREEN_W - 7, HMI_SCREEN_H - 7);
  setFont(fontId());
  setColors(WHITE, PAGE_BG, WHITE, PAGE_BG);
  printBitmap(PTR(OFF_LOGO), HMI_LOGO_X, HMI_LOGO_Y);
  printStr("COUNTER", 88, HMI_COUNTER_Y + 4);
  printStr("SETPOINT", HMI_EDIT_X1, HMI_EDIT_Y1 - 22);
  printStr("LEVEL", HMI_PROGRESS_X1, HMI_PROGRESS_Y1 - 22);
  printStr("TREND OF THE LEVEL", HMI_TREND_X1, HMI_TREND_Y1 - 22);
  printStr("BOARD I/O", HMI_IO_X, HMI_IO_Y - 22);
  formatTexts();
  fillStatic(PTR(OFF_STATIC_COUNTER), ADDR(OFF_COUNTER_TEXT), HMI_COUNTER_X, HMI_COUNTER_Y, HMI_COUNTER_CHARS);
  fillStatic(PTR(OFF_STATIC_IO), ADDR(OFF_IO_TEXT), HMI_IO_X, HMI_IO_Y, 20);
  fillButton(PTR(OFF_BUTTON));
  fillCheckBox(PTR(OFF_CHECK));
  fillLabel(PTR(OFF_LABEL));
  fillEditBox(PTR(OFF_EDIT));
  fillProgress(PTR(OFF_PROGRESS));
  fillTrend(PTR(OFF_TREND));
  run(PTR(OFF_STATIC_COUNTER), staticText, 14, ST_REGISTER);
  run(PTR(OFF_STATIC_IO), staticText, 14, ST_REGISTER);
  run(PTR(OFF_BUTTON), button, 72, ST_REGISTER);
  run(PTR(OFF_CHECK), checkBox, 50, ST_REGISTER);
  run(PTR(OFF_LABEL), button, 72, ST_REGISTER);
  run(PTR(OFF_EDIT), editBox, 93, ST_REGISTER);
  run(PTR(OFF_PROGRESS), progress, 60, ST_REGISTER);
  run(PTR(OFF_TREND), trend, 106, ST_REGISTER);
  drawStaticControls(0);
  /* From now on every call refreshes; the touch dispatch sets the button's
   * and the check box's state while they are pressed. */
  PTR(OFF_STATIC_COUNTER)[14] = ST_REFRESH;
  PTR(OFF_STATIC_IO)[14] = ST_REFRESH;
  PTR(OFF_BUTTON)[72] = ST_REFRESH;
  PTR(OFF_CHECK)[50] = ST_REFRESH;
  PTR(OFF_LABEL)[72] = ST_REFRESH;
  PTR(OFF_EDIT)[93] = ST_REFRESH;
  PTR(OFF_PROGRESS)[60] = ST_REFRESH;
  PTR(OFF_TREND)[106] = ST_REFRESH;
}

static void refreshPage(void) {
  const uint8_t textState = formatTexts() ? ST_FORCED : ST_REFRESH;
  run(PTR(OFF_STATIC_COUNTER), staticText, 14, textState);
  run(PTR(OFF_STATIC_IO), staticText, 14, textState);
  button(PTR(OFF_BUTTON));
  checkBox(PTR(OFF_CHECK));
  button(PTR(OFF_LABEL));
  editBox(PTR(OFF_EDIT));
  progress(PTR(OFF_PROGRESS));
  run(PTR(OFF_TREND), trend, 106, ST_SAMPLE);
  run(PTR(OFF_TREND), trend, 106, ST_REFRESH);
}

/* --- A refused entry ------------------------------------------------------------ */

static void clearMessage(void) {
  setColors(WHITE, PAGE_BG, WHITE, PAGE_BG);
  clrRect(HMI_MESSAGE_X, HMI_MESSAGE_Y, HMI_MESSAGE_X + HMI_MESSAGE_CHARS * CELL_W - 1, HMI_MESSAGE_Y + CELL_H - 1);
}

/* Under the drawing lock: the edit box refused the entry (notification
 * `code`) and wrote nothing; say so below it for a moment. */
static void showRefusal(uint16_t code) {
  clearMessage();
  setFont(fontId());
  setColors(LAMP_ON, PAGE_BG, LAMP_ON, PAGE_BG);
  printStr(code == NOTE_BELOW ? "REFUSED: BELOW 0" : "REFUSED: ABOVE 1000 OR NO NUMBER", HMI_MESSAGE_X, HMI_MESSAGE_Y);
  VAR16(HMI_VAR_REFUSAL) = code;
  VAR16(OFF_REFUSAL_LEFT) = REFUSAL_CYCLES;
}

/* Under the drawing lock, every cycle: the refusal's moment runs out. */
static void ageRefusal(void) {
  if (VAR16(HMI_VAR_REFUSAL) == 0) return;
  if (VAR16(OFF_REFUSAL_LEFT) > 0) VAR16(OFF_REFUSAL_LEFT) -= 1;
  if (VAR16(OFF_REFUSAL_LEFT) > 0) return;
  clearMessage();
  VAR16(HMI_VAR_REFUSAL) = 0;
}

/* The touches, outside the drawing lock: a press on the button, the check
 * box or its label is followed until it ends (the button toggles the lamp,
 * the check box and its label the box's BOOL); a release on the edit box
 * edits it with the keypad, and a refused entry is shown. With no
 * event left the HMI waits one idle tick (50 ms) in Video_GetEvent and the
 * cycle ends; a burst of events ends it after EVENTS_PER_CYCLE, so that the
 * page is refreshed meanwhile. */
static void handleEvents(void) {
  for (int n = 0; n < EVENTS_PER_CYCLE; ++n) {
    const uint32_t event = getEvent();
    if (event == 0) return;
    const uint16_t type = (uint16_t)event, id = (uint16_t)(event >> 16);
    if (type == EV_PRESSED_ON && (id == ID_BUTTON || id == ID_CHECK || id == ID_LABEL)) pushButton(id);
    if (type == EV_RELEASED_ON && id == ID_EDIT) enterEdit(id);
    if (type == EV_NOTIFICATION && (id == NOTE_BELOW || id == NOTE_ABOVE)) {
      lockHmi(0);
      showRefusal(id);
      unlockHmi(0);
    }
  }
}

/* --- Entry points ---------------------------------------------------------------------- */

void cold_init(void) {
  clear(PTR(0), OFF_FONT);
  VAR8(HMI_VAR_COUNT) = 1;
  VAR16(HMI_VAR_SETPOINT) = 250;
  buildFont(PTR(OFF_FONT), 0, CELL_H);
  buildFont(PTR(OFF_FIELD_FONT), fieldCodes, FIELD_CELL_H);
  buildLogo((uint32_t*)PTR(OFF_LOGO));
}

/* Every start that runs the init body draws the page anew. */
uint32_t hmi_init(uint32_t x) {
  VAR32(HMI_VAR_BUILT) = 0;
  return x;
}

/* The control, in the I/O task: no HMI function here. */
uint32_t control_main(uint32_t x) {
  VAR32(HMI_VAR_TICKS) += 1;
  if (VAR8(HMI_VAR_COUNT) && VAR32(HMI_VAR_TICKS) % COUNT_EVERY == 0) VAR32(HMI_VAR_COUNTER) += 1;
  VAR16(HMI_VAR_LEVEL) = (uint16_t)(VAR32(HMI_VAR_COUNTER) % 101);
  VAR8(HMI_VAR_INPUTS) = inputImage[0];
  const uint8_t out = (VAR8(HMI_VAR_LAMP) ? HMI_OUT_LAMP : 0) | (VAR8(HMI_VAR_COUNT) ? HMI_OUT_COUNT : 0);
  outputImage[0] = out;
  VAR8(HMI_VAR_OUTPUTS) = out;
  return x;
}

/* The page, in the HMI task. */
uint32_t hmi_main(uint32_t x) {
  VAR32(HMI_VAR_CYCLES) += 1;
  lockHmi(0);
  /* Video_SetFont gives 0 for a font that the HMI does not know (any more). */
  if (!VAR32(HMI_VAR_BUILT) || !setFont(fontId())) {
    buildPage();
    VAR32(HMI_VAR_BUILT) = 1;
    VAR32(HMI_VAR_BUILDS) += 1;
    VAR16(HMI_VAR_REFUSAL) = 0;
  } else {
    refreshPage();
    ageRefusal();
  }
  unlockHmi(0);
  handleEvents();
  return x;
}
