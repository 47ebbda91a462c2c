/*
 * Builds the request records that travel through MQueue and releases what they own. Each
 * constructor passes its arguments to setUp, with zeros and nulls for what its form lacks, so
 * setUp is the one place that gives the fields their values. The journaled flag follows from the
 * form used, not from the selection: the forms with a selection parameter set it even when that
 * pointer is null.
 */
#include "base/MMessage.h"

#include "base/MRequestArgs.h"

void MMessage::setUp(int intArg_, const MSelection* selection_, int journaled_, int code_,
                     MRequestArgs* args_, void* firstPayload_, void* secondPayload_,
                     MCondition* completion_) {
  code = code_;
  journaled = journaled_;
  args = args_;
  secondPayload = secondPayload_;
  firstPayload = firstPayload_;
  completion = completion_;
  hasSelection = selection_ != nullptr ? 1 : 0;
  if (selection_ != nullptr) selection.init(selection_, 1);
  else selection.init();
  intArg = intArg_;
}

MMessage::MMessage() { setUp(0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr); }

MMessage::MMessage(int intArg_, const MSelection* selection_, int code_, MRequestArgs* args_,
                   void* firstPayload_, void* secondPayload_, MCondition* completion_) {
  setUp(intArg_, selection_, 1, code_, args_, firstPayload_, secondPayload_, completion_);
}

MMessage::MMessage(int intArg_, const MSelection* selection_, int code_) {
  setUp(intArg_, selection_, 1, code_, nullptr, nullptr, nullptr, nullptr);
}

MMessage::MMessage(int intArg_, const MSelection* selection_, int code_, MRequestArgs* args_) {
  setUp(intArg_, selection_, 1, code_, args_, nullptr, nullptr, nullptr);
}

MMessage::MMessage(int intArg_, int code_, MRequestArgs* args_, void* firstPayload_,
                   void* secondPayload_, MCondition* completion_) {
  setUp(intArg_, nullptr, 0, code_, args_, firstPayload_, secondPayload_, completion_);
}

MMessage::MMessage(int intArg_, int code_, MCondition* completion_) {
  setUp(intArg_, nullptr, 0, code_, nullptr, nullptr, nullptr, completion_);
}

MMessage::MMessage(int intArg_, int code_, void* firstPayload_, MCondition* completion_) {
  setUp(intArg_, nullptr, 0, code_, nullptr, firstPayload_, nullptr, completion_);
}

MMessage::MMessage(int intArg_, int code_, MRequestArgs* args_) {
  setUp(intArg_, nullptr, 0, code_, args_, nullptr, nullptr, nullptr);
}

MMessage::MMessage(int intArg_, int code_) {
  setUp(intArg_, nullptr, 0, code_, nullptr, nullptr, nullptr, nullptr);
}

MMessage::~MMessage() {
  // The class header only declares MRequestArgs, so its full definition must be included here for
  // delete to run the destructor. A null args is fine, as deleting null does nothing.
  delete args;
  selection.free();
}
