// MSheetView: what is dropped on the grid.  Image files dragged from the screen become
// picture frames; colours and fonts dropped from the palettes change cells, frames, headings
// or the layer.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/MException.h"
#include "base/MFileStream.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "draw/MFormat.h"
#include "draw/MImage.h"
#include "model/MVornModel.h"
#include "pm/drg.h"
#include "views/MSheetView.h"

namespace {

// The longest container or source name read from a dragged item.
constexpr ULONG DRAG_NAME_MAX = 2048;

// The item's file: its container name followed by its source name, joined in one buffer
// big enough for both.
std::string dragFileName(const DRAGITEM& item) {
  // A drag item holds its two names as string handles, so each is read into its own buffer first.
  // part starts as an empty string, so a read that writes nothing adds nothing to the name.
  std::string out;
  for (HSTR h : {item.hstrContainerName, item.hstrSourceName}) {
    char part[DRAG_NAME_MAX];
    part[0] = '\0';
    DrgQueryStrName(h, sizeof part, part);
    out += part;
  }
  return out;
}

}  // namespace

// Works on a copy, so the caller's point stays as it was. The result has its origin at the first
// cell's corner, so a negative coordinate means a heading: with a row heading 40 wide, sheet x 30
// gives -10.
MPoint MSheetView::dropPointInCells(const MPoint* windowPoint) {
  MPoint p = *windowPoint;
  windowToSheetPoint(&p, nullptr);
  p.x -= rowHeadingWidth;
  p.y -= colHeadingHeight;
  return p;
}

// Answers each move of a drag over the grid. It accepts when at least one item is a bitmap and
// leaves it to winDrop to go through the items one by one.
MRESULT MSheetView::winDragOver(HWND, ULONG, MPARAM mp1, MPARAM mp2, int& handled) {
  handled = 1;
  // The pointer comes packed in mp2, x in the low 16 bits and y in the next 16, and in screen
  // coordinates. It has to be mapped to this window before the sheet conversion makes sense.
  const uintptr_t pos = reinterpret_cast<uintptr_t>(mp2);
  POINTL pt{static_cast<LONG>(pos & 0xFFFF), static_cast<LONG>((pos >> 16) & 0xFFFF)};
  WinMapWindowPoints(HWND_DESKTOP, getView(), &pt, 1);
  MPoint wp{static_cast<float>(pt.x), static_cast<float>(pt.y)};
  MPoint p = dropPointInCells(&wp);
  // DOR_NODROP refuses this spot only, so the system keeps asking as the pointer moves on from the
  // headings to the cells.
  if (p.x < 0 || p.y < 0) return MRFROM2SHORT(DOR_NODROP, 0);
  PDRAGINFO info = static_cast<PDRAGINFO>(mp1);
  bool bitmap = false;
  // The drag structure belongs to the source process and has to be accessed before its items are
  // read. Each successful access is paired with one DrgFreeDraginfo.
  if (info != nullptr && DrgAccessDraginfo(info)) {
    ULONG n = DrgQueryDragitemCount(info);
    for (ULONG i = 0; i < n && !bitmap; ++i) {
      PDRAGITEM item = DrgQueryDragitemPtr(info, i);
      if (item != nullptr && DrgVerifyTrueType(item, "Bitmap")) bitmap = true;
    }
    DrgFreeDraginfo(info);
  }
  // DOR_NEVERDROP refuses the whole drag: its items stay the same wherever the pointer goes, so
  // there is no need to ask again until it leaves and returns.
  if (!bitmap) return MRFROM2SHORT(DOR_NEVERDROP, 0);
  // winDrop takes no point from its own message. It places the pictures at the point stored here
  // by the last accepted move.
  lastMousePoint = p;
  return MRFROM2SHORT(DOR_DROP, DO_COPY);
}

