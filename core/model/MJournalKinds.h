// The kinds of journal elements: the u32 that follows an element's header fields and picks
// its replay.  The numbers are part of the journal's byte form, so they never change; each
// comment names the payload that follows.
#pragma once

namespace MJournalKind {
enum Kind : int {
  cellCreated = 0,        // MAddress of a cell the request created
  cell = 1,               // the old cell's record
  layerProtection = 2,    // u32 layer, u32 old flag
  layerSize = 3,          // u32 layer, u32 old rows, u32 old columns
  calcSettings = 4,       // u32 mode, u32 iterations, u32 automatic recalculation, u32 read-only
  formatAdded = 5,        // none
  formatRestored = 6,     // MFormat record
  fontAdded = 7,          // none
  fontRestored = 8,       // MFont record
  cellFormat = 9,         // MAddress, u32 old format index
  scriptAdded = 10,       // string name
  script = 11,            // string name, string text, u32 flags
  layerAdded = 12,        // u32 index of the new layer
  layerRecord = 13,       // u32 layer, the old layer's record
  layerDeleted = 14,      // u32 layer, the layer's record
  sizes = 15,             // u32 layer, u32 ruler, ruler operation
  frameAdded = 16,        // string name
  frameDeleted = 17,      // frame record
  frameChanged = 18,      // the old frame's record
  nameDefined = 19,       // string name
  nameDefinition = 20,    // string name, MRange
  scriptName = 21,        // string current name, string name to restore
  printSettings = 22,     // print head record
  currencySettings = 23,  // 16 strings
  reordering = 24,        // MAddress, MAddress, u32 direction, u32 n, n u32 positions
  ddeItemAdded = 25,      // none
  ddeItemRemoved = 26,    // DDE item record
  cellFormatRun = 27,     // MAddress of the first cell, u32 n, u32 old format index of the
                          // n cells of that row from that column on
  emptyCellRun = 28,      // MAddress of the first cell, u32 n: the n cells of that row from
                          // that column on held nothing
  last = emptyCellRun
};
}  // namespace MJournalKind
