// A frame kind of the tests (a test double standing where the chart, shape and text-box kinds
// of the frames layer will be): it fills its rectangle in one colour, may be opaque, holds a
// text, a font and a fill colour, and logs each draw call.  Registered through the frame
// factory hook as kinds 900 (plain), 901 (opaque) and 902 (text box), with its own record
// fields (colour, fill, font size, text) behind the frame record.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MStream.h"
#include "draw/MDraw.h"
#include "draw/MFont.h"
#include "draw/MFrameSeam.h"
#include "draw/MGraphSettings.h"

namespace frametest {

struct DrawCall {
  std::string name;
  int colStart, rowStart, flag, noDraw, selected;
};

inline std::vector<DrawCall>& drawLog() {
  static std::vector<DrawCall> log;
  return log;
}
inline std::mutex& drawLogLock() {
  static std::mutex m;
  return m;
}

class FakeFrame : public MFrame {
 public:
  enum { PLAIN = 900, OPAQUE = 901, TEXT = 902 };
  FakeFrame(MModel* m, int k) : MFrame(m), kind(k) {}
  FakeFrame(MModel* m, MStream* s, int k) : MFrame(m, s), kind(k) {
    color = s->readLong();
    fill = s->readLong();
    fontSize = static_cast<int>(s->readLong());
    char* t = static_cast<char*>(s->readPtr());
    text = t != nullptr ? t : "";
    if (t != nullptr) MFree(t);
  }
  void write(MStream* s) override {
    MFrame::write(s);
    s->writeLong(color);
    s->writeLong(fill);
    s->writeLong(static_cast<uint32_t>(fontSize));
    s->writeString(text.c_str());
  }
  int draw(MDraw* d, int colStart, int rowStart, MFrameGeometry* layer, int flag, int, int, int noDraw, int,
           int selected) override {
    {
      std::lock_guard<std::mutex> g(drawLogLock());
      drawLog().push_back({getName() ? getName() : "", colStart, rowStart, flag, noDraw, selected});
    }
    if (noDraw) return 1;
    MRect r;
    getRealCoordinates(&r, layer);
    if (r.isEmpty()) return 1;
    d->setColor(static_cast<int>(color));
    d->rectFill(r.x - colStart, r.y - rowStart, r.width, r.height);
    return 1;
  }
  int isOpaque() override { return kind == OPAQUE ? 1 : 0; }
  // Counts the changes it is told of; refreshes once (adding its anchor cell) when asked to.
  void noteChange(MChange*) override { ++notes; }
  int idleUpdate(int pass, MChange* change) override {
    ++idlePasses;
    if (pass != 1 || refreshPending.exchange(0) == 0) return 0;
    change->add(getAnchor());
    return 1;
  }
  int canSetFont() override { return kind == TEXT ? 1 : 0; }
  int canSetColor() override { return 1; }
  int hasText() override { return kind == TEXT ? 1 : 0; }
  char* getText() override { return kind == TEXT ? copyOfString(text.c_str()) : nullptr; }
  void setText(const char* t) override {
    if (kind == TEXT) text = t != nullptr ? t : "";
  }
  void setColorAt(const MPoint* p, MColor c) override {
    color = c.rgb;
    if (p) lastPoint = *p;
  }
  void setFillColorAt(const MPoint* p, MColor c) override {
    fill = c.rgb;
    if (p) lastPoint = *p;
  }
  void setFontAt(const MFont* f, const MPoint* p) override {
    if (f) fontSize = f->size;
    if (p) lastPoint = *p;
  }
  void getSettings(MGraphSettings* s) override {
    MFrame::getSettings(s);
    s->setLineWidth(static_cast<int>(color));
  }
  void setSettings(const MGraphSettings* s) override {
    MFrame::setSettings(s);
    if (s->has(MGraphSettings::HAS_LINE_WIDTH)) color = static_cast<uint32_t>(s->getLineWidth());
  }
  int getSubclassNumber() override { return kind; }

  int kind;
  uint32_t color = 0x00FF00;
  uint32_t fill = 0;
  int fontSize = 0;
  std::string text;
  MPoint lastPoint{-1, -1};
  std::atomic<int> notes{0};
  std::atomic<int> idlePasses{0};
  std::atomic<int> refreshPending{0};
};

inline MFrame* makeFake(MModel* m, int kind) {
  return kind >= FakeFrame::PLAIN && kind <= FakeFrame::TEXT ? new FakeFrame(m, kind) : nullptr;
}
inline MFrame* readFake(MModel* m, MStream* s, int kind) {
  return kind >= FakeFrame::PLAIN && kind <= FakeFrame::TEXT ? new FakeFrame(m, s, kind) : nullptr;
}

// Registers the kinds for the life of the object.
struct FakeKinds {
  FakeKinds() { previous = MFrame::setFrameKinds(&table); }
  ~FakeKinds() { MFrame::setFrameKinds(previous); }
  FakeKinds(const FakeKinds&) = delete;
  FakeKinds& operator=(const FakeKinds&) = delete;
  MFrameKinds table{makeFake, readFake};
  const MFrameKinds* previous = nullptr;
};

}  // namespace frametest
