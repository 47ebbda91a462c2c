// Support shared by every test program.
#pragma once

#include <string>

namespace vorn::test {

// A folder private to this test process, removed when the process ends normally.
const std::string& tempDir();

// Path of the program or helper built in the build tree's bin folder.
std::string binPath(const std::string& name);

// Path of a file under tests/ in the source tree.
std::string sourcePath(const std::string& relative);

// The bytes of a fuzz harness's regression input (tests/fuzz/regress/HARNESS/NAME), without
// the harness's leading reader byte when skipReaderByte is set; empty when it is missing.
std::string regressionInput(const std::string& harness, const std::string& name, bool skipReaderByte = false);

// The mapping of this process that holds the address, as /proc/self/maps lists it: its
// permissions ("rw-p", "---p", ...; empty when nothing is mapped there) and the inode of the
// object behind it (0 for none).
struct MappingAt {
  std::string perms;
  unsigned long long inode = 0;
  bool inaccessible() const { return perms.compare(0, 3, "---") == 0; }
};
MappingAt mappingAt(const void* p);

}  // namespace vorn::test
