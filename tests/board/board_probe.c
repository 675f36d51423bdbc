/* Watches the board's console and framebuffer for the host side of the board
 * test: twice a second it writes the console's mode (KDGETMODE of the VT:
 * "text" or "graphics"), the framebuffer's resolution and depth and the
 * board's clock (seconds since 1970) and the number of its look into the
 * named file, replacing it whole, until it is ended by a signal. */
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t g_stop;

static void Stop(int sig) {
  (void)sig;
  g_stop = 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char part[512];
  if (snprintf(part, sizeof(part), "%s.part", argv[1]) >= (int)sizeof(part)) return 2;
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  unsigned look = 0;
  while (!g_stop) {
    ++look;
    const char* mode = "unknown";
    int tty = open("/dev/tty1", O_RDONLY | O_NOCTTY);
    int kd = -1;
    if (tty >= 0 && ioctl(tty, KDGETMODE, &kd) == 0) mode = kd == KD_GRAPHICS ? "graphics" : "text";
    if (tty >= 0) close(tty);
    struct fb_var_screeninfo var;
    memset(&var, 0, sizeof(var));
    int fb = open("/dev/fb0", O_RDONLY);
    if (fb < 0 || ioctl(fb, FBIOGET_VSCREENINFO, &var) != 0) memset(&var, 0, sizeof(var));
    if (fb >= 0) close(fb);
    FILE* f = fopen(part, "w");
    if (f != NULL) {
      fprintf(f, "console %s\nframebuffer %ux%u %u\nclock %lld\nlook %u\n", mode, var.xres, var.yres,
              var.bits_per_pixel, (long long)time(NULL), look);
      fclose(f);
      rename(part, argv[1]);
    }
    usleep(500000);
  }
  return 0;
}
