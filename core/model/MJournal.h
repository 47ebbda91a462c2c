// MJournal: the undo record of one request, an in-memory stream of elements.
//
// Each element is a 12-byte header, then the payload of its kind:
//   u32 offset of the previous element's start (0xFFFFFFFF for the first), u32 identity of
//   the model, u32 kind (MJournalKind).
// The chain of previous offsets lets replay walk the elements newest first without an
// index.  The model identity is a 32-bit id from a registry of live models (never a
// truncated pointer); replay applies an element only to the model that wrote it.
//
// Replaying an element restores the old state and writes the element that would redo the
// change into another journal, so undo and redo are the same operation on different stacks.
// Journals never leave memory.
#pragma once

#include <cstdint>

#include "base/MMemoryStream.h"
#include "base/MSelection.h"

class MChange;
class MModel;

class MJournal : public MMemoryStream {
 public:
  // Empty journal of the model, remembering a copy of the selection (empty for none).
  MJournal(MModel* model, const MSelection* selection);
  ~MJournal() override;

  // Journals never become files.
  void setTypeEA() override {}
  void setTypeEA(const char*) override {}

  // Starts an element: sets the has-elements flag, writes the header and makes the element
  // the last one.  The caller then writes the payload.
  void beginElement(MModel* model, int kind);
  // Closes the element (nothing to do: the next element's header follows the payload).
  void endElement() {}
  // Journals a cell that held nothing (MCell::isEmpty) before the request changes it, in
  // place of its record: neighbours in one row go out as one element 28, a cell on its own
  // as element 0.  Undo of either empties the cells again.  The open run is written before
  // any later element and before the journal is read, so elements keep their order.
  void noteEmptyCell(MModel* model, const MAddress& at);
  int getStreamLen() override;
  int seek(int pos) override;
  int read(void* dst, int n) override;
  char* getBuffer() override;
  // Replays every element, newest first, into its model; inverse elements go to other when
  // given.  Journals of at least 10,100 bytes report progress between elements.
  void undo(MChange* change, MJournal* other);

  MModel* getModel() const { return model; }
  const MSelection* getSelection() const { return &selection; }
  int hasElements() const { return elements; }
  int getMask() const { return mask; }
  void addMask(int bits) { mask |= bits; }

  // The registry id of a live model (0 for null) and the model of an id (null when that
  // model no longer exists).
  static uint32_t modelId(MModel* model);
  static MModel* modelFromId(uint32_t id);
  // Called by the model's constructor and destructor.
  static uint32_t registerModel(MModel* model);
  static void unregisterModel(MModel* model);

 private:
  MModel* model;
  // The registry id of `model`, looked up once: a journal writes thousands of elements of its
  // own model, and the registry takes a lock.
  uint32_t modelIdentity;
  MSelection selection;
  int32_t elements;
  int32_t lastElement;
  int32_t mask;
  // The open run of empty cells: count cells of model from (row, col) of layer on.
  void flushEmptyRun();
  void writeHeader(MModel* model, int kind);
  MModel* runModel = nullptr;
  int runLayer = 0;
  int runRow = 0;
  int runCol = 0;
  int runCount = 0;
};
