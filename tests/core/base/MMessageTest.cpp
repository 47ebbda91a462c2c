// The message's constructors set the fields the request protocol reads; the message owns
// (and deletes) its argument record and its own copy of the poster's selection.

#include "base/MMessage.h"

#include "base/MCondition.h"
#include "model/MRequestArgs.h"

#include <gtest/gtest.h>

namespace {

// The destructor overrides the one in MRequestArgs, so a delete through the base pointer still
// reaches this count. The counter belongs to the test and must outlive the record.
struct CountedArgs : MRequestArgs {
  explicit CountedArgs(int* deleted) : deleted(deleted) {}
  ~CountedArgs() override { ++*deleted; }
  int* deleted;
};

TEST(MMessage, ConstructorsSetJournaledFlagSelectionAndFields) {
  MSelection sel;
  sel.init();
  MAddress b2(1, 1, 0);
  sel.set(&b2);
  // Records 0 to 4 go to messages and die with them; 5 to 8 stay with the test, which deletes them
  // at the end. Deleting one of the first five there would free it twice.
  MRequestArgs* args[9];
  for (MRequestArgs*& a : args) a = new MRequestArgs(3);
  int error = 0, result = 0;
  MCondition done;
  // The checks below only compare the address of done, so it gets no real event.
  done.hev = NULLHANDLE;

  // hasSelection does double duty: it is the expected field value and it chooses whether the
  // message's selection is compared with sel or with an empty one.
  struct Expect {
    MMessage* m;
    int journaled, hasSelection, code, intArg;
    MRequestArgs* args;
    void* first;
    void* second;
    MCondition* completion;
  };
  Expect cases[] = {
      {new MMessage(5, &sel, 1001, args[0], &error, &result, &done), 1, 1, 1001, 5, args[0], &error, &result, &done},
      {new MMessage(5, nullptr, 1001, args[1], &error, &result, &done), 1, 0, 1001, 5, args[1], &error, &result, &done},
      {new MMessage(6, 1002, args[2], &error, &result, &done), 0, 0, 1002, 6, args[2], &error, &result, &done},
      {new MMessage(7, 1003, &done), 0, 0, 1003, 7, nullptr, nullptr, nullptr, &done},
      {new MMessage(8, 1004, static_cast<void*>(&error), &done), 0, 0, 1004, 8, nullptr, &error, nullptr, &done},
      {new MMessage(9, &sel, 1005), 1, 1, 1005, 9, nullptr, nullptr, nullptr, nullptr},
      {new MMessage(9, nullptr, 1005), 1, 0, 1005, 9, nullptr, nullptr, nullptr, nullptr},
      {new MMessage(10, &sel, 1006, args[3]), 1, 1, 1006, 10, args[3], nullptr, nullptr, nullptr},
      {new MMessage(11, 1007, args[4]), 0, 0, 1007, 11, args[4], nullptr, nullptr, nullptr},
      {new MMessage(-1, 1008), 0, 0, 1008, -1, nullptr, nullptr, nullptr, nullptr},
      {new MMessage(), 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Expect& e = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.m->journaled, e.journaled);
    EXPECT_EQ(e.m->hasSelection, e.hasSelection);
    EXPECT_EQ(e.m->code, e.code);
    EXPECT_EQ(e.m->intArg, e.intArg);
    EXPECT_EQ(e.m->args, e.args);
    EXPECT_EQ(e.m->firstPayload, e.first);
    EXPECT_EQ(e.m->secondPayload, e.second);
    EXPECT_EQ(e.m->completion, e.completion);
    MSelection empty;
    empty.init();
    // areDifferent gives 0 for equal selections. A message built without a selection must still
    // hold a usable empty one.
    EXPECT_EQ(e.m->selection.areDifferent(e.hasSelection ? &sel : &empty), 0);
    empty.free();
    delete e.m;
  }
  for (int i = 5; i < 9; ++i) delete args[i];
  sel.free();
}

TEST(MMessage, OwnsADeepCopyOfTheSelectionAndItsArgumentRecord) {
  MSelection sel;
  sel.init();
  MAddress c3(2, 2, 0);
  sel.set(&c3);
  int deleted = 0;
  MMessage* m = new MMessage(0, &sel, 1001, new CountedArgs(&deleted));
  MSelection before;
  // Keeps the state from before the change, since sel can't serve as the reference once it is
  // altered.
  before.init(&sel, 1);
  MAddress d9(8, 3, 0);
  sel.set(&d9);  // the poster changes its own selection after posting
  EXPECT_EQ(m->selection.areDifferent(&before), 0);
  // The 1 also shows that areDifferent can tell these selections apart, so the 0 above means
  // something.
  EXPECT_EQ(m->selection.areDifferent(&sel), 1);
  sel.free();  // and frees it: the message's copy stays valid
  EXPECT_EQ(m->selection.areDifferent(&before), 0);
  delete m;
  // Exactly one deletion: 0 would mean a leaked record, 2 a double delete.
  EXPECT_EQ(deleted, 1);
  before.free();
}

}  // namespace
