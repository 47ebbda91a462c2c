// vornrc: compiles resource scripts into one C++ source.
//   vornrc -o OUTPUT.cpp [--depfile OUTPUT.d] SCRIPT.rc...
// The depfile (make syntax, as build tools read it) names the scripts and the files they
// refer to, so that editing a bitmap rebuilds the output.  Exits 1 with "file:line: message" lines on standard error when a script is bad.

#include "RcCompiler.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes beside the target and renames, so an interrupted build never leaves half a file.
bool writeFile(const std::string& name, const std::string& contents) {
  std::string temp = name + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    if (!out) {
      std::cerr << temp << ": cannot write the file\n";
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), name.c_str()) != 0) {
    std::cerr << name << ": cannot write the file\n";
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// A path in make syntax: spaces and '#' escaped with a backslash, '$' doubled.
std::string escapeForDepfile(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, depfile;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "--depfile" && i + 1 < argc) {
      depfile = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "vornrc: unknown option " << a << "\n";
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  if (output.empty() || inputs.empty()) {
    std::cerr << "usage: vornrc -o OUTPUT.cpp [--depfile OUTPUT.d] SCRIPT.rc...\n";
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
  std::vector<std::string> errors, files;
  if (!vorn::rc::compile(sources, code, errors, &files)) {
    for (const std::string& e : errors) std::cerr << e << "\n";
    return 1;
  }
  if (!writeFile(output, code)) return 1;
  if (!depfile.empty()) {
    std::string deps = escapeForDepfile(output) + ":";
    for (const std::string& name : inputs) deps += " \\\n  " + escapeForDepfile(name);
    for (const std::string& name : files) deps += " \\\n  " + escapeForDepfile(name);
    deps += "\n";
    if (!writeFile(depfile, deps)) return 1;
  }
  return 0;
}
