// Choosing and opening the host, and what every host shares.

#include "../win/WinInternal.h"
#include "pm/dos.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn::host {

// Creates the images that windows draw into and opens the one host of the process. openHostOnce
// picks the host from the environment, stores it with its name in the shared state under the
// state's lock, and routes beeps to it. ringHostBell and vornHostName later read that state under
// the same lock.
cairo_surface_t* resizeImage(cairo_surface_t* old, LONG cx, LONG cy) {
  cairo_surface_t* img =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max<LONG>(cx, 1), std::max<LONG>(cy, 1));
  cairo_t* cr = cairo_create(img);
  // White goes down first, so the area a larger image gains is white; the old pixels then land at
  // the top left, cropped if the image shrank.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (old) {
    cairo_surface_flush(old);
    cairo_set_source_surface(cr, old, 0, 0);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  return img;
}

}  // namespace vorn::host

namespace vorn::wm {

namespace {
// DosBeep's tone on the open host (read under the lock, as WinAlarm does).
void ringHostBell(ULONG frequency, ULONG duration) {
  // The pointer is copied out so that beep runs after the lock is released and cannot hold up
  // other users of the state.
  host::Host* h;
  {
    std::lock_guard<std::mutex> lk(st().mu);
    h = st().host;
  }
  if (h) h->beep(frequency, duration);
}
}  // namespace

// Opens the host on the first call; later calls report whether that worked.
bool openHostOnce() {
  State& s = st();
  static std::once_flag once;
  static bool ok = false;
  // A failed attempt is final: later calls return false without trying again. Threads that arrive
  // during the first call wait for it to finish.
  std::call_once(once, [&] {
    const char* want = getenv("VORN_HOST");
    const char* display = getenv("DISPLAY");
    std::string choice;
    // VORN_HOST wins over DISPLAY, and an empty value counts as unset: with VORN_HOST=headless and
    // DISPLAY=:0 the choice is headless.
    if (want && *want)
      choice = want;
    else if (display && *display)
      choice = "x11";
    host::Host* h = nullptr;
    if (choice == "headless") {
      h = host::createHeadlessHost();
    } else if (choice == "x11") {
      std::string err;
      h = host::createX11Host(&err);
      if (!h) fprintf(stderr, "vorn: cannot open the X11 display: %s\n", err.c_str());
    } else if (choice.empty()) {
      fprintf(stderr,
              "vorn: no display: DISPLAY is not set and VORN_HOST does not ask for the headless "
              "host (VORN_HOST=headless)\n");
    } else {
      fprintf(stderr, "vorn: unknown host '%s' in VORN_HOST (use headless or x11)\n",
              choice.c_str());
    }
    if (h) {
      std::lock_guard<std::mutex> lk(s.mu);
      s.host = h;
      s.hostName = h->name();
      ok = true;
      // Set only once s.host is filled in, so a beep finds a host to ring.
      VornSetBeepSink(ringHostBell);
    }
  });
  return ok;
}

}  // namespace vorn::wm

const char* vornHostName() {
  std::lock_guard<std::mutex> lk(vorn::wm::st().mu);
  return vorn::wm::st().hostName.c_str();
}
