// MFrame: the base of every floating frame (charts, pictures, shapes, text boxes): the frame
// record (kind, anchor, rectangle, order, name, script), its placement on the sheet relative
// to the anchor cell, hit tests, handles and the property exchange with MGraphSettings.
//
// This is the seam through which the model reaches frames: the model calls only these
// virtual operations.  The picture frame (kind 100) lives beside it; the other kinds (charts
// 0-14, shapes 200-203) belong to the frames layer above the model, which registers them
// with setFrameKinds so that both factories make them.  A frame sees the layer it lies on
// through MFrameGeometry, which the model's layer provides.
#pragma once

#include "base/MAddress.h"
#include "base/MObject.h"
#include "base/MRect.h"
#include "draw/MColor.h"

class MChange;
class MDraw;
class MFont;
class MFrame;
class MGraphSettings;
class MImage;
class MModel;
class MRange;
class MStream;

// The frame kinds made above this layer: make builds a new frame of a kind, read builds one
// from the rest of a frame record whose kind was read; each gives null for a kind it does not
// know.
struct MFrameKinds {
  MFrame* (*make)(MModel* model, int kind);
  MFrame* (*read)(MModel* model, MStream* s, int kind);
};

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

  // An empty frame: no anchor address, rectangle 0, order 0, the name "Dogs", no script.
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
  // Installs the table of the kinds made above this layer (null: the picture frame only);
  // returns the table it replaces.
  static const MFrameKinds* setFrameKinds(const MFrameKinds* kinds);

  // Writes the kind, the anchor, the rectangle, the order, the name and the script.
  virtual void write(MStream* s);
  virtual int getLayer();
  // Whether the frame lies on the layer, is shown (anchor row and column not hidden) and its
  // sheet rectangle meets r; an empty rectangle meets nothing.
  virtual int intersects(int layer, const MRect* r, MFrameGeometry* geometry);
  // Whether the frame lies on the layer, is shown and p (layer coordinates) lies inside or on
  // the edge of its sheet rectangle.
  virtual int containsPoint(int layer, const MPoint* p, MFrameGeometry* geometry);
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
  // The rectangle relative to the top-left corner of the origin cell, all four -1 when the
  // anchor's row or column is hidden.
  virtual void getCoordinatesFrom(MRect* out, MFrameGeometry* layer, const MAddress* origin);
  virtual void setName(const char* name);
  virtual const char* getName();
  virtual void setRect(const MRect* r);
  virtual MRect* getRect();
  virtual void setAnchor(const MAddress* a);
  virtual const MAddress* getAnchor();
  // The data range of a chart; the base keeps none.
  virtual void setRange(const MRange* range);
  virtual const MRange* getRange();
  virtual void setImage(MImage* image);
  virtual MImage* lockImage();
  virtual void unlockImage();
  virtual int hasImage();
  virtual void setScript(const char* script);
  virtual const char* getScript();
  virtual void noteChange(MChange* change);
  // Stores kind, anchor, rectangle, order, name and script into the set (flags set).
  virtual void getSettings(MGraphSettings* settings);
  // Takes each of anchor, rectangle, order, name and script whose flag is set.
  virtual void setSettings(const MGraphSettings* settings);
  virtual int is3D();
  virtual int isOpaque();
  virtual int canSetFont();
  virtual int canSetColor();
  virtual int hasText();
  virtual char* getText();
  virtual void setText(const char* text);
  // A point relative to the origin cell (sheet units, y down) in frame coordinates: origin
  // at the frame's bottom-left corner, y up.  Without a layer both cells start at 0.
  virtual void toFramePoint(MPoint* out, const MPoint* p, const MAddress* origin, MFrameGeometry* layer);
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
