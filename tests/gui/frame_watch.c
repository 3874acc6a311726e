/* Records what the screen shows while a window appears, for tests without a window manager
 * (windows open at the top-left corner). Paints the root window a colour no page uses, prints
 * "ready", then every <interval> ms until <duration> ms have passed prints one line
 *   <ms since ready> <RRGGBB at point 1> <RRGGBB at point 2> ...
 * and, when <frames-dir> is not "-", saves the 1024x640 top-left area at every <keep>-th
 * sample as a quarter-size PPM (frame-<ms>.ppm).
 * Usage: frame_watch <duration-ms> <interval-ms> <frames-dir|-> <keep> <x,y>... */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kWidth = 1024, kHeight = 640, kScale = 4 };

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static unsigned long rgb(XImage* img, int x, int y) {
  return XGetPixel(img, x, y) & 0xffffffUL; /* TrueColor 24-bit: 0xRRGGBB */
}

static void save_ppm(const char* dir, long ms, XImage* img) {
  char path[4096];
  snprintf(path, sizeof path, "%s/frame-%05ld.ppm", dir, ms);
  FILE* f = fopen(path, "wb");
  if (!f) {
    return;
  }
  fprintf(f, "P6\n%d %d\n255\n", kWidth / kScale, kHeight / kScale);
  for (int y = 0; y < kHeight; y += kScale) {
    for (int x = 0; x < kWidth; x += kScale) {
      const unsigned long p = rgb(img, x, y);
      const unsigned char px[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8),
                                   (unsigned char)p};
      fwrite(px, 1, 3, f);
    }
  }
  fclose(f);
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: frame_watch <duration-ms> <interval-ms> <frames-dir|-> <keep> <x,y>...\n");
    return 2;
  }
  const double duration = atof(argv[1]);
  const double interval = atof(argv[2]);
  const char* dir = argv[3];
  const long keep = atol(argv[4]) > 0 ? atol(argv[4]) : 1;
  const int npoints = argc - 5;
  int* xs = calloc((size_t)npoints, sizeof *xs);
  int* ys = calloc((size_t)npoints, sizeof *ys);
  for (int i = 0; i < npoints; ++i) {
    if (sscanf(argv[5 + i], "%d,%d", &xs[i], &ys[i]) != 2 || xs[i] < 0 || ys[i] < 0 ||
        xs[i] >= kWidth || ys[i] >= kHeight) {
      fprintf(stderr, "frame_watch: bad point %s\n", argv[5 + i]);
      return 2;
    }
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "frame_watch: cannot open display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  /* Magenta: whatever shows anything else has been painted by the program. */
  XSetWindowBackground(d, root, 0xff00ffUL);
  XClearWindow(d, root);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  const double start = now_ms();
  long n = 0;
  for (double next = start; now_ms() - start < duration; next += interval, ++n) {
    const double wait = next - now_ms();
    if (wait > 0) {
      struct timespec ts = {(time_t)(wait / 1000), (long)((wait - (long)(wait / 1000) * 1000) * 1e6)};
      nanosleep(&ts, NULL);
    }
    const long ms = (long)(now_ms() - start);
    /* The points alone are cheap to read, so the colours keep the pace even when whole
       frames (read only every <keep>-th time) cannot. */
    printf("%ld", ms);
    for (int i = 0; i < npoints; ++i) {
      XImage* px = XGetImage(d, root, xs[i], ys[i], 1, 1, AllPlanes, ZPixmap);
      printf(" %06lx", px ? rgb(px, 0, 0) : 0UL);
      if (px) {
        XDestroyImage(px);
      }
    }
    printf("\n");
    fflush(stdout);
    if (dir[0] != '-' && n % keep == 0) {
      XImage* img = XGetImage(d, root, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
      if (img) {
        save_ppm(dir, ms, img);
        XDestroyImage(img);
      }
    }
  }
  XCloseDisplay(d);
  return 0;
}
