// The argument records of the model requests, one subclass of MRequestArgs (base/
// MRequestArgs.h) for each shape of arguments.  The message that carries a record owns it
// and deletes it through the base's virtual destructor after the request ran.
//
// Every subclass owns copies of its records and texts (addresses, ranges, selections,
// formats, fonts, strings) and frees them when destroyed; pointers marked "not owned" stay
// the poster's, which is why the posters that hand such pointers always wait.
//
// Three members copy objects whose classes belong to subsystems that are not part of the
// core library yet (the page setup MPrintHead, the frame settings MGraphSettings and the
// typed cell value MValue).  Until those classes exist, their records hold a pointer that
// the poster keeps alive (the requests that carry them all wait); when the classes land,
// the members become owned copies.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MRange.h"
#include "base/MRect.h"
#include "base/MRequestArgs.h"
#include "base/MSelection.h"
#include "base/MString.h"
#include "draw/MColor.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"

class MStream;
class MDraw;
class MClipStream;
class MImage;
class MFrame;
class MPrintHead;
class MGraphSettings;
class MValue;

// A new MMalloc copy of text (null for null).
char* MRequestCopyText(const char* text);

class MAddressArgs : public MRequestArgs {
 public:
  MAddressArgs() { address.makeEmpty(); }
  explicit MAddressArgs(const MAddress* a) { if (a != nullptr) address = *a; else address.makeEmpty(); }
  MAddress address;
};

// The recalculation that the model posts itself after a change (automatic recalculation).
class MAutoRecalcArgs : public MAddressArgs {
 public:
  using MAddressArgs::MAddressArgs;
};

class MRangeArgs : public MRequestArgs {
 public:
  MRangeArgs() = default;
  explicit MRangeArgs(const MRange* r, int32_t first = 0);
  ~MRangeArgs() override { range._free(); }
  MRange* getRange() override { return &range; }
  void setRange(const MRange* r) override;
  MRange range;
  MAddress address;
  int32_t hasRange = 0;
};

class MSelectionArgs : public MRequestArgs {
 public:
  MSelectionArgs() = default;
  explicit MSelectionArgs(const MSelection* s, int32_t first = 0) : MRequestArgs(first) {
    if (s != nullptr) selection.init(s, 1);
  }
  ~MSelectionArgs() override { selection.free(); }
  MSelection selection;
};

class MTextArgs : public MRequestArgs {
 public:
  MTextArgs() = default;
  explicit MTextArgs(const char* t, const char* second = nullptr, int32_t first = 0);
  ~MTextArgs() override;
  void setText(const char* t);
  void setSecondText(const char* t);
  const char* getText() const { return text.getText(); }
  const char* getSecondText() const { return secondText.getText(); }
  MString text;
  MString secondText;
};

class MValueArgs : public MRequestArgs {
 public:
  MValueArgs() = default;
  explicit MValueArgs(void* v, int32_t first = 0, int32_t second = 0) : MRequestArgs(first, second), value(v) {}
  void* value = nullptr;  // not owned
};

class MPairArgs : public MRequestArgs {
 public:
  MPairArgs() { colour.init(0); }
  MPairArgs(MColor c, int32_t first, int32_t second) : MRequestArgs(first, second), colour(c) {}
  MColor colour;
};

class MFrameColorArgs : public MPairArgs {
 public:
  MFrameColorArgs() { point.x = point.y = 0; }
  MFrameColorArgs(MColor c, const MPoint* p, const MAddress* origin, const char* name);
  ~MFrameColorArgs() override;
  MPoint point;
  MAddress origin;
  char* frameName = nullptr;  // owned
};

class MFrameFontArgs : public MFrameColorArgs {
 public:
  MFrameFontArgs() { font.init(); }
  MFrameFontArgs(const MFont* f, const MPoint* p, const MAddress* origin, const char* name);
  MFont font;
};

class MPrintHeadArgs : public MRequestArgs {
 public:
  MPrintHeadArgs() { rect.set(0, 0, 0, 0); }
  MPrintHead* printHead = nullptr;  // not owned yet (see the top of this file)
  MDraw* target = nullptr;          // not owned
  MRect rect;
};

class MCurrencyArgs : public MRequestArgs {
 public:
  enum { TEXT_COUNT = 16 };
  MCurrencyArgs();
  // Copies the 16 texts (null entries stay null).
  explicit MCurrencyArgs(const char* const* texts);
  ~MCurrencyArgs() override;
  char** texts;  // owned array of 16 owned texts
};