// Makes one picture frame for each readable item. A bad item does not stop the others: its error
// is kept and shown once, after the loop.
MRESULT MSheetView::winDrop(HWND, ULONG, MPARAM mp1, MPARAM, int& handled) {
  handled = 1;
  MException e;
  e._init();
  PDRAGINFO info = static_cast<PDRAGINFO>(mp1);
  if (info != nullptr && DrgAccessDraginfo(info)) {
    ULONG n = DrgQueryDragitemCount(info);
    for (ULONG i = 0; i < n; ++i) {
      PDRAGITEM item = DrgQueryDragitemPtr(info, i);
      if (item == nullptr) continue;
      const bool bitmap = DrgVerifyTrueType(item, "Bitmap") != 0;
      const bool metafile = !bitmap && DrgVerifyTrueType(item, "Metafile") != 0;
      if (!bitmap && !metafile) continue;
      const std::string file = dragFileName(*item);
      // The file stream opens regular files only (a FIFO or a device would block the main
      // thread), without waiting; both kinds are checked with it before they are read.
      MFileStream* s = new MFileStream(0, file.c_str());
      // Taken before any reading, so it tells only whether the file could be opened. A bitmap that
      // opens but fails to read still gets an image object, which the isValid test below sorts
      // out.
      const int opened = s->isError() ? 0 : 1;
      MImage* image = nullptr;
      if (!opened) {
        // The first error wins: later failures leave e alone, so the user sees one message for the
        // whole drop.
        if (e.getErrorCode() == 0) e.setError(s->getError() != 0 ? s->getError() : MERR_GENERAL, file.c_str());
      } else if (bitmap) {
        MBitmapImage* b = new MBitmapImage();
        b->readBitmapFile(s, &e);
        if (e.getErrorCode() == 0 && s->isError()) e.setError(s->getError(), file.c_str());
        image = b;
      }
      // The stream is closed before a metafile is loaded, because loadFile opens the file again by
      // its name.
      delete s;
      if (opened && metafile) {
        MMetafileImage* m = new MMetafileImage();
        m->loadFile(file.c_str());
        image = m;
      }
      if (image == nullptr) continue;
      if (image->isValid() && model != nullptr) {
        // From here the image is the model's and is not deleted in this method. The returned frame
        // name is the caller's to free. An image that is not handed over is deleted in the else
        // branch.
        char* name = model->newPictureFrame(&lastMousePoint, &selection.anchor, image, 0, &selection);
        MFree(name);
      } else {
        delete image;
      }
    }
    DrgFreeDraginfo(info);
  }
  if (e.getErrorCode() != 0 && theController != nullptr) theController->showError(&e);
  e._destroy();
  return 0;
}

// Takes a sheet point with the headings still included. With headings 40 wide and 20 high, (10, 5)
// is the corner, (10, 100) and (100, 5) are headings and (100, 100) is a cell.
int MSheetView::dropArea(const MPoint* sheetPoint) {
  if (sheetPoint->x < rowHeadingWidth && sheetPoint->y < colHeadingHeight) return DROP_CORNER;
  if (sheetPoint->x < rowHeadingWidth || sheetPoint->y < colHeadingHeight) return DROP_HEADINGS;
  return DROP_CELLS;
}

