// The picture frame: drawing at the image's natural size under the frame's clip, its record
// with the image form behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DrawTestSupport.h"
#include "base/MMemoryStream.h"
#include "draw/MDraw.h"
#include "draw/MImage.h"
#include "draw/MImageFrame.h"

using namespace drawtest;

namespace {

// A w x h draw image in red with a blue pel at its lower-left corner.
MDrawImage* picture(float w, float h) {
  MRect r;
  r.set(0, 0, w - 1, h - 1);
  MDrawImage* img = new MDrawImage(&r);
  MDraw d(img->getHPS(), 1, 1.0f, 0);
  d.setColor(0xFF0000);
  d.rectFill(0, 0, w, h);
  d.setColor(0x0000FF);
  d.rectFill(0, 0, 1, 1);
  d.setColor(0);
  return img;
}

// Columns 64 units wide and rows 20 high; column 1 and row 5 hidden.
class Grid : public MFrameGeometry {
 public:
  float getColStart(int col) override { return 64.0f * col; }
  float getRowStart(int row) override { return 20.0f * row; }
  int isColHidden(int col) override { return col == 1; }
  int isRowHidden(int row) override { return row == 5; }
};

constexpr LONG kView = 200;

// Draws the frame into a flipped view (y down from the top) and returns the pels.
std::vector<uint32_t> drawFrame(MImageFrame& f, int colStart, int rowStart, MFrameGeometry* layer,
                                int noDraw, int selected, int* result = nullptr) {
  Canvas c(kView, kView);
  c.clear(0xFFFFFF);
  {
    MDraw d(c.ps, 1, 1.0f, 0);
    d.flip(static_cast<float>(kView));
    int r = f.draw(&d, colStart, rowStart, layer, 0, 0, 0, noDraw, 0, selected);
    if (result) *result = r;
    d.rectFill(0, 0, 0, 0);
  }
  return c.pels();
}

uint32_t at(const std::vector<uint32_t>& p, LONG x, LONG y) {
  return p[static_cast<size_t>(y) * kView + x];
}

}  // namespace

