// Per-user naming shared by every family of the platform layer.
//
// Every object the layer makes outside the process belongs to one user and carries one
// private prefix, so that parallel test runs and a user's own running programs never share
// state:
//   VORN_PREFIX   the prefix (empty when unset); only [A-Za-z0-9._-], at most 64 characters.
//                 A prefix with any other character is refused: every call that needs a
//                 per-user object then fails (ERROR_INVALID_NAME) instead of using a name
//                 the environment could steer elsewhere.
//
// Where the objects live:
//   shared memory   POSIX shared-memory objects "/vorn-<uid>-<prefix><NAME>" (on Linux the
//                   files /dev/shm/vorn-<uid>-<prefix><NAME>), mode 0600.  A layer name
//                   "\sharemem\NAME" maps to NAME folded to upper case.  Objects of the layer
//                   itself use names starting with "~" (the shared semaphore table, giveable
//                   blocks), which no layer NAME can produce.
//   runtime folder  $XDG_RUNTIME_DIR/vorn when XDG_RUNTIME_DIR is an absolute path to a
//                   folder of the user, else /tmp/vorn-<uid>; created mode 0700 (a wider
//                   mode is narrowed); refused when it is a symbolic link, not a folder, or
//                   not owned by the user.  Named pipes "\pipe\NAME" are the
//                   local sockets <runtime folder>/<prefix>pipe.NAME.
//   profile         see pm/prf.h (VORN_PROFILE).
#pragma once

#include "pm/types.h"

#include <string>
#include <string_view>

namespace vorn::env {

// The validated prefix.  false when VORN_PREFIX holds a character outside [A-Za-z0-9._-]
// or is longer than 64 characters (out is then empty).
bool prefix(std::string& out);

// True when name is a usable object name: 1 to 100 characters from [A-Za-z0-9._-], and
// neither "." nor ".." nor containing "..".
bool validName(std::string_view name);

// The runtime folder (created on first use, 0700).  NO_ERROR, or ERROR_ACCESS_DENIED when
// the folder exists but is a link, not a folder, or someone else's; ERROR_PATH_NOT_FOUND
// when it cannot be made.
APIRET runtimeDir(std::string& out);

// <runtime folder>/<prefix><name> for a valid name.  ERROR_INVALID_NAME for a bad name or
// prefix, ERROR_FILENAME_EXCED_RANGE when the path would not fit a local socket address.
APIRET runtimePath(std::string_view name, std::string& out);

// "/vorn-<uid>-<prefix><name>" for a valid name (ERROR_INVALID_NAME otherwise).
APIRET shmObjectName(std::string_view name, std::string& out);

// "vorn-<uid>-": the part of every shared-memory object name of this user, any prefix.
std::string shmUserStem();

}  // namespace vorn::env
