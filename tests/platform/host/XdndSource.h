// A drag source for XDND tests: a small Xlib client that plays the file manager, owning
// XdndSelection and answering text/uri-list with its list of URIs.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace xtest {

// The drag source: owns XdndSelection and answers text/uri-list with its list.
class Source {
 public:
  Source(const std::string& display, std::string uris) : uris_(std::move(uris)) {
    d_ = XOpenDisplay(display.c_str());
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    for (auto& [name, atom] : atoms_) atom = XInternAtom(d_, name.c_str(), False);
    XSetSelectionOwner(d_, a("XdndSelection"), w_, CurrentTime);
    XFlush(d_);
  }
  ~Source() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }

  void send(Window to, const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = a(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(w_);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d_, to, False, NoEventMask, &e);
    XFlush(d_);
  }

  // Serves selection requests until a client message of the type arrives (10 s unless said);
  // its data, or all -1.
  std::vector<long> await(const char* type, int seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d_)) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == SelectionRequest) serve(ev.xselectionrequest);
        if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.message_type) == a(type))
          return std::vector<long>(ev.xclient.data.l, ev.xclient.data.l + 5);
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return std::vector<long>(5, -1);
  }

  Atom a(const std::string& name) {
    auto it = atoms_.find(name);
    return it != atoms_.end() ? it->second : (atoms_[name] = XInternAtom(d_, name.c_str(), False));
  }

 private:
  void serve(const XSelectionRequestEvent& r) {
    XSelectionEvent s{};
    s.type = SelectionNotify;
    s.requestor = r.requestor;
    s.selection = r.selection;
    s.target = r.target;
    s.time = r.time;
    s.property = None;
    if (r.target == a("text/uri-list")) {
      XChangeProperty(d_, r.requestor, r.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uris_.data()), int(uris_.size()));
      s.property = r.property;
    }
    XSendEvent(d_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&s));
    XFlush(d_);
  }

  Display* d_;
  Window w_;
  std::string uris_;
  std::map<std::string, Atom> atoms_{{"XdndSelection", 0}, {"text/uri-list", 0}};
};

}  // namespace xtest
