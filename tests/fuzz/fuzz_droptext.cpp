// Texts that other X clients give us: the text/uri-list of a file drop and the clipboard text
// converted to code page 850.  The same bytes go through both.
//  - A uri-list accepted names local paths without zeros; written back as a uri-list (each
//    byte outside the unreserved ones percent-encoded) it reads again to the same paths.
//  - Converted text is terminated by its only zero and holds no more characters than the
//    input has bytes; it written as UTF-8 by our writer converts again to the same bytes.
#include "FuzzSupport.h"

#include <cstdio>
#include <string>
#include <vector>

#include "WinInternal.h"
#include "X11Clipboard.h"

using namespace vorn;

namespace {

std::string asUriList(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) {
    out += "file://";
    for (unsigned char c : p) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    out += "\r\n";
  }
  return out;
}

vornfuzz::Seeds makeSeeds() {
  return {asUriList({"/home/u/Book 1.wk", "/tmp/pic.bmp", "/tmp/\xC3\xBC.txt"}),
          "# comment\nfile://localhost/tmp/a%20b\n",
          "Gr\xC3\xBC\xC3\x9F" "e \xC2\xA3 \xE2\x82\xAC\tx\r\n",
          "bad \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xFF"};
}

void checkUris(const std::string& text) {
  std::vector<std::string> paths;
  if (!host::uriListToPaths(text, &paths)) return;
  for (const std::string& p : paths)
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos)
      vornfuzz::broken("an accepted uri-list names something other than a local path");
  std::vector<std::string> again;
  if (!host::uriListToPaths(asUriList(paths), &again)) vornfuzz::broken("a uri-list written back is refused");
  if (again != paths) vornfuzz::broken("a uri-list written back reads again to other paths");
}

void checkCp850(const std::string& text, bool utf8) {
  std::string cp = host::toCp850(text, utf8);
  if (cp.empty() || cp.back() != '\0' || cp.find('\0') != cp.size() - 1)
    vornfuzz::broken("converted text is not terminated by its only zero");
  if (cp.size() > text.size() + 1) vornfuzz::broken("converted text is longer than the text");
  cp.pop_back();
  std::string again = host::toCp850(wm::cp850ToUtf8(cp), true);
  again.pop_back();
  if (again != cp) vornfuzz::broken("converted text written as UTF-8 converts again to other bytes");
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  checkUris(text);
  checkCp850(text, true);
  checkCp850(text, false);
  return 0;
}
