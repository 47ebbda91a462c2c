// The other process of the control-program tests.  Commands (first argument):
//   shm-write NAME SIZE BYTE   get or make \sharemem\NAME, fill it with BYTE, print "ready",
//                              wait for EOF on stdin, free it, print "freed"
//   shm-read NAME              print the first byte of \sharemem\NAME, or "missing"
//   shm-churn NAME N           N times: get or make \sharemem\NAME (its maker stamps the
//                              first word), check the stamp, free it; print "ok" or "bad"
//   shm-hold NAME              get \sharemem\NAME, print "ready", then sleep (to be killed)
//   mutex-hold HANDLE          open the shared mutex semaphore, request it, print "owned",
//                              then sleep (to be killed)
//   mutex-cycle HANDLE N       open it, request and release it N times, print "done"
//   robust-hold NAME           lock the robust mutex at the start of \sharemem\NAME, print
//                              "locked", then sleep (to be killed)
//   give-read TOKEN            print "waiting", wait for a line, map the giveable block,
//                              print its first text and size, free it, print "freed"
//   give-hold TOKEN            the same, holding the block until a second line, then
//                              printing its first text again before it frees it
//   kept-hold ID               map the kept block, print its first byte, how many bytes equal
//                              it and its size, wait for a line, print them again, free it,
//                              print "freed", wait for EOF
//   give-each                  print "waiting"; for each line, a token: map that block, print
//                              its first text and sizes (or "rc N"), free it, print "freed"
//   file-open PATH ACTION MODE DosOpen with the numbers given (hex); print the return code;
//                              when it opened, print "open" and hold the file until EOF
//   pipe-server NAME N         create the pipe, print "listening", serve N clients (print
//                              each message read), then close
#include "pm/dos.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void say(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

void waitForEof() {
  char buf[256];
  while (std::fgets(buf, sizeof buf, stdin)) {
  }
}

[[noreturn]] void sleepForever() {
  for (;;) pause();
}

