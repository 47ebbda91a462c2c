// How the model reaches the workbook file code, which lies in a layer above it (core/files):
// the file layer installs this table when the library loads, and the model's workers for
// requests 1000, 1001, 1064, 1078 and 1079 call through it.  Without a table (a model layer
// on its own) they answer "not available yet", as every worker not built does.
#pragma once

class MException;
class MModel;
class MRange;
class MStream;
class MAddress;
class MChange;
class MJournal;

struct MModelFileOps {
  void (*saveFile)(MModel* model, MException* error, const MRange* filter);
  void (*openFile)(MModel* model, int handled, MException* error);
  void (*readFile)(MModel* model, MStream* stream, int handled, MException* error);
  void (*writeNativeFile)(MModel* model, MStream* stream, MException* error, const MRange* filter);
  void (*readNativeFile)(MModel* model, MStream* stream, MException* error);
  void (*importText)(MModel* model, MStream* stream, const MAddress* start, int handled, MException* error,
                     MChange* change, MJournal* journal);
};

// Installs the table (null removes it) and returns the previous one.
const MModelFileOps* setModelFileOps(const MModelFileOps* ops);
const MModelFileOps* modelFileOps();
