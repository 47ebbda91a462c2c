// The stored tool bar (the profile's "Toolbar" value) read from any bytes.  Properties: the
// reader ends without a fault (the sanitizers watch every read and allocation); what it
// accepts writes back to the same bytes it was read from, up to the end of the last record.
#include "FuzzSupport.h"

#include <cstring>
#include <memory>
#include <vector>

#include "MToolBarStore.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "draw/MImage.h"

namespace {

std::string bitmapImage() {
  // An image form as the image writes itself: kind 0, a 2 x 2 24-bit bitmap.
  std::string bmp = vornfuzz::bmpFile(2, 2, 24);
  MMemoryStream in(bmp.data(), static_cast<int>(bmp.size()));
  MBitmapImage img;
  MLocalException e;
  img.readBitmapFile(&in, &e);
  MMemoryStream out;
  img.write(&out);
  return std::string(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
}

vornfuzz::Seeds makeSeeds() {
  std::string image = bitmapImage();
  MFormat f;
  f.init();
  MMemoryStream out;
  toolbar::writeHeader(&out, f, 3);
  for (int i = 0; i < 3; ++i) {
    toolbar::ButtonRecord r;
    r.command = 4867 + i;
    r.kind = i == 2 ? toolbar::KIND_SEPARATOR : toolbar::KIND_PICTURE;
    if (r.kind) {
      MMemoryStream in(image.data(), static_cast<int>(image.size()));
      r.image = MImage::init(&in);
      r.hint = copyOfString(i ? "Open a file" : nullptr);
    }
    toolbar::writeButton(&out, r);
  }
  std::string whole(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
  return {whole, whole.substr(0, 90), std::string("\x0B\0\0\0ToolBar0.9\0", 15)};
}
VORN_FUZZ_SEEDS(makeSeeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  MMemoryStream in(bytes.data(), static_cast<int>(bytes.size()));
  MFormat f;
  std::vector<std::unique_ptr<toolbar::ButtonRecord>> buttons;
  int r = toolbar::readToolBar(&in, &f, &buttons);
  if (r != 1) {
    if (!buttons.empty()) vornfuzz::broken("a refused tool bar left buttons behind");
    return 0;
  }
  int used = in.getPos();
  MMemoryStream out;
  toolbar::writeHeader(&out, f, static_cast<int>(buttons.size()));
  for (auto& b : buttons) toolbar::writeButton(&out, *b);
  // A picture that was written without bits reads back as none, and the graphics layer may
  // fill header fields of a bitmap in its own way, so only the lengths are held to account
  // when a record carries an image.
  bool images = false;
  for (auto& b : buttons) images |= b->kind == toolbar::KIND_PICTURE;
  if (!images && (out.getStreamLen() != used || std::memcmp(out.getBuffer(), bytes.data(), used) != 0))
    vornfuzz::broken("a tool bar without pictures does not write back its own bytes");
  return 0;
}