std::string shmName(const char* n) { return std::string("\\sharemem\\") + n; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  if (cmd == "shm-write" && argc == 5) {
    PVOID p = nullptr;
    ULONG size = ULONG(std::strtoul(argv[3], nullptr, 10));
    APIRET rc = VornGetOrAllocSharedMem(&p, shmName(argv[2]).c_str(), size, PAG_READ | PAG_WRITE | PAG_COMMIT,
                                        nullptr, nullptr, nullptr);
    if (rc != NO_ERROR) {
      say("rc " + std::to_string(rc));
      return 1;
    }
    std::memset(p, std::atoi(argv[4]), size);
    say("ready");
    waitForEof();
    rc = DosFreeMem(p);
    say(rc == NO_ERROR ? "freed" : "rc " + std::to_string(rc));
    return 0;
  }
  if (cmd == "shm-read" && argc == 3) {
    PVOID p = nullptr;
    APIRET rc = DosGetNamedSharedMem(&p, shmName(argv[2]).c_str(), PAG_READ | PAG_WRITE);
    if (rc == ERROR_FILE_NOT_FOUND) {
      say("missing");
      return 0;
    }
    if (rc != NO_ERROR) {
      say("rc " + std::to_string(rc));
      return 1;
    }
    say(std::to_string(static_cast<unsigned char*>(p)[0]));
    DosFreeMem(p);
    return 0;
  }
  if (cmd == "shm-churn" && argc == 4) {
    long n = std::strtol(argv[3], nullptr, 10);
    auto stamp = [](PVOID base, ULONG, PVOID) { *static_cast<volatile uint32_t*>(base) = 0xC0FFEE11u; };
    for (long i = 0; i < n; i++) {
      PVOID p = nullptr;
      APIRET rc = VornGetOrAllocSharedMem(&p, shmName(argv[2]).c_str(), 4096, PAG_READ | PAG_WRITE, stamp, nullptr,
                                          nullptr);
      if (rc != NO_ERROR || *static_cast<volatile uint32_t*>(p) != 0xC0FFEE11u) {
        say("bad " + std::to_string(i) + " rc " + std::to_string(rc));
        return 1;
      }
      if (DosFreeMem(p) != NO_ERROR) {
        say("bad free " + std::to_string(i));
        return 1;
      }
    }
    say("ok");
    return 0;
  }
  if (cmd == "shm-hold" && argc == 3) {
    PVOID p = nullptr;
    APIRET rc = VornGetOrAllocSharedMem(&p, shmName(argv[2]).c_str(), 4096, PAG_READ | PAG_WRITE, nullptr, nullptr,
                                        nullptr);
    if (rc != NO_ERROR) {
      say("rc " + std::to_string(rc));
      return 1;
    }
    static_cast<unsigned char*>(p)[0] = 0x5A;
    say("ready");
    sleepForever();
  }
  if ((cmd == "mutex-hold" && argc == 3) || (cmd == "mutex-cycle" && argc == 4)) {
    HMTX h = HMTX(std::strtoul(argv[2], nullptr, 0));
    APIRET rc = DosOpenMutexSem(nullptr, &h);
    if (rc != NO_ERROR) {
      say("rc " + std::to_string(rc));
      return 1;
    }
    if (cmd == "mutex-hold") {
      rc = DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
      say(rc == NO_ERROR ? "owned" : "rc " + std::to_string(rc));
      sleepForever();
    }
    long n = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < n; i++) {
      DosRequestMutexSem(h, SEM_INDEFINITE_WAIT);
      DosReleaseMutexSem(h);
    }
    DosCloseMutexSem(h);
    say("done");
    return 0;
  }
  if (cmd == "robust-hold" && argc == 3) {
    PVOID p = nullptr;
    APIRET rc = DosGetNamedSharedMem(&p, shmName(argv[2]).c_str(), PAG_READ | PAG_WRITE);
    if (rc != NO_ERROR) {
      say("rc " + std::to_string(rc));
      return 1;
    }
    rc = VornSharedMutexLock(static_cast<pthread_mutex_t*>(p), SEM_INDEFINITE_WAIT);
    say(rc == NO_ERROR ? "locked" : "rc " + std::to_string(rc));
    sleepForever();
  }
  if (cmd == "give-each" && argc == 2) {
    say("waiting");
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
      PVOID p = nullptr;
      APIRET rc = DosGetGivenSharedMem(std::strtoull(line, nullptr, 0), &p);
      if (rc != NO_ERROR) {
        say("rc " + std::to_string(rc));
        continue;
      }
      ULONG cb = 0, flags = 0, exact = 0;
      DosQueryMem(p, &cb, &flags);
      VornQuerySharedMemSize(p, &exact);
      say(std::string(static_cast<char*>(p)) + " " + std::to_string(cb) + " " + std::to_string(exact));
      say(DosFreeMem(p) == NO_ERROR ? "freed" : "not freed");
    }
    return 0;
  }
  if ((cmd == "give-read" || cmd == "give-hold") && argc == 3) {
    say("waiting");
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    PVOID p = nullptr;
    APIRET rc = DosGetGivenSharedMem(std::strtoull(argv[2], nullptr, 0), &p);
    if (rc != NO_ERROR) {
      say("rc " + std::to_string(rc));
      return 0;
    }
    ULONG cb = 0, flags = 0, exact = 0;
    DosQueryMem(p, &cb, &flags);
    VornQuerySharedMemSize(p, &exact);
    say(std::string(static_cast<char*>(p)) + " " + std::to_string(cb) + " " + std::to_string(exact));
    if (cmd == "give-hold") {
      if (!std::fgets(line, sizeof line, stdin)) return 1;
      say(static_cast<char*>(p));
    }
    rc = DosFreeMem(p);
    say(rc == NO_ERROR ? "freed" : "rc " + std::to_string(rc));
    return 0;
  }
  if (cmd == "kept-hold" && argc == 3) {
    PVOID p = nullptr;
    APIRET rc = VornMapKeptSharedMem(std::strtoull(argv[2], nullptr, 0), &p);
    if (rc != NO_ERROR) {
      say("rc " + std::to_string(rc));
      return 0;
    }
    ULONG exact = 0;
    VornQuerySharedMemSize(p, &exact);
    auto bytes = [&] {
      const char* b = static_cast<const char*>(p);
      size_t same = 0;
      for (ULONG i = 0; i < exact; ++i) same += b[i] == b[0];
      return std::string(1, b[0]) + " " + std::to_string(same) + " " + std::to_string(exact);
    };
    say(bytes());
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    say(bytes());
    rc = DosFreeMem(p);
    say(rc == NO_ERROR ? "freed" : "rc " + std::to_string(rc));
    waitForEof();
    return 0;
  }
  if (cmd == "file-open" && argc == 5) {
    HFILE hf = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(argv[2], &hf, &action, 0, FILE_NORMAL, ULONG(std::strtoul(argv[3], nullptr, 16)),
                        ULONG(std::strtoul(argv[4], nullptr, 16)), nullptr);
    say("rc " + std::to_string(rc));
    if (rc == NO_ERROR) {
      say("open");
      waitForEof();
      DosClose(hf);
    }
    return 0;
  }
  if (cmd == "pipe-server" && argc == 4) {
    HPIPE hp = 0;
    std::string name = std::string("\\pipe\\") + argv[2];
    APIRET rc = DosCreateNPipe(name.c_str(), &hp, NP_ACCESS_INBOUND, NP_TYPE_MESSAGE | NP_READMODE_MESSAGE | 1, 256,
                               256, 0);
    if (rc != NO_ERROR) {
      say("rc " + std::to_string(rc));
      return 1;
    }
    say("listening");
    long n = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < n; i++) {
      rc = DosConnectNPipe(hp);
      if (rc != NO_ERROR) {
        say("rc " + std::to_string(rc));
        break;
      }
      char buf[512];
      ULONG got = 0;
      while (DosRead(hp, buf, sizeof buf - 1, &got) == NO_ERROR && got > 0) {
        buf[got] = 0;
        say("msg " + std::to_string(got) + " " + buf);
      }
      DosDisConnectNPipe(hp);
    }
    DosClose(hp);
    say("closed");
    return 0;
  }
  return 2;
}
