// Where the frames' corners fall among the cells: the column and row starts and hidden flags
// of one layer, as the frames see them (MFrameGeometry).  A null layer answers 0 everywhere.
#pragma once

#include "draw/MFrameSeam.h"
#include "model/MLayer.h"

class LayerGeometry : public MFrameGeometry {
 public:
  explicit LayerGeometry(const MLayer* l) : layer(l) {}
  float getColStart(int col) override { return layer ? static_cast<float>(layer->getColStart(0, col)) : 0.0f; }
  float getRowStart(int row) override { return layer ? static_cast<float>(layer->getRowStart(0, row)) : 0.0f; }
  int isColHidden(int col) override { return layer ? layer->isColHidden(col) : 0; }
  int isRowHidden(int row) override { return layer ? layer->isRowHidden(row) : 0; }

 private:
  const MLayer* layer;
};
