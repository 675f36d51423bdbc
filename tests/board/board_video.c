/* The video side of the board's overlay check: the virtual video test
 * driver's capture device (/dev/video0) and its own framebuffer, the output
 * that it draws its overlay into.
 *
 *   board_video <out-dir> <request-file>
 *
 * At its start it sets the device up as a board's video set-up would before
 * the system starts: the first input (a webcam), capture of 320 x 180 pixels
 * in the framebuffer's pixel format, and the driver's framebuffer (the
 * /dev/fbN that names itself "vioverlay fb") as the overlay's target.
 * It switches the driver's text off the captured picture, so that the
 * picture is the test pattern alone. <out-dir>/video.txt tells what was
 * set, or what failed, and <out-dir>/video_before.raw holds the
 * framebuffer's memory before any overlay.
 *
 * The driver copies captured frames into the overlay's window only while
 * someone captures, so then, whenever <request-file> appears, it does what
 * the file asks ("<name> <clear>"), removes it and answers in
 * <out-dir>/<name>.txt: with <clear> 1 it first fills the framebuffer with
 * zeros; it captures FRAMES frames, writes the framebuffer's memory to
 * <out-dir>/<name>.raw and reports the frames taken and the overlay's window
 * as the device has it. It ends on SIGTERM. Every wait has a limit. */
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define FRAMES 8
#define FRAME_WAIT_MS 20000
#define WIDTH 320
#define HEIGHT 180
#define BUFFERS 4

static volatile sig_atomic_t g_stop;
static char g_fb_path[32];
static struct fb_fix_screeninfo g_fix;
static struct fb_var_screeninfo g_var;

static void Stop(int sig) {
  (void)sig;
  g_stop = 1;
}

