// Default workers of the subsystems that are not built yet.  Each answers with the error
// "<worker> is not available yet" in the poster's error holder (or on stderr when the poster
// gave none) and changes nothing.  The code that builds a worker defines MModel::<worker> in
// its own file and removes the default from here.
#include <cstdio>

#include "base/MException.h"
#include "draw/MFrameSeam.h"
#include "model/MModel.h"

#define NOT_BUILT(name) notBuilt(#name, error)
#define NOT_BUILT_QUIET(name) notBuilt(#name, nullptr)

const char* MModel::newFrame(const MRect*, const MAddress*, const MRange*, int, int, MChange*, MJournal*) {
  NOT_BUILT_QUIET(newFrame);
  return nullptr;
}
void MModel::setFrameColor(MColor, const char*, const MAddress*, const MPoint*, int, MChange*, MJournal*) {
  NOT_BUILT_QUIET(setFrameColor);
}
void MModel::setFrameFont(const MFont*, const char*, const MAddress*, const MPoint*, int, MChange*, MJournal*) {
  NOT_BUILT_QUIET(setFrameFont);
}
void MModel::setFrameFillColor(MColor, const char*, const MAddress*, const MPoint*, int, MChange*, MJournal*) {
  NOT_BUILT_QUIET(setFrameFillColor);
}
const char* MModel::newPictureFrame(const MPoint*, const MAddress*, MImage*, int, MChange*, MJournal*) {
  NOT_BUILT_QUIET(newPictureFrame);
  return nullptr;
}
void MModel::printPages(MDraw*, const MRect*, const MPrintHead*, int, int, MException* error, int, int, int, int) {
  NOT_BUILT(printPages);
}
void MModel::setFrameSettings(const char*, const MGraphSettings*, int, MChange*, MJournal*) {
  NOT_BUILT_QUIET(setFrameSettings);
}
void MModel::changeFrameKind(const char*, int, int, MChange*, MJournal*) { NOT_BUILT_QUIET(changeFrameKind); }
void MModel::frameToFront(const char*, int, int, MChange*, MJournal*) { NOT_BUILT_QUIET(frameToFront); }
const char* MModel::addFrame(const MPoint*, const MAddress*, MFrame* frame, int, MChange*, MJournal*) {
  // The frame was handed over and nothing else will ever free it: refused loudly, and freed.
  delete frame;
  NOT_BUILT_QUIET(addFrame);
  return nullptr;
}
void MModel::duplicateFrame(const char*, const MPoint*, const char*, int, const MSelection*, MChange*, MJournal*) {
  NOT_BUILT_QUIET(duplicateFrame);
}
void MModel::setFrameText(const char*, const char*, int, const MSelection*, MChange*, MJournal*) {
  NOT_BUILT_QUIET(setFrameText);
}
