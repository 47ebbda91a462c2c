// The DDE links dialog (12400) run modally on the headless host over a running model, driven
// by a timer that types into its fields, selects lines and clicks its buttons as the user
// would: the buttons' enabling, creating, revising (a bad target and a refused link leave
// the old one as it was), deleting one or all links, and ending with OK or Esc.
#include <functional>
#include <string>
#include <vector>

#include "MWorkbookDialogTestSupport.h"
#include "base/MErrorCodes.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "model/MDDEClientItem.h"

using namespace wbtest;

namespace {

enum {
  LIST = 12411,
  NAME = 12412,
  APP = 12418,
  TOPIC = 12403,
  ITEM = 12404,
  TARGET = 12419,
  CREATE = 12413,
  REVISE = 12414,
  DELETE = 12416,
  DELETE_ALL = 12417,
};

// Types the text into a field, key by key, as the user would.
std::function<void()> type(ULONG id, std::string text) {
  return [id, text] {
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(dialog(), id));
    for (char c : text) vornTestTypeKey(static_cast<unsigned char>(c), 0, 0, 0);
  };
}
std::function<void()> setText(ULONG id, std::string text) {
  return [id, text] { WinSetDlgItemText(dialog(), id, text.c_str()); };
}

// Which of Create, Revise, Delete and Delete All are enabled, as "CRDA" with "-" for each
// disabled one.
std::function<void()> noteButtons(std::vector<std::string>* out) {
  return [out] {
    std::string s;
    const ULONG ids[] = {CREATE, REVISE, DELETE, DELETE_ALL};
    const char marks[] = "CRDA";
    for (int i = 0; i < 4; ++i) s += WinIsWindowEnabled(WinWindowFromID(dialog(), ids[i])) ? marks[i] : '-';
    out->push_back(s);
  };
}
std::function<void()> noteLines(std::vector<std::string>* out) {
  return [out] {
    out->clear();
    LONG n = LONGFROMMR(WinSendDlgItemMsg(dialog(), LIST, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < n; ++i) {
      char buf[400] = {};
      WinSendDlgItemMsg(dialog(), LIST, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
      out->push_back(buf);
    }
  };
}
// The five fields, joined with "|".
std::function<void()> noteFields(std::vector<std::string>* out) {
  return [out] {
    std::string s;
    for (ULONG id : {NAME, APP, TOPIC, ITEM, TARGET}) {
      char buf[400] = {};
      WinQueryDlgItemText(dialog(), id, sizeof buf, buf);
      if (id != NAME) s += "|";
      s += buf;
    }
    out->push_back(s);
  };
}

// Dark pixels (drawn text) in the list as it is painted.
std::function<void()> noteInk(std::vector<int>* out) {
  return [out] {
    HWND list = WinWindowFromID(dialog(), LIST);
    SWP swp{};
    WinQueryWindowPos(list, &swp);
    int n = 0;
    for (LONG y = 2; y < swp.cy - 2; ++y)
      for (LONG x = 2; x < swp.cx - 2; ++x) {
        uint32_t p = windowPixel(list, x, y);
        n += p != 0xdeadbeef && ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 3 * 0x60 ? 1 : 0;
      }
    out->push_back(n);
  };
}

std::string take(char* t) {
  std::string s = t ? t : "<null>";
  if (t) MFree(t);
  return s;
}

// A model that refuses new links while told to, as one out of room would.
class RefusingModel : public MVornModel {
 public:
  void addDDEItem(const char* name, const char* application, const char* topic, const char* item, const char* target,
                  int handled, const MSelection* sel, MException* err) override {
    ++adds;
    if (refuse) {
      if (err) err->setError(MERR_GENERAL, "no room for the link");
      return;
    }
    MVornModel::addDDEItem(name, application, topic, item, target, handled, sel, err);
  }
  int refuse = 0;
  int adds = 0;
};

// While the window waits for the model, the model's new link asks every window for a DDE
// partner: the wait serves such sent messages as the program's busy pump does, and leaves
// posted ones (the feeder's steps) queued.
class PumpingController : public TestController {
 public:
  PumpingController(int& status, HAB hab) : TestController(status, hab), anchor(hab) {}
  int pumpMessages() override {
    QMSG q;
    WinPeekMsg(anchor, &q, NULLHANDLE, 0, 0, PM_NOREMOVE);
    return 1;
  }
  HAB anchor;
};

class DdeLinksTest : public WindowDialogTest<RefusingModel> {
 protected:
  TestController* makeController(int& status) override { return new PumpingController(status, hab); }
  // DDE Links through the window's command, with the steps.
  bool run(std::vector<std::function<void()>> steps) { return runCommand(4942, std::move(steps)); }
  void addLink(const char* name, const char* app, const char* topic, const char* item, const char* target) {
    MLocalException e;
    MSelection s;
    model->addDDEItem(name, app, topic, item, target, 0, &s, &e);
    s.free();
    ASSERT_EQ(e.getErrorCode(), 0);
  }
  void removeAll() {
    MSelection s;
    while (model->getDDEItemCount() > 0) model->removeDDEItem(0, 0, &s, nullptr);
    s.free();
  }
  // The model's links as "name|application|topic|item|target".
  std::vector<std::string> links() {
    std::vector<std::string> v;
    for (int i = 0; i < model->getDDEItemCount(); ++i) {
      MDDEClientItem* l = model->getDDEItem(i);
      v.push_back(take(l->getName()) + "|" + take(l->getApplication()) + "|" + take(l->getTopic()) + "|" +
                  take(l->getItem()) + "|" + take(l->getTargetText()));
    }
    return v;
  }
};

}  // namespace

TEST_F(DdeLinksTest, CreateLinkWaitsForApplicationTopicItemAndTarget) {
  std::vector<std::string> buttons, lines, fields;
  std::vector<int> ink;
  ASSERT_TRUE(run({noteButtons(&buttons), noteLines(&lines), noteInk(&ink),
                   // A link name alone, then each of the four in turn.
                   type(NAME, "Price"), noteButtons(&buttons), type(APP, "Feed"), type(TOPIC, "Quotes"),
                   noteButtons(&buttons), type(ITEM, "IBM"), noteButtons(&buttons), type(TARGET, "B2"),
                   noteButtons(&buttons),
                   // Emptying one of them takes Create away again; the name may stay empty.
                   setText(TOPIC, ""), noteButtons(&buttons), setText(NAME, ""), setText(TOPIC, "Quotes"),
                   noteButtons(&buttons), click(CREATE), noteButtons(&buttons), noteLines(&lines),
                   noteFields(&fields), noteInk(&ink), key(VK_ESC)}));
  EXPECT_EQ(gStuck, 0);
  // No links at first: nothing but Create could be enabled, and Create waits for the four.
  const std::vector<std::string> expected = {"----", "----", "----", "----", "C---", "----", "C---", "---A"};
  EXPECT_EQ(buttons, expected);
  ASSERT_EQ(model->getDDEItemCount(), 1);
  std::vector<std::string> made = links();
  EXPECT_EQ(made[0].substr(0, made[0].rfind('|')), take(model->getDDEItem(0)->getName()) + "|Feed|Quotes|IBM");
  EXPECT_NE(made[0].find("B2"), std::string::npos) << made[0];
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], take(model->getDDEItem(0)->getName()) + " (Feed, Quotes, IBM)");
  // The fields are cleared after each link button.
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0], "||||");
  // The refilled list is painted again: its line shows.
  ASSERT_EQ(ink.size(), 2u);
  EXPECT_EQ(ink[0], 0);
  EXPECT_GT(ink[1], 30);
  EXPECT_TRUE(controller->errors.empty());
}

