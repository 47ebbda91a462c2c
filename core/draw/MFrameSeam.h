// The least of the floating-frame base class that the picture frame needs: the frame record
// (kind, anchor, rectangle, order, name, script), the operations the picture frame overrides
// or calls, and a factory that knows the picture frame.
//
// This is a seam: the frames subsystem owns MFrame with its chart, shape and text-box kinds,
// the rest of its virtual operations (intersects, containsPoint, getCoordinatesFrom,
// setRange/getRange, getSettings/setSettings, toFramePoint) and the full factory.  It will
// replace this header (keeping the record and the operations below), and then MLayer takes
// the place of MFrameGeometry in the signatures.
#pragma once

#include "base/MAddress.h"
#include "base/MObject.h"
#include "base/MRect.h"
#include "draw/MColor.h"

class MChange;
class MDraw;
class MFont;
class MImage;
class MModel;
class MStream;

// What a frame needs of the layer it lies on: where a column and a row start (layer
// coordinates) and whether they are hidden.  The model's layer provides it.
class MFrameGeometry {
 public:
  virtual ~MFrameGeometry();
  virtual float getColStart(int col) = 0;
  virtual float getRowStart(int row) = 0;
  virtual int isColHidden(int col) = 0;
  virtual int isRowHidden(int row) = 0;
};

class MFrame : public MObject {
 public:
  enum { KIND_PICTURE = 100 };

  // An empty frame: no anchor address, rectangle 0, order 0, no name or script.
  explicit MFrame(MModel* model);
  // Reads anchor, rectangle, order, name and script (the kind was read by the factory).
  MFrame(MModel* model, MStream* s);
  ~MFrame() override;
  MFrame(const MFrame&) = delete;
  MFrame& operator=(const MFrame&) = delete;

  // A new frame of the kind with default properties; null for a kind not known here.
  static MFrame* init(MModel* model, int kind);
  // Reads a u32 kind and the frame of that kind; null for a kind not known here.
  static MFrame* init(MModel* model, MStream* s);

  // Writes the kind, the anchor, the rectangle, the order, the name and the script.
  virtual void write(MStream* s);
  virtual int getLayer();
  virtual int getOrder();
  virtual void setOrder(int order);
  virtual int idleUpdate(int pass, MChange* change);
  virtual int draw(MDraw* draw, int colStart, int rowStart, MFrameGeometry* layer, int flag,
                   int word1, int word2, int noDraw, int unused, int selected);
  // Eight filled 6 x 6 squares in 0x555555 at the corners and edge middles, frame-local.
  virtual void drawHandles(MDraw* draw);
  // The rectangle in layer coordinates, all four -1 when the anchor's row or column is
  // hidden; without a layer the anchor cell is taken to start at the layer's origin.
  virtual void getRealCoordinates(MRect* out, MFrameGeometry* layer);
  virtual void setName(const char* name);
  virtual const char* getName();
  virtual void setRect(const MRect* r);
  virtual MRect* getRect();
  virtual void setAnchor(const MAddress* a);
  virtual const MAddress* getAnchor();
  virtual void setImage(MImage* image);
  virtual MImage* lockImage();
  virtual void unlockImage();
  virtual int hasImage();
  virtual void setScript(const char* script);
  virtual const char* getScript();
  virtual void noteChange(MChange* change);
  virtual int is3D();
  virtual int isOpaque();
  virtual int canSetFont();
  virtual int canSetColor();
  virtual int hasText();
  virtual char* getText();
  virtual void setText(const char* text);
  virtual void setColorAt(const MPoint* p, MColor c);
  virtual void setFillColorAt(const MPoint* p, MColor c);
  virtual void setFontAt(const MFont* f, const MPoint* p);
  virtual MModel* getModel();
  virtual int getSubclassNumber() = 0;

 protected:
  MModel* model;
  MAddress anchor;
  MRect rect;
  uint32_t order = 0;
  char* name = nullptr;
  char* script = nullptr;
};