TEST(MImageFrame, DrawsTheImageAtItsNaturalSizeFromTheLowerLeftCorner) {
  MImageFrame f(nullptr);
  MRect r;
  r.set(10, 20, 50, 40);  // view y 20..60 is device y 140..180
  f.setRect(&r);
  f.setImage(picture(30, 20));
  int result = 0;
  std::vector<uint32_t> p = drawFrame(f, 0, 0, nullptr, 0, 0, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(at(p, 10, 140), 0x0000FFu);  // the image's own lower-left pel
  EXPECT_EQ(at(p, 11, 141), 0xFF0000u);
  EXPECT_EQ(at(p, 39, 159), 0xFF0000u);
  EXPECT_EQ(at(p, 40, 150), 0xFFFFFFu);  // right of the image, inside the frame
  EXPECT_EQ(at(p, 20, 160), 0xFFFFFFu);  // above the image
  EXPECT_EQ(at(p, 9, 145), 0xFFFFFFu);
  EXPECT_EQ(at(p, 20, 139), 0xFFFFFFu);
  // The view's origin cell moves the frame.
  p = drawFrame(f, 5, -10, nullptr, 0, 0);  // view (5, 30) .. (55, 70): device y 130 .. 170
  EXPECT_EQ(at(p, 5, 130), 0x0000FFu);
  EXPECT_EQ(at(p, 5, 129), 0xFFFFFFu);
  EXPECT_EQ(at(p, 4, 130), 0xFFFFFFu);
}

TEST(MImageFrame, ALargerImageIsCutAtTheFramesEdges) {
  MImageFrame f(nullptr);
  MRect r;
  r.set(10, 20, 50, 40);
  f.setRect(&r);
  f.setImage(picture(120, 90));
  std::vector<uint32_t> p = drawFrame(f, 0, 0, nullptr, 0, 0);
  EXPECT_EQ(at(p, 10, 140), 0x0000FFu);
  EXPECT_EQ(at(p, 59, 179), 0xFF0000u);
  EXPECT_EQ(at(p, 60, 150), 0xFFFFFFu);
  EXPECT_EQ(at(p, 30, 180), 0xFFFFFFu);
  EXPECT_EQ(at(p, 100, 150), 0xFFFFFFu);
}

TEST(MImageFrame, LayerPlacesTheAnchorAndHiddenOrNoDrawDrawNothing) {
  Grid grid;
  MImageFrame f(nullptr);
  MRect r;
  r.set(4, 6, 30, 20);
  f.setRect(&r);
  MAddress a(2, 0, 0);  // row 2, column 0: starts at (0, 40)
  f.setAnchor(&a);
  f.setImage(picture(30, 20));
  MRect real;
  f.getRealCoordinates(&real, &grid);
  EXPECT_EQ(real.x, 4.0f);
  EXPECT_EQ(real.y, 46.0f);
  std::vector<uint32_t> p = drawFrame(f, 0, 0, &grid, 0, 0);
  EXPECT_EQ(at(p, 4, kView - 66), 0x0000FFu);
  int result = 0;
  p = drawFrame(f, 0, 0, &grid, 1, 1, &result);  // answering only
  EXPECT_EQ(result, 1);
  EXPECT_EQ(at(p, 4, kView - 66), 0xFFFFFFu);
  for (MAddress hidden : {MAddress(2, 1, 0), MAddress(5, 0, 0)}) {
    f.setAnchor(&hidden);
    f.getRealCoordinates(&real, &grid);
    EXPECT_TRUE(real.isEmpty());
    p = drawFrame(f, 0, 0, &grid, 0, 1, &result);
    EXPECT_EQ(result, 1);
    for (uint32_t v : p) ASSERT_EQ(v, 0xFFFFFFu);
  }
}

TEST(MImageFrame, SelectedFramesShowTheirHandlesInsideTheClip) {
  MImageFrame f(nullptr);
  MRect r;
  r.set(10, 20, 50, 40);
  f.setRect(&r);
  std::vector<uint32_t> p = drawFrame(f, 0, 0, nullptr, 0, 1);  // no image: handles only
  const LONG pts[][2] = {{10, 140}, {12, 142}, {34, 140}, {37, 142}, {59, 179}, {10, 160},
                         {59, 160}, {35, 179}};
  for (const auto& q : pts) EXPECT_EQ(at(p, q[0], q[1]), 0x555555u) << q[0] << "," << q[1];
  EXPECT_EQ(at(p, 9, 140), 0xFFFFFFu);   // the half outside the frame is clipped
  EXPECT_EQ(at(p, 13, 140), 0xFFFFFFu);  // squares are 6 wide, centred on the corner
  EXPECT_EQ(at(p, 35, 160), 0xFFFFFFu);  // no handle in the middle
}

TEST(MImageFrame, RecordRoundTripsWithItsImage) {
  MImageFrame f(nullptr);
  MRect r;
  r.set(10, 20, 50, 40);
  f.setRect(&r);
  MAddress a(7, 3, 2);
  f.setAnchor(&a);
  f.setOrder(5);
  f.setName("Picture 1");
  f.setScript("say 'hi'");
  f.setImage(picture(3, 2));
  EXPECT_EQ(f.getSubclassNumber(), 100);
  EXPECT_EQ(f.getLayer(), 2);
  EXPECT_EQ(f.isOpaque(), 1);
  EXPECT_EQ(f.canSetColor(), 0);
  EXPECT_NE(f.lockImage(), nullptr);
  MMemoryStream out;
  f.write(&out);
  std::vector<char> bytes(out.getBuffer(), out.getBuffer() + out.getStreamLen());
  MMemoryStream in(bytes.data(), static_cast<int>(bytes.size()));
  MFrame* back = MFrame::init(nullptr, &in);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(in.getError(), 0);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(back->getSubclassNumber(), 100);
  EXPECT_EQ(back->getAnchor()->getRow(), 7);
  EXPECT_EQ(back->getAnchor()->getCol(), 3);
  EXPECT_EQ(back->getOrder(), 5);
  EXPECT_STREQ(back->getName(), "Picture 1");
  EXPECT_STREQ(back->getScript(), "say 'hi'");
  ASSERT_NE(back->lockImage(), nullptr);
  EXPECT_TRUE(back->lockImage()->isValid());
  MMemoryStream again;
  back->write(&again);
  EXPECT_EQ(std::vector<char>(again.getBuffer(), again.getBuffer() + again.getStreamLen()), bytes);
  delete back;
}

TEST(MImageFrame, FramesWithoutOrWithDamagedImagesReadBackWithoutOne) {
  MImageFrame f(nullptr);
  MMemoryStream out;
  f.write(&out);
  std::vector<char> bytes(out.getBuffer(), out.getBuffer() + out.getStreamLen());
  {
    MMemoryStream in(bytes.data(), static_cast<int>(bytes.size()));
    MFrame* back = MFrame::init(nullptr, &in);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->lockImage(), nullptr);
    EXPECT_EQ(in.getError(), 0);
    std::vector<uint32_t> p = drawFrame(*static_cast<MImageFrame*>(back), 0, 0, nullptr, 0, 0);
    for (uint32_t v : p) ASSERT_EQ(v, 0xFFFFFFu);
    delete back;
  }
  // An image whose bitmap header lies: the frame stands, its image is not valid.
  f.setImage(picture(3, 2));
  MMemoryStream out2;
  f.write(&out2);
  std::vector<char> bad(out2.getBuffer(), out2.getBuffer() + out2.getStreamLen());
  size_t image = bytes.size() - 4;  // where the image form starts
  bad[image + 4] = 0x7F;            // header length 0x..7F
  MMemoryStream in(bad.data(), static_cast<int>(bad.size()));
  MFrame* back = MFrame::init(nullptr, &in);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(in.getError(), MStream::DAMAGED);
  ASSERT_NE(back->lockImage(), nullptr);
  EXPECT_FALSE(back->lockImage()->isValid());
  delete back;
  // Kinds this seam does not know give no frame.
  std::vector<char> other = {7, 0, 0, 0};
  MMemoryStream o(other.data(), 4);
  EXPECT_EQ(MFrame::init(nullptr, &o), nullptr);
  EXPECT_EQ(MFrame::init(nullptr, 3), nullptr);
  MFrame* made = MFrame::init(nullptr, 100);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getSubclassNumber(), 100);
  delete made;
}
