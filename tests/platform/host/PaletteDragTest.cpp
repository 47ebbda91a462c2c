// A colour dragged from the colour palette with the mouse, under Xvfb, driven by xdotool.

#include "XvfbTest.h"

using wintest::Child;

namespace {

class PaletteDrag : public xtest::XvfbTest {};

TEST_F(PaletteDrag, RedDraggedOntoAWindowSetsItsBackgroundAfterTheFrameHeardThePoint) {
  ASSERT_TRUE(xtest::onPath("xdotool"));
  Child client;
  ASSERT_TRUE(client.start({"vorn_test_clip_client", "palette"}, env()));
  ASSERT_EQ(client.line(), "READY");
  auto window = [&](const char* name) {
    std::string w = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", name});
    return w.substr(0, w.find('\n'));
  };
  std::string palette = window("Color Palette"), target = window("Paint Target");
  ASSERT_FALSE(palette.empty());
  ASSERT_FALSE(target.empty());
  // Red is the top-left swatch; the drop lands 60 right of and 40 below the target's corner.
  run({"xdotool", "mousemove", "--sync", "--window", palette, "16", "16", "mousedown", "1"});
  // The palette takes the pointer when its button-down message is served.
  EXPECT_EQ(client.line(), "CAPTURE");
  run({"xdotool", "mousemove", "--sync", "--window", target, "60", "40", "mouseup", "1"});
  EXPECT_EQ(client.line(), "HITTEST 60 109");  // PM: y up from the bottom of 150 rows
  EXPECT_EQ(client.line(), "PRESPARAM 3 FF0000");
  client.tell();
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
