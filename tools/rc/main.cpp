// vornrc: compiles resource scripts into one C++ source.
//   vornrc -o OUTPUT.cpp SCRIPT.rc...
// Exits 1 with "file:line: message" lines on standard error when a script is bad.

#include "RcCompiler.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string output;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "vornrc: unknown option " << a << "\n";
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  if (output.empty() || inputs.empty()) {
    std::cerr << "usage: vornrc -o OUTPUT.cpp SCRIPT.rc...\n";
    return 2;
  }

  std::vector<vorn::rc::Source> sources;
  for (const std::string& name : inputs) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::cerr << name << ": cannot read the file\n";
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    sources.push_back({name, text.str()});
  }

  std::string code;
  std::vector<std::string> errors;
  if (!vorn::rc::compile(sources, code, errors)) {
    for (const std::string& e : errors) std::cerr << e << "\n";
    return 1;
  }

  // Write beside the target and rename, so an interrupted build never leaves half a file.
  std::string temp = output + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << code;
    out.close();
    if (!out) {
      std::cerr << temp << ": cannot write the file\n";
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::cerr << output << ": cannot write the file\n";
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