TEST_F(DdeLinksTest, ATargetThatIsNoCellIsRefusedWithItsError) {
  struct Case {
    const char* target;
    int error;
  };
  const Case cases[] = {{"hello", MERR_DDE_TARGET}, {"12", MERR_DDE_TARGET}, {"C7", 0}, {"[A]D4", 0}};
  int expectedLinks = 0;
  for (const Case& c : cases) {
    controller->errors.clear();
    ASSERT_TRUE(run({type(APP, "Feed"), type(TOPIC, "Quotes"), type(ITEM, "IBM"), type(TARGET, c.target),
                     click(CREATE), key(VK_ESC)}));
    if (!c.error) ++expectedLinks;
    EXPECT_EQ(model->getDDEItemCount(), expectedLinks) << c.target;
    // Shown once, or not at all.
    EXPECT_EQ(controller->errors, c.error ? std::vector<int>{c.error} : std::vector<int>{}) << c.target;
  }
  EXPECT_EQ(gStuck, 0);
}

TEST_F(DdeLinksTest, ChoosingALineFillsTheFieldsAndEnablesReviseAndDelete) {
  addLink("First", "Feed", "Quotes", "IBM", "B2");
  addLink("Second", "Ticker", "Rates", "EUR", "C3");
  std::string longItem(200, 'x');
  addLink("Long", "Feed", "Quotes", longItem.c_str(), "D4");
  std::vector<std::string> before = links();
  std::vector<std::string> buttons, lines, fields;
  std::vector<int> ink;
  ASSERT_TRUE(run({noteButtons(&buttons), noteLines(&lines), noteInk(&ink), selectLine(LIST, 1),
                   noteButtons(&buttons), noteFields(&fields), selectLine(LIST, 2), noteFields(&fields),
                   // An edit after the choice makes Create available beside Revise.
                   type(ITEM, "Z"), noteButtons(&buttons), click(1)}));
  EXPECT_EQ(gStuck, 0);
  EXPECT_EQ(buttons, (std::vector<std::string>{"---A", "-RDA", "CRDA"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "First (Feed, Quotes, IBM)");
  EXPECT_EQ(lines[1], "Second (Ticker, Rates, EUR)");
  // A long line is cut; the field gets the whole item.
  EXPECT_EQ(lines[2].size(), 127u);
  EXPECT_EQ(lines[2], ("Long (Feed, Quotes, " + longItem).substr(0, 127));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], before[1]);
  EXPECT_EQ(fields[1], before[2]);
  // OK ends the dialog: the edited field is not applied.
  EXPECT_EQ(links(), before);
  EXPECT_TRUE(controller->errors.empty());
}

