// A stream on a file, with an 8 KB cache window; transfers above 8 KB bypass the cache.
//
// Every error reaches the writer: the stream's error state records the failures of reads,
// writes, flushes and the close, and close() returns the final code, so a writer can always
// tell a failed save (call close() and test its result before replacing anything).  The
// destructor closes a stream nobody closed.
#pragma once

#include "base/MStream.h"
#include "pm/dos.h"

class MFileStream : public MStream {
 public:
  static constexpr int CACHE_SIZE = 8192;
  // The text the file-type attribute gets from setTypeEA().
  static constexpr const char* WORKBOOK_TYPE = "Vorn Workbook File";

  // Mode 3 (CREATING_NEW) creates a new file for writing and fails when the name exists.
  static constexpr int CREATING_NEW = 3;

  // Mode 2 creates or replaces the file for writing; mode 3 creates a new one; any other
  // mode opens an existing file for reading.  The file is held deny-read-write while the stream is open.  A failed open
  // leaves the stream in error.
  MFileStream(int mode, const char* fileName);
  ~MFileStream() override;

  void setTypeEA() override;
  void setTypeEA(const char* type) override;
  int getPos() override { return position; }
  int getStreamLen() override;
  int seek(int pos) override;
  int write(const void* data, int n) override;
  int read(void* dst, int n) override;
  int atEnd() override { return getPos() >= getStreamLen(); }

  // Writes out the cache window (writing mode) and closes it.
  void flushCache();
  // Flushes, closes the file and returns the stream's error code (0 when everything that
  // was written reached the file).  Later calls do nothing but return the code.
  int close();
  int isOpen() const { return handle != 0; }
  // Writes the cache out and makes the file's data durable (fsync); the stream's error code.
  int sync();
  // Gives the file the permission bits of the file at path; the system return code.
  unsigned long copyModeFrom(const char* path);

 private:
  // Puts the stream in error with a system return code (nothing for 0).
  void recordRC(APIRET rc);
  // The stream is usable: no error so far and the file still open.
  bool usable();

  char* cache = nullptr;
  int cacheFill = 0;
  int cacheStart = -1;
  int cacheOffset = 0;
  int position = 0;
  HFILE handle = 0;
  // The file's length while reading: nobody else can change a file held deny-write.
  int readLength = -1;
};

// Before a save replaces fileName: moves the existing file to the same name with its
// extension (after the last full stop of the final path component; only "/" separates
// components) replaced by `extension`, replacing an older backup.  Does nothing for a name
// without an extension, when the backup name would be the file's own name, or when the file
// does not exist (an older backup then stays).  Returns 1 when a backup was made, else 0.
int makeBackupFile(const char* fileName, const char* extension);
