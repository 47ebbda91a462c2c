// A workbook read from a file runs none of its own code until it is allowed: its open
// scripts queue nothing and its stored links start nothing until the controller consents.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "FileTestSupport.h"
#include "controller/MModelHost.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "files/MNativeFile.h"
#include "model/MDDEClientItem.h"

using namespace filetest;

namespace {

// The record of a DDE link as its owner writes it.
std::string linkRecord(const char* item) {
  MDDEClientItem link(nullptr);
  link.setLink("Feed", "Prices", item);
  link.setName("Mine");
  MAddress at(1, 2, 0);
  MRange target;
  target.init(&at);
  link.setTarget(&target);
  target._free();
  MMemoryStream s;
  link.write(&s);
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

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

// The test controller's answer, and how often it was asked.
std::atomic<int> consents{0};
std::atomic<int> asked{0};
int answer(MVornModel*, const char*) {
  ++asked;
  return consents.load();
}

std::string fileWithOpenScriptAndLink() {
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
  return withBeforeEnd(file, {{nativeFile::SCRIPT, script}, {nativeFile::DDE_LINK, linkRecord("IBM")}});
}

TEST(ReadWorkbookCode, OpenScriptsAndStoredLinksWaitForConsent) {
  MModelHost host{};
  host.queueMacro = recordMacro;
  host.allowWorkbookCode = answer;
  const MModelHost* old = setModelHost(&host);
  std::string file = fileWithOpenScriptAndLink();
  {
    // Reading asks nobody and starts nothing.
    Book b;
    ASSERT_EQ(readBytes(b, file), 0);
    EXPECT_EQ(b.model->getCodeConsent(), MModel::CODE_NOT_ASKED);
    EXPECT_EQ(b.model->scriptCount.load(), 1);
    EXPECT_EQ(asked.load(), 0);
    ASSERT_EQ(b.model->linkCount.load(), 1);
    EXPECT_EQ(b.model->links[0]->isStarted(), 0) << "no stored link was started";
    // The controller says no: the script stays and is not queued.
    consents = 0;
    b->runOpenScripts();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(queuedCount(), 0u);
    EXPECT_EQ(b.model->scriptCount.load(), 1);
  }
  {
    Book b;
    ASSERT_EQ(readBytes(b, file), 0);
    consents = 1;
    b->runOpenScripts();
    ASSERT_EQ(queuedCount(), 1u);
    EXPECT_EQ(queued[0], "say 'opened'");
  }
  setModelHost(old);
}

}  // namespace
