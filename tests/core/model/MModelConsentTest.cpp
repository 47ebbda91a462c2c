// Workbook code and consent: open and close scripts reach the macro queue only while the
// workbook's code is allowed; a workbook read from a file asks the front end once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/MMemory.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRequestArgs.h"
#include "model/MVornModel.h"

namespace {

// The host callbacks write here and take the reply to the consent question from answer. Since
// answer starts at 0, a test that sets nothing refuses.
struct HostLog {
  int answer = 0;
  int asked = 0;
  std::string askedName;
  std::vector<std::string> queued;
  std::vector<std::string> status;
};
// The callbacks in SetUp capture nothing and get no context argument, so they reach the current
// test's log through this pointer. They use it unchecked, so it has to be set whenever the host
// may be called.
HostLog* g_log = nullptr;

MModel* g_made = nullptr;
// Keeps the pointer while handing the model to the facade, so that a test can prepare the model's
// fields directly.
MModel* makeRemembered(MVornModel* owner) { return g_made = new MModel(owner); }

class ConsentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    host.queueMacro = [](const char* text) { g_log->queued.push_back(text); };
    host.showStatusText = [](const char* text) { g_log->status.push_back(text); };
    host.allowWorkbookCode = [](MVornModel*, const char* name) {
      ++g_log->asked;
      g_log->askedName = name != nullptr ? name : "<none>";
      return g_log->answer;
    };
    // The host goes in before the facade is built, so whatever construction asks of it already
    // lands in the log.
    previous = setModelHost(&host);
    facade = new MVornModel(&makeRemembered);
    model = g_made;
  }
  void TearDown() override {
    // The facade goes first, while host and log still stand, so a callback made during its
    // destruction finds both. The fixture never deletes the model itself.
    delete facade;
    setModelHost(previous);
    g_log = nullptr;
  }
  // What a workbook reader leaves: scripts in list order and the state "not asked".
  void readScripts(std::initializer_list<std::pair<const char*, int>> scripts, const char* file) {
    // The int of each pair is a bit mask: 1 runs the script on open, 2 on close, 3 on both, 0 on
    // neither.
    MModel* m = theModel();
    for (const auto& s : scripts) {
      int i = m->scriptCount;
      m->scriptNames[i] = MRequestCopyText(s.first);
      // The joined string dies with this statement, so the model has to be left with a copy.
      m->scriptTexts[i] = MRequestCopyText((std::string("say '") + s.first + "'").c_str());
      m->scriptFlags[i] = s.second;
      m->scriptCount = i + 1;
    }
    m->fileName = MRequestCopyText(file);
    m->setCodeConsent(MModel::CODE_NOT_ASKED);
  }
  // The model the facade made through its seam.
  MModel* theModel() { return model; }

  HostLog log;
  MModelHost host{};
  const MModelHost* previous = nullptr;
  MVornModel* facade = nullptr;
  MModel* model = nullptr;
};

using ConsentFacadeTest = ConsentTest;

TEST_F(ConsentFacadeTest, ANewWorkbookRunsItsScriptsWithoutAsking) {
  MModel* m = theModel();
  readScripts({{"Alpha", 1}, {"Beta", 2}}, "/tmp/new.vrn");
  // Overrides the "not asked" state readScripts leaves with the one a fresh model starts in.
  m->setCodeConsent(MModel::CODE_ALLOWED);
  facade->runOpenScripts();
  facade->runCloseScripts();
  EXPECT_EQ(log.asked, 0);
  EXPECT_EQ(log.queued, (std::vector<std::string>{"say 'Alpha'", "say 'Beta'"}));
  EXPECT_TRUE(log.status.empty());
}

TEST_F(ConsentFacadeTest, AReadWorkbookQueuesNothingWhileRefusedAndTellsOnce) {
  readScripts({{"Alpha", 1}, {"Beta", 3}}, "/tmp/from-elsewhere.vrn");
  log.answer = 0;
  facade->runOpenScripts();
  facade->runOpenScripts();
  facade->runCloseScripts();
  // Three runs, one question: the first stores the refusal and the other two go by it.
  EXPECT_EQ(log.asked, 1) << "the answer is kept for the session";
  EXPECT_EQ(log.askedName, "/tmp/from-elsewhere.vrn");
  EXPECT_TRUE(log.queued.empty());
  ASSERT_EQ(log.status.size(), 1u);
  // The refused scripts stay in the workbook.
  EXPECT_EQ(facade->getScriptCount(), 2);
  EXPECT_EQ(theModel()->getCodeConsent(), MModel::CODE_REFUSED);
}

TEST_F(ConsentFacadeTest, AReadWorkbookAllowedQueuesItsOpenScriptsInListOrder) {
  readScripts({{"First", 1}, {"Closer", 2}, {"Second", 3}, {"Third", 1}}, "/tmp/trusted.vrn");
  log.answer = 1;
  facade->runOpenScripts();
  EXPECT_EQ(log.asked, 1);
  EXPECT_EQ(log.queued, (std::vector<std::string>{"say 'First'", "say 'Second'", "say 'Third'"}));
  // Emptied so that the close run is seen alone; "Second" has mask 3 and turns up in both lists.
  log.queued.clear();
  facade->runCloseScripts();
  EXPECT_EQ(log.asked, 1);
  EXPECT_EQ(log.queued, (std::vector<std::string>{"say 'Closer'", "say 'Second'"}));
  EXPECT_TRUE(log.status.empty());
}

TEST_F(ConsentFacadeTest, AWorkbookWithoutScriptsAsksNobody) {
  // With mask 0 neither run has a script to queue, so the question stays open instead of being
  // settled as a refusal.
  readScripts({{"Manual", 0}}, "/tmp/quiet.vrn");
  facade->runOpenScripts();
  facade->runCloseScripts();
  EXPECT_EQ(log.asked, 0);
  EXPECT_TRUE(log.status.empty());
  EXPECT_EQ(theModel()->getCodeConsent(), MModel::CODE_NOT_ASKED);
}

TEST(Consent, TheBaseControllerAndTheNeutralHostSayNo) {
  const MModelHost* previous = setModelHost(nullptr);
  MModel m(nullptr);
  EXPECT_EQ(m.getCodeConsent(), MModel::CODE_ALLOWED);
  EXPECT_EQ(m.allowWorkbookCode(), 1);
  m.setCodeConsent(MModel::CODE_NOT_ASKED);
  EXPECT_EQ(m.allowWorkbookCode(), 0);
  EXPECT_EQ(m.getCodeConsent(), MModel::CODE_REFUSED);
  // A state of no known kind counts as a refusal.
  m.setCodeConsent(7);
  EXPECT_EQ(m.allowWorkbookCode(), 0);
  // The host outlives the test, so the earlier one is put back for those that follow.
  setModelHost(previous);
}

}  // namespace