TEST_F(DdeLinksTest, ReviseReplacesTheLinkOrLeavesItAsItWas) {
  struct Case {
    const char* what;
    const char* item;
    const char* target;
    int refuse;
    int error;
    bool replaced;
  };
  const Case cases[] = {
      {"a new item", "SAP", "B2", 0, 0, true},
      {"a target that is no cell", "SAP", "hello", 0, MERR_DDE_TARGET, false},
      {"the model refuses the new link", "SAP", "E5", 1, MERR_GENERAL, false},
  };
  for (const Case& c : cases) {
    removeAll();
    addLink("First", "Feed", "Quotes", "IBM", "B2");
    addLink("Second", "Ticker", "Rates", "EUR", "C3");
    std::vector<std::string> before = links();
    controller->errors.clear();
    model->refuse = c.refuse;
    std::vector<std::string> lines;
    ASSERT_TRUE(run({selectLine(LIST, 0), setText(ITEM, c.item), setText(TARGET, c.target), click(REVISE),
                     noteLines(&lines), key(VK_ESC)}))
        << c.what;
    model->refuse = 0;
    EXPECT_EQ(controller->errors, c.error ? std::vector<int>{c.error} : std::vector<int>{}) << c.what;
    std::vector<std::string> after = links();
    if (c.replaced) {
      // The revised link comes after the others, the old definition is gone.
      ASSERT_EQ(after.size(), 2u) << c.what;
      EXPECT_EQ(after[0], before[1]) << c.what;
      EXPECT_EQ(after[1].substr(0, after[1].rfind('|')), "First|Feed|Quotes|SAP") << c.what;
    } else {
      EXPECT_EQ(after, before) << c.what;
    }
    // The list shows what the model has.
    ASSERT_EQ(lines.size(), after.size()) << c.what;
  }
  EXPECT_EQ(gStuck, 0);
}

TEST_F(DdeLinksTest, DeleteLinkTakesTheChosenOneAndDeleteAllTheRest) {
  addLink("First", "Feed", "Quotes", "IBM", "B2");
  addLink("Second", "Ticker", "Rates", "EUR", "C3");
  addLink("Third", "Feed", "Quotes", "SAP", "D4");
  std::vector<std::string> before = links();
  std::vector<std::string> buttons, afterOne, afterAll;
  ASSERT_TRUE(run({click(DELETE), selectLine(LIST, 1), click(DELETE), noteLines(&afterOne), noteButtons(&buttons),
                   click(DELETE_ALL), noteLines(&afterAll), noteButtons(&buttons), key(VK_ESC)}));
  EXPECT_EQ(gStuck, 0);
  // Delete without a chosen line did nothing (it was disabled); then the second went.
  EXPECT_EQ(afterOne, (std::vector<std::string>{"First (Feed, Quotes, IBM)", "Third (Feed, Quotes, SAP)"}));
  EXPECT_TRUE(afterAll.empty());
  EXPECT_EQ(buttons, (std::vector<std::string>{"---A", "----"}));
  EXPECT_EQ(model->getDDEItemCount(), 0);
  EXPECT_TRUE(controller->errors.empty());
}

TEST_F(DdeLinksTest, EscAndOkApplyNothingTyped) {
  for (USHORT end : {USHORT(0), USHORT(VK_ESC)}) {
    ASSERT_TRUE(run({type(APP, "Feed"), type(TOPIC, "Quotes"), type(ITEM, "IBM"), type(TARGET, "B2"),
                     end ? key(end) : click(1)}));
    EXPECT_EQ(model->getDDEItemCount(), 0);
  }
  EXPECT_EQ(gStuck, 0);
  EXPECT_EQ(model->adds, 0);
  EXPECT_TRUE(controller->errors.empty());
}