// Finds the target in a fixed order: a frame under the point, then the corner, then the headings,
// then the cells. Frames come before cells because they lie over them.
void MSheetView::dropColor(MColor color, int x, int y, bool background) {
  if (model == nullptr) return;
  MPoint wp{static_cast<float>(x), static_cast<float>(y)};
  MPoint sp = wp;
  windowToSheetPoint(&sp, nullptr);
  MPoint c{sp.x - rowHeadingWidth, sp.y - colHeadingHeight};
  const int layer = getCurLayer() & MAddress::LAYER_MASK;
  MException e;
  e._init();
  char* frame = nullptr;
  const int area = dropArea(&sp);
  if (area == DROP_CELLS && model->frameAt(&selection.anchor, &c, &frame) && frame != nullptr) {
    if (background)
      model->setFrameFillColor(color, frame, &selection.anchor, &c, &selection, 0);
    else
      model->setFrameColor(color, frame, &selection.anchor, &c, &selection, 0);
    // frameAt hands back an allocated name, which is freed here once the colour is set.
    MFree(frame);
  } else if (area == DROP_CORNER) {
    // The third argument picks which layer colour changes: 0 for a background and 2 for a text
    // colour dropped on the corner, 1 for a background dropped on the headings.
    model->setLayerColor(layer, color, background ? 0 : 2, 0, &selection, &e);
  } else if (area == DROP_HEADINGS) {
    // A text colour dropped on the headings changes nothing.
    if (background) model->setLayerColor(layer, color, 1, 0, &selection, &e);
  } else {
    MAddress cell = model->addressFromPoint(&selection.anchor, &c, 1);
    MLocalRange target;
    // A drop inside the selection colours the whole selected range; a drop outside it colours just
    // the cell that was hit.
    const bool inRange = selection.range.inRange(&cell) != 0;
    if (inRange)
      target = selection.range;
    else
      target.init(&cell);
    // A statement is recorded only when the drop hits the selection or the current cell. A drop on
    // another cell changes the model without one.
    if (inRange || (cell.getRow() == selection.current.getRow() && cell.getCol() == selection.current.getCol())) {
      char number[16];
      // The colour is written as one decimal number of its low 24 bits, at most 16777215, so eight
      // digits and the terminator fit easily.
      std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(color.rgb & 0xFFFFFF));
      char* templ = theController != nullptr
                        ? theController->getCharRes(background ? STMT_BACKGROUND_COLOR : STMT_TEXT_COLOR)
                        : nullptr;
      if (templ != nullptr) {
        // The template is the format string and takes the number as text. The 64 spare bytes leave
        // room for the digits that replace its placeholder.
        std::string statement(std::strlen(templ) + 64, '\0');
        int n = std::snprintf(statement.data(), statement.size(), templ, number);
        statement.resize(n > 0 ? static_cast<size_t>(n) : 0);
        char comment[64];
        std::snprintf(comment, sizeof comment, " /* Red: %d, Green: %d, Blue: %d */", color.red(), color.green(),
                      color.blue());
        statement += comment;
        MFree(templ);
        theController->recordScript(statement.c_str());
      }
    }
    MFormat f;
    f.init();
    if (background) {
      // The new colour and the cleared LAYER_BACKGROUND bit go together, and setMask limits the
      // change to the background, so the cells' other formats stay.
      f.backColor = color;
      f.attributes &= ~MFormat::LAYER_BACKGROUND;
      f.setMask = MFormat::SET_BACKGROUND;
    } else {
      f.textColor = color;
      f.setMask = MFormat::SET_TEXT_COLOR;
    }
    model->applyFormat(&target, &f, 0, &selection, &e);
  }
  if (e.getErrorCode() != 0 && theController != nullptr) theController->showError(&e);
  e._destroy();
}

void MSheetView::dropBackgroundColor(MColor color, int x, int y) { dropColor(color, x, y, true); }
void MSheetView::dropForegroundColor(MColor color, int x, int y) { dropColor(color, x, y, false); }

// Follows the same order of targets as dropColor, but corner and headings are treated alike: both
// set the layer's font.
void MSheetView::dropFont(MFont* font, int x, int y) {
  if (model == nullptr || font == nullptr) return;
  MPoint sp{static_cast<float>(x), static_cast<float>(y)};
  windowToSheetPoint(&sp, nullptr);
  MPoint c{sp.x - rowHeadingWidth, sp.y - colHeadingHeight};
  const int layer = getCurLayer() & MAddress::LAYER_MASK;
  MException e;
  e._init();
  char* frame = nullptr;
  const int area = dropArea(&sp);
  if (area == DROP_CELLS && model->frameAt(&selection.anchor, &c, &frame) && frame != nullptr) {
    model->setFrameFont(font, frame, &selection.anchor, &c, &selection, 0);
    MFree(frame);
  } else if (area != DROP_CELLS) {
    // The layer's own errors are not shown here.
    model->setLayerFont(layer, font, 0, &selection, &e);
    // The column headings follow the layer's font, with 6 units to spare: size 10 gives a height
    // of 16. The whole view is then repainted, since the cells move with the headings.
    setColumnHeadingHeight(font->size + 6);
    update();
  } else {
    MAddress cell = model->addressFromPoint(&selection.anchor, &c, 1);
    MLocalRange target;
    if (selection.range.inRange(&cell))
      target = selection.range;
    else
      target.init(&cell);
    model->applyFont(&target, font, 0, &selection, &e);
    if (e.getErrorCode() != 0 && theController != nullptr) theController->showError(&e);
  }
  e._destroy();
}