class MFrameCopyArgs : public MTextArgs {
 public:
  MFrameCopyArgs() { rect.set(0, 0, 0, 0); }
  MRect rect;
};

class MTextRangeArgs : public MTextArgs {
 public:
  MTextRangeArgs() = default;
  ~MTextRangeArgs() override;
  MRange* getRange() override { return &range; }
  void setThirdText(const char* t);
  void setFourthText(const char* t);
  MAddress address;
  MRange range;
  MString thirdText;
  MString fourthText;
};

class MFrameSettingsArgs : public MTextArgs {
 public:
  MGraphSettings* settings = nullptr;  // not owned yet (see the top of this file)
};

class MNewFrameArgs : public MRangeArgs {
 public:
  MNewFrameArgs() { rect.set(0, 0, 0, 0); }
  MAddress anchor;
  MRect rect;
};

class MLabelArgs : public MRangeArgs {
 public:
  MLabelArgs() = default;
  MLabelArgs(const MRange* r, const char* name) : MRangeArgs(r), name(MRequestCopyText(name)) {}
  ~MLabelArgs() override;
  char* name = nullptr;  // owned
};

class MSortArgs : public MRangeArgs {
 public:
  MSortArgs() = default;
  // Copies count keys and directions.
  MSortArgs(const MRange* r, int32_t header, int32_t byColumns, int32_t count, const int32_t* keys,
            const int32_t* directions);
  ~MSortArgs() override;
  int32_t keyCount = 0;
  int32_t* keys = nullptr;        // owned
  int32_t* directions = nullptr;  // owned
};

class MFormatArgs : public MRangeArgs {
 public:
  MFormatArgs() { format.init(); }
  MFormatArgs(const MRange* r, const MFormat* f) : MRangeArgs(r) { format.init(f); }
  MFormat format;
};

class MTypedValueArgs : public MAddressArgs {
 public:
  MValue* value = nullptr;  // not owned yet (see the top of this file)
};

class MMoveArgs : public MAddressArgs {
 public:
  MMoveArgs() = default;
  MMoveArgs(const MAddress* a, const MRange* r) : MAddressArgs(a) { if (r != nullptr) range = *r; }
  ~MMoveArgs() override { range._free(); }
  MRange* getRange() override { return &range; }
  void setRange(const MRange* r) override;
  MRange range;
};

class MStreamArgs : public MAddressArgs {
 public:
  MStreamArgs() = default;
  ~MStreamArgs() override;
  MRange* getRange() override { return &range; }
  void setFirstText(const char* t);
  void setSecondText(const char* t);
  MStream* stream = nullptr;  // not owned
  MRange range;
  int32_t hasRange = 0;
  char* firstText = nullptr;   // owned
  char* secondText = nullptr;  // owned
};

class MClipArgs : public MSelectionArgs {
 public:
  MClipArgs() = default;
  MClipArgs(const MSelection* s, int32_t mode, MClipStream* clip) : MSelectionArgs(s, mode), clip(clip) {}
  MClipStream* clip = nullptr;  // not owned
};

class MTripleArgs : public MRequestArgs {
 public:
  MTripleArgs() = default;
  MTripleArgs(int32_t a, int32_t b, int32_t c) : a(a), b(b), c(c) {}
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
};

class MFontArgs : public MRequestArgs {
 public:
  MFontArgs() { font.init(); }
  explicit MFontArgs(const MFont* f, int32_t first = 0) : MRequestArgs(first) { font.init(f); }
  MFont font;
};

class MFontRangeArgs : public MFontArgs {
 public:
  MFontRangeArgs() = default;
  MFontRangeArgs(const MFont* f, const MRange* r) : MFontArgs(f) { if (r != nullptr) range = *r; }
  ~MFontRangeArgs() override { range._free(); }
  MRange* getRange() override { return &range; }
  MRange range;
};

class MPictureFrameArgs : public MRequestArgs {
 public:
  MPictureFrameArgs() { position.x = position.y = 0; }
  MPoint position;
  MAddress anchor;
  MImage* image = nullptr;  // not owned
};

class MAddFrameArgs : public MRequestArgs {
 public:
  MAddFrameArgs() { point.x = point.y = 0; }
  MPoint point;
  MAddress anchor;
  MFrame* frame = nullptr;  // handed over to the model by the request
};
