/*
 * Stores private copies of the texts and flags each property set, so that a receiver can tell a
 * stored null from a property that was not given.
 */
#include "draw/MGraphSettings.h"

#include "base/MMemory.h"

MGraphSettings::MGraphSettings() { rect.set(0, 0, 0, 0); }

MGraphSettings::~MGraphSettings() {
  if (name) MFree(name);
  if (script) MFree(script);
}

void MGraphSettings::copyFrom(const MGraphSettings* o) {
  // Copying a set onto itself would free its texts before they were copied.
  if (o == nullptr || o == this) return;
  kind = o->kind;
  anchor = o->anchor;
  rect = o->rect;
  order = o->order;
  setName(o->name);
  setScript(o->script);
  lineWidth = o->lineWidth;
  orientation = o->orientation;
  // Must come last: setName and setScript have just switched on flags that the other set may lack.
  flags = o->flags;
}

void MGraphSettings::setAnchor(const MAddress* a) {
  if (a) anchor = *a;
  flags |= HAS_ANCHOR;
}

void MGraphSettings::setRect(const MRect* r) {
  if (r) rect = *r;
  flags |= HAS_RECT;
}

void MGraphSettings::setName(const char* n) {
  if (name) MFree(name);
  name = n ? copyOfString(n) : nullptr;
  flags |= HAS_NAME;
}

void MGraphSettings::setScript(const char* s) {
  if (script) MFree(script);
  script = s ? copyOfString(s) : nullptr;
  flags |= HAS_SCRIPT;
}
