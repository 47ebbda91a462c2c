// The registry records of add-ins: one MAddIn per owner with its seven hooks, one
// MFuncAddIn per function that an add-in adds to the formula language.
#pragma once

#include "base/MObject.h"
#include "controller/VornAddIn.h"

class MAddIn : public MObject {
 public:
  explicit MAddIn(void* owner);
  ~MAddIn() override;
  // The hook of that kind, null when none (or for a kind outside 0 to 6).
  virtual void* getHook(int kind);
  virtual void setHook(int kind, void* entry);
  virtual void* getOwner();

 private:
  void* owner_;
  void* hooks_[VORN_HOOK_KINDS];
};

class MFuncAddIn : public MObject {
 public:
  static constexpr int MAX_TYPES = 9;

  MFuncAddIn();
  ~MFuncAddIn() override;
  // Frees the old texts, copies the five texts (null becomes empty), copies types up to the
  // first 0 or nine of them (types may be null), stores the entry.
  virtual void set(const char* name, const char* fbName, const char* prototype,
                   const char* description, const char* example, const int* types, void* entry);
  virtual const char* getName();
  virtual const char* getFBName();
  virtual const char* getFBPrototype();
  virtual const char* getFBDescription();
  virtual const char* getFBExample();
  virtual const int* getMembers();
  virtual void* getEntry();

 private:
  void freeTexts();
  char* name_ = nullptr;
  char* fbName_ = nullptr;
  char* prototype_ = nullptr;
  char* description_ = nullptr;
  char* example_ = nullptr;
  int types_[MAX_TYPES + 1] = {};
  void* entry_ = nullptr;
};
