// File names at the program's edges.
//
// Names come from outside as UTF-8 (the command line, the file dialog, drops); inside they
// are code page 850 like every text, and the platform layer's file calls turn them back into
// UTF-8 at the file system.  A name code page 850 cannot hold is refused (error 214 naming
// it), never changed into another name.  Before the open-model lookup a name is made whole:
// absolute (joined to the working directory) and canonical (the folder resolved), so one
// file is one name however it was typed.
#pragma once

#include <string>

class MException;

namespace appnames {

// UTF-8 to code page 850: false when a character has no code page 850 form or the UTF-8 is
// malformed (out is then unspecified).
bool utf8ToCp850(const char* utf8, std::string& out);
// Code page 850 to UTF-8.
std::string cp850ToUtf8(const char* cp850);

// The whole name of a file given as code page 850: a name starting with "/" stays as it
// is, any other is joined to dir ("" is the root) with "/"; then the folder part is
// resolved (symbolic links, "." and "..") when the folder exists.  Returns false and sets
// error 214 naming the file when the resolved folder cannot be held in code page 850.
bool wholeName(const char* name, const char* dir, std::string& out, MException* error);

// Whether a file may be read as a workbook: only an existing regular file may (it is
// opened without blocking and then looked at, so a FIFO never holds the caller).  A
// folder, FIFO, socket or device sets error 204 naming it and gives false.  A file that
// does not exist gives true: the reader then reports it as it always does.
bool isReadableKind(const char* cp850Name, MException* error);

// The folder part of a name (up to its last "/", without it); "" for the root or a name
// without a folder.
std::string folderOf(const char* name);

// The current working directory in code page 850, the root as "" so that callers append
// "/name"; false when it cannot be held in code page 850.
bool currentDirectory(std::string& out);

}  // namespace appnames
