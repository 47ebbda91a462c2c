// The picture frame (frame kind 100): an image floating over a sheet, saved with the
// workbook as the frame record followed by the image's stream form.
#pragma once

#include "draw/MFrameSeam.h"

class MImageFrame : public MFrame {
 public:
  // An empty picture frame (no image).
  explicit MImageFrame(MModel* model);
  // Reads the frame record, then the image.
  MImageFrame(MModel* model, MStream* s);
  ~MImageFrame() override;

  void write(MStream* s) override;
  int getLayer() override;
  int getOrder() override;
  void setOrder(int order) override;
  int idleUpdate(int pass, MChange* change) override;
  // Draws the image at its natural size from the frame's lower-left corner, clipped to the
  // frame, and the handles when selected.  Returns 1.
  int draw(MDraw* draw, int colStart, int rowStart, MFrameGeometry* layer, int flag, int word1,
           int word2, int noDraw, int unused, int selected) override;
  // The frame takes the image as its own.
  void setImage(MImage* image) override;
  MImage* lockImage() override;
  void unlockImage() override;
  int hasImage() override;
  void noteChange(MChange* change) override;
  int is3D() override;
  int isOpaque() override;
  int canSetFont() override;
  int canSetColor() override;
  int hasText() override;
  char* getText() override;
  void setText(const char* text) override;
  void setColorAt(const MPoint* p, MColor c) override;
  void setFillColorAt(const MPoint* p, MColor c) override;
  void setFontAt(const MFont* f, const MPoint* p) override;
  MModel* getModel() override;
  int getSubclassNumber() override;

 private:
  MImage* image = nullptr;
};
