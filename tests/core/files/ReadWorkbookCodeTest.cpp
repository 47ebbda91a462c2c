// A workbook read from a file runs none of its own code until it is allowed: its open
// scripts queue nothing and its stored links start nothing.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "FileTestSupport.h"
#include "controller/MModelHost.h"
#include "files/MNativeFile.h"

using namespace filetest;

namespace {

std::mutex queuedLock;
std::vector<std::string> queued;
void recordMacro(const char* text) {
  std::lock_guard<std::mutex> g(queuedLock);
  queued.push_back(text != nullptr ? text : "");
}
size_t queuedCount() {
  std::lock_guard<std::mutex> g(queuedLock);
  return queued.size();
}

TEST(ReadWorkbookCode, OpenScriptsAndStoredLinksWaitForConsent) {
  MModelHost host{};
  host.queueMacro = recordMacro;
  const MModelHost* old = setModelHost(&host);
  std::string file;
  {
    Book b;
    file = writeBytes(b);
  }
  std::string script;
  put32(script, 5);
  script += std::string("Open\0", 5);
  put32(script, 14);
  script += std::string("say 'opened'\0\0", 14);
  put32(script, 1);  // runs on open
  std::string link = "stored link bytes";
  file = withBeforeEnd(file, {{nativeFile::SCRIPT, script}, {nativeFile::DDE_LINK, link}});
  {
    Book b;
    ASSERT_EQ(readBytes(b, file), 0);
    EXPECT_EQ(b.model->getCodeConsent(), MModel::CODE_NOT_ASKED);
    EXPECT_EQ(b.model->scriptCount.load(), 1);
    b->runOpenScripts();
    EXPECT_EQ(queuedCount(), 0u) << "not asked counts as no";
    EXPECT_EQ(b.model->linkCount.load(), 0) << "no stored link was started";
    b.model->setCodeConsent(MModel::CODE_REFUSED);
    b->runOpenScripts();
    EXPECT_EQ(queuedCount(), 0u);
    b.model->setCodeConsent(MModel::CODE_ALLOWED);
    b->runOpenScripts();
    ASSERT_EQ(queuedCount(), 1u);
    EXPECT_EQ(queued[0], "say 'opened'");
  }
  {
    // A new workbook is the user's own: its code is allowed.
    Book b;
    EXPECT_EQ(b.model->getCodeConsent(), MModel::CODE_ALLOWED);
  }
  setModelHost(old);
}

}  // namespace
