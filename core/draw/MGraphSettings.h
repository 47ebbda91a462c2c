// MGraphSettings: the property set of a frame, through which a frame's properties travel
// (changing a frame's kind, the frame-settings request).  Each property has a has-flag; a
// setter stores the value and sets its flag, and MFrame::setSettings takes only the
// properties whose flag is set.  This holds what every frame has (kind, anchor, rectangle,
// order, name, script) and the line width and orientation-or-arrows word of the frame
// commands; the chart kinds extend it with their own properties.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MObject.h"
#include "base/MRect.h"

class MGraphSettings : public MObject {
 public:
  enum : uint32_t {
    HAS_KIND = 0x1,
    HAS_ANCHOR = 0x2,
    HAS_RECT = 0x4,
    HAS_ORDER = 0x8,
    HAS_NAME = 0x10,
    HAS_SCRIPT = 0x20,
    HAS_LINE_WIDTH = 0x40,
    HAS_ORIENTATION = 0x80
  };

  // An empty set: every has-flag clear.
  MGraphSettings();
  ~MGraphSettings() override;
  MGraphSettings(const MGraphSettings&) = delete;
  MGraphSettings& operator=(const MGraphSettings&) = delete;

  // Makes this set a whole copy of the other (texts copied).
  void copyFrom(const MGraphSettings* other);
  void clearFlags() { flags = 0; }
  int has(uint32_t flag) const { return (flags & flag) != 0 ? 1 : 0; }
  uint32_t getFlags() const { return flags; }

  void setKind(int k) { kind = k; flags |= HAS_KIND; }
  int getKind() const { return kind; }
  void setAnchor(const MAddress* a);
  const MAddress* getAnchor() const { return &anchor; }
  void setRect(const MRect* r);
  const MRect* getRect() const { return &rect; }
  void setOrder(int o) { order = o; flags |= HAS_ORDER; }
  int getOrder() const { return order; }
  // Texts are copied; a null script clears the frame's script when applied.
  void setName(const char* n);
  const char* getName() const { return name; }
  void setScript(const char* s);
  const char* getScript() const { return script; }
  void setLineWidth(int w) { lineWidth = w; flags |= HAS_LINE_WIDTH; }
  int getLineWidth() const { return lineWidth; }
  void setOrientationOrArrows(int v) { orientation = v; flags |= HAS_ORIENTATION; }
  int getOrientationOrArrows() const { return orientation; }

 private:
  uint32_t flags = 0;
  int kind = 0;
  MAddress anchor;
  MRect rect{};
  int order = 0;
  char* name = nullptr;
  char* script = nullptr;
  int lineWidth = 0;
  int orientation = 0;
};
