// feedhelper: a process that has the feed library loaded and answers commands, one per
// line on standard input, with one line each on standard output.  Tests start it to have
// a second (third, ...) process attached to the table.
//
//   set K1 K2 V     -> result of setRTFValue (V as strtod reads it, so "nan" works)
//   get K1 K2       -> "1 <value>" or "0"
//   time            -> result of getRTFTime and the 12 bytes in hex
//   fill N PREFIX   -> N new pairs (PREFIX<i>, "x"); the number of results that were 1
//   threads T N P   -> T threads each insert N pairs (P<t>-<i>, "x") and read them back
//                      while the others do the same; the number of wrong results
//   exitbusy T      -> starts T threads that call the library without pause and ends the
//                      process while they run (nothing printed)
//   version         -> RTFVersion()
//   sleep MS        -> "ok" after MS milliseconds
//   quit            -> ends the process normally (the library detaches)
// A key written as "~" stands for the empty text.  At start the helper prints "ready";
// started as "feedhelper --set KEY" it first sets (KEY, "x") to 1.

#include <vornfeed.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <vector>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string keyArg(const std::string& s) { return s == "~" ? std::string() : s; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--set") == 0 && setRTFValue(argv[2], "x", 1) != 1)
    std::cout << "set failed" << std::endl;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    if (cmd == "set") {
      double v = std::strtod(c.c_str(), nullptr);
      std::cout << setRTFValue(keyArg(a).c_str(), keyArg(b).c_str(), v) << std::endl;
    } else if (cmd == "get") {
      double v = 0;
      int r = getRTFValue(keyArg(a).c_str(), keyArg(b).c_str(), &v);
      if (r) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        std::cout << r << ' ' << buf << std::endl;
      } else {
        std::cout << r << std::endl;
      }
    } else if (cmd == "time") {
      DATETIME t;
      std::memset(&t, 0xAB, sizeof t);  // shows whether getRTFTime wrote it
      int r = getRTFTime(&t);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(&t);
      std::cout << r;
      for (size_t i = 0; i < sizeof t; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, " %02x", p[i]);
        std::cout << buf;
      }
      std::cout << std::endl;
    } else if (cmd == "fill") {
      int n = std::atoi(a.c_str()), ok = 0;
      for (int i = 0; i < n; ++i) ok += setRTFValue((b + std::to_string(i)).c_str(), "x", i);
      std::cout << ok << std::endl;
    } else if (cmd == "threads") {
      int threads = std::atoi(a.c_str()), n = std::atoi(b.c_str());
      std::atomic<int> wrong{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
          for (int i = 0; i < n; ++i) {
            std::string k = c + std::to_string(t) + "-" + std::to_string(i);
            if (setRTFValue(k.c_str(), "x", i) != 1) ++wrong;
            double v = -1;
            if (getRTFValue(k.c_str(), "X", &v) != 1 || v != i) ++wrong;
          }
        });
      }
      for (std::thread& th : pool) th.join();
      std::cout << wrong.load() << std::endl;
    } else if (cmd == "exitbusy") {
      int threads = std::atoi(a.c_str());
      std::atomic<int> running{0};
      for (int t = 0; t < threads; ++t) {
        std::thread([&running, t] {
          std::string k = "busy" + std::to_string(t);
          double v = 0;
          ++running;
          for (long i = 0;; ++i) {
            setRTFValue(k.c_str(), "x", static_cast<double>(i));
            getRTFValue(k.c_str(), "x", &v);
            DATETIME dt;
            getRTFTime(&dt);
          }
        }).detach();
      }
      while (running.load() < threads) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::exit(0);
    } else if (cmd == "version") {
      std::cout << RTFVersion() << std::endl;
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a.c_str())));
      std::cout << "ok" << std::endl;
    } else if (cmd == "quit") {
      return 0;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}
