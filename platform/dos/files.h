// Open files and pipe ends behind HFILE handles.
#pragma once

#include "internal.h"

#include <string>

namespace vorn::dos {

struct OpenFile {
  enum class Kind { File, PipeClient, PipeServer };
  Kind kind = Kind::File;
  int fd = -1;      // the file, the client's connection, or the server's connected client
  int lockFd = -1;  // the descriptor carrying the share locks (its own open file description)
  // Pipe servers:
  int listenFd = -1;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::mutex m;  // pipe server state
  ~OpenFile();
};

HandleTable<OpenFile>& fileTable();

// "\pipe\NAME" (either slash, any case): true and the NAME, else false.
bool pipeName(const char* path, std::string& name);

// Opens the client end of a pipe (DosOpen).
APIRET openPipeClient(const std::string& name, PHFILE phf, PULONG pulAction);

}  // namespace vorn::dos
