// The operations of MSelection that ask the workbook: its texts, format and font, whether
// its contents can be edited, and the name of a script layer.
#include <cstring>

#include "base/MMemory.h"
#include "base/MSelection.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "model/MVornModel.h"

namespace {

// Each operation picks its answer by what is selected: a script layer, frames (the first one
// speaks for all), or cells, for which the current cell or the range is used. The workbook
// supplies the data through the model pointer, and a null model gives an empty text or a default.
// The char* results are new buffers for the caller to free, while getLayerName lends out the
// selection's own string.
constexpr int ADDRESS_BUFFER = 100;
constexpr int RANGE_BUFFER = 256;

char* emptyText() { return copyOfString(""); }

// A new text of the current cell's address, its layer always written; *size the buffer's.
char* addressText(MVornModel* model, const MAddress* cell) {
  char* text = static_cast<char*>(MMalloc(ADDRESS_BUFFER));
  text[0] = '\0';
  model->addressToText(cell, text, ADDRESS_BUFFER, -1);
  return text;
}

char* scriptName(MVornModel* model, int word) {
  // Only the low 16 bits are the script index: a word of 0x10003 asks for script 3.
  char* name = model->getScriptName(word & 0xFFFF);
  return name != nullptr ? name : emptyText();
}

}  // namespace

int MSelection::canEditContents(MVornModel* model) const {
  // Tested before the model is looked at, so cells count as editable even with a null model.
  if (isASpreadsheet()) return 1;
  if (isFrameSelected() > 0 && frames != nullptr && frames[0] != nullptr && model != nullptr)
    return model->isTextFrame(frames[0]);
  return 0;
}

char* MSelection::getSelectionContents(MVornModel* model) const {
  if (model == nullptr) return emptyText();
  if (isFrameSelected() > 0 && frames != nullptr && frames[0] != nullptr) {
    char* name = copyOfString(frames[0]);
    char* text = model->isTextFrame(name) ? model->getFrameText(name) : nullptr;
    MFree(name);
    return text != nullptr ? text : emptyText();
  }
  if (isASpreadsheet()) {
    char* text = model->getCellEditText(&current, 0);
    return text != nullptr ? text : emptyText();
  }
  return emptyText();
}

char* MSelection::getSelectionName(MVornModel* model) const {
  if (model == nullptr) return emptyText();
  if (isScriptLayer()) return scriptName(model, layerWord);
  if (isFrameSelected() > 0 && frames != nullptr && frames[0] != nullptr) return copyOfString(frames[0]);
  return addressText(model, &current);
}

char* MSelection::getSelectionRange(MVornModel* model, int& size) {
  // Stays 0 for script names, frame names and empty texts; only address and range texts report a
  // buffer size.
  size = 0;
  if (model == nullptr) return emptyText();
  if (isScriptLayer()) return scriptName(model, layerWord);
  if (isFrameSelected() > 0 && frames != nullptr && frames[0] != nullptr) return copyOfString(frames[0]);
  if (range.isEmpty()) {
    size = ADDRESS_BUFFER;
    return addressText(model, &current);
  }
  int capacity = RANGE_BUFFER;
  char* text = static_cast<char*>(MMalloc(capacity));
  text[0] = '\0';
  MRange copy = range;
  MAddress base(0, 0, 0);
  // Buffer and capacity go by address so the call can replace them; read both only afterwards.
  model->getRangeText(&copy, &base, &text, &capacity);
  copy._free();
  size = capacity;
  return text;
}

const char* MSelection::getLayerName(MVornModel* model) {
  if (isScriptLayer() && name != nullptr && model != nullptr) {
    char* fresh = model->getScriptName(layerWord & 0xFFFF);
    if (fresh != nullptr) {
      // The old name is freed only once a new one is in hand, so pointers from earlier calls die
      // here.
      MFree(name);
      name = fresh;
    }
    return name;
  }
  return "";
}

int MSelection::getSelectionFormat(MVornModel* model, MFormat* format) {
  if (format == nullptr) return 0;
  format->init();
  // With frames selected the format keeps its initial values and the frame count is returned; 0
  // also follows a successful cell query.
  if (isFrameSelected() > 0) return frameCount;
  if (isASpreadsheet() && model != nullptr) model->getCellFormatAndFont(&current, format, nullptr);
  return 0;
}

int MSelection::getSelectionFont(MVornModel* model, MFont* font) {
  if (font == nullptr) return 0;
  font->init();
  font->setName("");
  if (isFrameSelected() > 0) return frameCount;
  if (isASpreadsheet() && model != nullptr) model->getCellFormatAndFont(&current, nullptr, font);
  return 0;
}
