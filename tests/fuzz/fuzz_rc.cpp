// The resource compiler on any script: it either compiles it or reports errors, never reads
// out of bounds, and compiling the same script again gives the same output (nothing in it
// depends on uninitialised state).  A compiled script has no writer of scripts to go back
// through, so the output itself is the property's second reading.
#include "FuzzSupport.h"

#include <string>
#include <vector>

#include "RcCompiler.h"

namespace {

bool compileOnce(const std::string& text, std::string* out, std::vector<std::string>* errors) {
  std::vector<vorn::rc::Source> sources{{"fuzz.rc", text}};
  std::vector<std::string> files;
  return vorn::rc::compile(sources, *out, *errors, &files);
}

vornfuzz::Seeds makeSeeds() {
  return {
      "STRINGTABLE\n{\n  10001, \"Message with \\\"escapes\\\" and \\n\"\n  12001, \"TAG\" \" joined\"\n}\n",
      "MENU 1000\n{\n  SUBMENU \"~File\", 3584\n  {\n    MENUITEM \"~New\\tCtrl+N\", 3585\n"
      "    MENUITEM \"~Grid\", 5384, MIA_CHECKED | MIA_DISABLED\n    MENUITEM SEPARATOR\n"
      "    SUBMENU \"~Workbook\", 3600 { MENUITEM \"~Recalculate\", 5155 }\n  }\n}\n",
      "ACCELTABLE 1000\n{\n  \"n\", 3585, CONTROL\n  VK_F4, 3592, ALT\n  \"+\", 5473, CONTROL, SHIFT\n}\n",
      "/* block */ // line\nSTRINGTABLE { 0x10, \"\\x41\\101\\t\\r\\a\" }\n",
  };
}

}  // namespace

VORN_FUZZ_SEEDS(makeSeeds);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string first, second;
  std::vector<std::string> errorsFirst, errorsSecond;
  bool a = compileOnce(text, &first, &errorsFirst);
  bool b = compileOnce(text, &second, &errorsSecond);
  if (a != b || first != second || errorsFirst != errorsSecond)
    vornfuzz::broken("compiling one script twice gives different results");
  if (!a && errorsFirst.empty()) vornfuzz::broken("a refused script has no error message");
  return 0;
}