static int Ioctl(int fd, unsigned long request, void* arg) {
  int rc;
  do {
    rc = ioctl(fd, request, arg);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

/* Writes `text` into <dir>/<name> whole: a reader never sees a part. */
static void Answer(const char* dir, const char* name, const char* text) {
  char path[512], part[520];
  snprintf(path, sizeof(path), "%s/%s", dir, name);
  snprintf(part, sizeof(part), "%s.part", path);
  FILE* f = fopen(part, "w");
  if (f == NULL) return;
  fputs(text, f);
  fclose(f);
  rename(part, path);
}

/* The driver's framebuffer: its path, fixed and variable information. */
static int FindFramebuffer(void) {
  for (int i = 0; i < 8; ++i) {
    snprintf(g_fb_path, sizeof(g_fb_path), "/dev/fb%d", i);
    int fd = open(g_fb_path, O_RDWR);
    if (fd < 0) continue;
    const int found = Ioctl(fd, FBIOGET_FSCREENINFO, &g_fix) == 0 && strcmp(g_fix.id, "vioverlay fb") == 0 &&
                      Ioctl(fd, FBIOGET_VSCREENINFO, &g_var) == 0;
    close(fd);
    if (found) return 0;
  }
  return -1;
}

/* The driver's control that puts text on the captured picture, set to
 * "None": 0, or -1 when it is not there. */
static int TextOff(int video) {
  struct v4l2_queryctrl q;
  memset(&q, 0, sizeof(q));
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (Ioctl(video, VIDIOC_QUERYCTRL, &q) == 0) {
    if (strcmp((const char*)q.name, "OSD Text Mode") == 0) {
      struct v4l2_querymenu m;
      for (int i = q.minimum; i <= q.maximum; ++i) {
        memset(&m, 0, sizeof(m));
        m.id = q.id;
        m.index = (unsigned)i;
        if (Ioctl(video, VIDIOC_QUERYMENU, &m) == 0 && strcmp((const char*)m.name, "None") == 0) {
          struct v4l2_control c = {q.id, i};
          return Ioctl(video, VIDIOC_S_CTRL, &c);
        }
      }
      return -1;
    }
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return -1;
}

static int SetUp(int video, char* report, size_t size) {
  struct v4l2_capability cap;
  memset(&cap, 0, sizeof(cap));
  if (Ioctl(video, VIDIOC_QUERYCAP, &cap) != 0 || strcmp((const char*)cap.driver, "vivid") != 0) {
    snprintf(report, size, "failed: /dev/video0 is not the virtual video test driver (%s)\n", strerror(errno));
    return -1;
  }
  if (FindFramebuffer() != 0) {
    snprintf(report, size, "failed: no framebuffer of the driver\n");
    return -1;
  }
  const unsigned format = g_var.green.length == 6 ? V4L2_PIX_FMT_RGB565 : V4L2_PIX_FMT_ARGB555;
  int input = 0;
  struct v4l2_format f;
  memset(&f, 0, sizeof(f));
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = WIDTH;
  f.fmt.pix.height = HEIGHT;
  f.fmt.pix.pixelformat = format;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (Ioctl(video, VIDIOC_S_INPUT, &input) != 0 || Ioctl(video, VIDIOC_S_FMT, &f) != 0) {
    snprintf(report, size, "failed: input 0, capture format (%s)\n", strerror(errno));
    return -1;
  }
  struct v4l2_framebuffer fb;
  memset(&fb, 0, sizeof(fb));
  fb.base = (void*)g_fix.smem_start;
  fb.fmt.width = g_var.xres;
  fb.fmt.height = g_var.yres;
  fb.fmt.pixelformat = format;
  fb.fmt.field = V4L2_FIELD_NONE;
  fb.fmt.bytesperline = g_fix.line_length;
  fb.fmt.sizeimage = g_fix.line_length * g_var.yres;
  fb.fmt.colorspace = V4L2_COLORSPACE_SRGB;
  if (Ioctl(video, VIDIOC_S_FBUF, &fb) != 0) {
    snprintf(report, size, "failed: the driver's framebuffer %s as the overlay's target (%s)\n", g_fb_path,
             strerror(errno));
    return -1;
  }
  if (TextOff(video) != 0) {
    snprintf(report, size, "failed: the driver's text on the picture stays (%s)\n", strerror(errno));
    return -1;
  }
  snprintf(report, size, "ok: framebuffer %s %ux%u %u bpp line %u, capture %ux%u %.4s\n", g_fb_path, g_var.xres,
           g_var.yres, g_var.bits_per_pixel, g_fix.line_length, f.fmt.pix.width, f.fmt.pix.height,
           (const char*)&f.fmt.pix.pixelformat);
  return 0;
}

static long ElapsedMs(const struct timespec* since) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

/* Captures up to FRAMES frames within FRAME_WAIT_MS: the number taken, or -1. */
static int Capture(int video) {
  struct v4l2_requestbuffers req;
  memset(&req, 0, sizeof(req));
  req.count = BUFFERS;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(video, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) return -1;
  for (unsigned i = 0; i < req.count; ++i) {
    struct v4l2_buffer b;
    memset(&b, 0, sizeof(b));
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (Ioctl(video, VIDIOC_QBUF, &b) != 0) return -1;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE, frames = 0;
  if (Ioctl(video, VIDIOC_STREAMON, &type) != 0) return -1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (frames < FRAMES && !g_stop && ElapsedMs(&start) < FRAME_WAIT_MS) {
    struct pollfd p = {video, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    struct v4l2_buffer b;
    memset(&b, 0, sizeof(b));
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(video, VIDIOC_DQBUF, &b) != 0) continue;
    ++frames;
    Ioctl(video, VIDIOC_QBUF, &b);
  }
  Ioctl(video, VIDIOC_STREAMOFF, &type);
  req.count = 0;
  Ioctl(video, VIDIOC_REQBUFS, &req);
  return frames;
}

/* Fills the framebuffer with zeros (clear) or copies its memory into `path`. */
static int FramebufferCopy(const char* path, int clear) {
  const size_t bytes = (size_t)g_fix.line_length * g_var.yres;
  char* memory = calloc(1, bytes);
  int fb = open(g_fb_path, O_RDWR);
  int ok = memory != NULL && fb >= 0;
  if (ok && clear) {
    ok = write(fb, memory, bytes) == (ssize_t)bytes;
  } else if (ok) {
    ok = read(fb, memory, bytes) == (ssize_t)bytes;
    FILE* f = ok ? fopen(path, "wb") : NULL;
    ok = f != NULL && fwrite(memory, 1, bytes, f) == bytes;
    if (f != NULL) fclose(f);
  }
  if (fb >= 0) close(fb);
  free(memory);
  return ok ? 0 : -1;
}

static void Serve(int video, const char* out, const char* request) {
  char line[128], name[64], path[512], text[256];
  FILE* f = fopen(request, "r");
  if (f == NULL) return;
  int clear = 0;
  const int fields = fgets(line, sizeof(line), f) != NULL ? sscanf(line, "%63s %d", name, &clear) : 0;
  fclose(f);
  if (fields != 2) return; /* still being written */
  unlink(request);
  if (clear) FramebufferCopy(NULL, 1);
  const int frames = Capture(video);
  struct v4l2_format w;
  memset(&w, 0, sizeof(w));
  w.type = V4L2_BUF_TYPE_VIDEO_OVERLAY;
  const int window = Ioctl(video, VIDIOC_G_FMT, &w);
  snprintf(path, sizeof(path), "%s/%s.raw", out, name);
  const int dumped = FramebufferCopy(path, 0);
  snprintf(text, sizeof(text), "frames %d window %d %d %u %u dump %s\n", frames, window == 0 ? w.fmt.win.w.left : -1,
           window == 0 ? w.fmt.win.w.top : -1, w.fmt.win.w.width, w.fmt.win.w.height, dumped == 0 ? "ok" : "failed");
  snprintf(path, sizeof(path), "%s.txt", name);
  Answer(out, path, text);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  char report[256];
  const int video = open("/dev/video0", O_RDWR);
  if (video < 0)
    snprintf(report, sizeof(report), "failed: /dev/video0 (%s)\n", strerror(errno));
  else if (SetUp(video, report, sizeof(report)) != 0)
    close(video);
  char before[512];
  snprintf(before, sizeof(before), "%s/video_before.raw", argv[1]);
  if (strncmp(report, "ok", 2) == 0 && FramebufferCopy(before, 0) != 0)
    snprintf(report, sizeof(report), "failed: the framebuffer cannot be read\n");
  Answer(argv[1], "video.txt", report);
  if (video < 0 || strncmp(report, "ok", 2) != 0) return 1;
  while (!g_stop) {
    if (access(argv[2], F_OK) == 0) Serve(video, argv[1], argv[2]);
    usleep(100000);
  }
  close(video);
  return 0;
}
