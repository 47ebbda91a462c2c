// Opening and saving whole workbooks: the format sniffer behind request 1079, the readers
// and writers it dispatches to, and the save that never loses the old file.
//
// The foreign formats plug in here: their code registers a reader for the formats the
// sniffer recognises and a writer for their save types.  A recognised format without a
// reader, and a save type without a writer, give error 223 (naming the format) and touch
// nothing.
#pragma once

class MAddress;
class MChange;
class MException;
class MJournal;
class MModel;
class MRange;
class MStream;

namespace workbookFile {

// The formats the sniffer tells apart (the first 128 bytes of a stream).
enum Format {
  UNKNOWN = 0,
  NATIVE,       // "Vorn DPP"
  NATIVE_WIDE,  // "Vorn2DPP"
  LOTUS_WK1,    // WKS or WK1 (BOF version 0x0404 or 0x0406)
  LOTUS_WK3,    // BOF version 0x1000
  LOTUS_WK4,    // BOF version 0x1002
  LOTUS_1001,   // the multi-sheet variant (BOF version 0x1001)
  LOTUS_OTHER,  // BOF versions 0x1003 and 0x1005
  EXCEL_BIFF34, // BIFF3 or BIFF4 worksheet
  EXCEL_BIFF2,  // 09 00
  EXCEL5,       // a compound document or a BIFF5 record header
  WORKS,        // FF 00
  OLD_HEADER,   // 01 00 00 00 02|03 00 00 00
  FORMAT_COUNT
};

// The format of the first n bytes of a stream; only bytes that were read are compared.
Format sniff(const unsigned char* bytes, int n);
// The name the error text gives a format.
const char* formatName(Format format);

// A reader of a foreign format: reads the stream (at offset 0) into the model; head holds
// the first n bytes (up to 128) the sniffer read.
typedef void (*Reader)(MModel* model, MStream* stream, const unsigned char* head, int n, MException* error);
// Installs the reader of a format (null removes it); returns the previous one.
Reader setReader(Format format, Reader reader);

// A writer of a save type: writes the whole model (cells inside the filter only, when one
// is given) to the stream.
typedef void (*Writer)(MModel* model, MStream* stream, MException* error, const MRange* filter);
// Installs the writer of save type 1-5 (null removes it); returns the previous one.  Type 0
// is the own format and always present.
Writer setWriter(int saveType, Writer writer);

// The backup name of a file name: the extension of its final path component replaced by
// "VRB"; empty when the component has no ".", when the name is exempt (it ends with ".WK1",
// in any case) or when the backup would be the file itself.
void backupName(const char* fileName, char* out, int size);

// Steps of a save, for tests that stop a save between them: the hook runs after each step
// and a nonzero answer makes the save fail there (as a failing file system would).
enum SaveStep {
  STEP_WRITTEN = 1,      // the temporary file written, synced and closed
  STEP_BACKUP_LINKED,    // the old file linked (or copied) under the backup's temporary name
  STEP_RENAMED,          // the temporary renamed over the file
  STEP_BACKUP_RENAMED,   // the backup renamed over the older backup
  STEP_FOLDER_SYNCED     // the folder made durable
};
typedef int (*SaveStepHook)(int step);
SaveStepHook setSaveStepHook(SaveStepHook hook);

// Writes a file so that the old one is never lost: the content goes into a new temporary
// file in the target's folder, which is checked, synced and given the old file's mode; then,
// when wanted, the old file becomes the backup (a hard link, or a copy where links fail,
// renamed over an older backup); then the temporary is renamed over the file (a symbolic
// link's target) and the folder synced.  write(stream, context) fills the temporary; a
// failure (of write, of the stream, of any step) removes the temporary and leaves file and
// backup as they were.  1 on success; 0 with the error in `error`.
typedef void (*ContentWriter)(MStream* stream, void* context, MException* error);
int safeSave(const char* fileName, int wantBackup, ContentWriter write, void* context, MException* error);

// Request 1064: the text of the stream into cells from the start address (see
// MTextImport.cpp).
void importText(MModel* model, MStream* stream, const MAddress* start, int handled, MException* error,
                MChange* change, MJournal* journal);

}  // namespace workbookFile
