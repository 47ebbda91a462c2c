// Frames in the own workbook format: the workbook's frames are written as records 9 (22 for a
// frame with text) and read back into the frame list; a frame of a kind this program does not
// make is kept as read and written back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../model/FrameTestSupport.h"
#include "FileTestSupport.h"
#include "base/MMemoryStream.h"
#include "draw/MImage.h"
#include "files/MNativeFile.h"

using namespace filetest;
using frametest::FakeFrame;
namespace nf = nativeFile;

namespace {

std::string frameRecords(MModel* m) {
  MReadLocked held(m->lock);
  MMemoryStream s;
  for (int i = 0; i < m->frameCount; ++i) m->frames[i]->write(&s);
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

std::vector<int> frameTags(const std::string& file) {
  std::vector<int> tags;
  for (const auto& r : records(file))
    if (r.tag == nf::FRAME || r.tag == nf::TEXT_FRAME) tags.push_back(r.tag);
  return tags;
}

}  // namespace

TEST(NativeFileFrames, FramesRoundTripAndUnknownKindsAreKept) {
  frametest::FakeKinds kinds;
  std::string file;
  std::string frames;
  {
    Book b;
    MSelection sel = selectionAt(MAddress(0, 0, 0));
    MRect r;
    r.set(0, 0, 15, 9);
    MPoint at{12, 14};
    MAddress anchor(2, 1, 0);
    char* picture = b->newPictureFrame(&at, &anchor, new MDrawImage(&r), 0, &sel);
    ASSERT_NE(picture, nullptr);
    MFree(picture);
    MRect box;
    box.set(5, 6, 70, 20);
    char* text = b->newFrame(&box, &anchor, FakeFrame::TEXT, nullptr, 0, &sel);
    ASSERT_NE(text, nullptr);
    b->setFrameText(text, "a note", 0, &sel);
    MFree(text);
    sel.free();
    frames = frameRecords(b.model);
    file = writeBytes(b);
  }
  EXPECT_EQ(frameTags(file), (std::vector<int>{nf::FRAME, nf::TEXT_FRAME}));
  // A chart record of a kind not made here (555), put in before the end.
  std::string alien;
  put32(alien, 555);
  alien += std::string("\x00\x00\x80\x00\x00\x00\x00\x00\x00", 9);  // the empty anchor
  alien += std::string(16, '\x01');
  alien += std::string("\x07\x00\x00\x00", 4);
  alien += std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  alien += "chart data";
  std::string withAlien = withBeforeEnd(file, {{nf::FRAME, alien}});

  Book back;
  ASSERT_EQ(readBytes(back, withAlien), 0);
  EXPECT_EQ(back.model->frameCount, 2);
  EXPECT_EQ(frameRecords(back.model), frames);
  char* text = back->getFrameText("Graph02");
  EXPECT_STREQ(text, "a note");
  MFree(text);
  // Written again: the two frames, then the kept one byte for byte.
  std::string again = writeBytes(back);
  EXPECT_EQ(frameTags(again), (std::vector<int>{nf::FRAME, nf::TEXT_FRAME, nf::FRAME}));
  auto recs = records(again);
  std::string last;
  for (const auto& r : recs)
    if (r.tag == nf::FRAME) last = again.substr(r.offset + 5, r.end - r.offset - 5);
  EXPECT_EQ(last, alien);
}
