// The feed program: its command lines, the usage text and the simulation's properties.
// A helper process holds the table while the program runs, as a watcher would.

#include "FeedRaw.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace feedtest;

namespace {

const char kUsage[] =
    "To send a single value to the Vorn Real Time System, type \"FEED key1 key2 value\"\n"
    "where key1 & 2 are strings denoting the keys used to look up the values\n"
    "value is a number which contains the value to set.\n"
    "To run the feed program continuously, type \"FEED -t\" at the command prompt\n";

std::string feedPath() { return vorn::test::binPath("feed"); }

double valueOf(const std::string& answer) {
  return answer.size() > 2 && answer[0] == '1' ? std::strtod(answer.c_str() + 2, nullptr)
                                                : NAN;
}

}  // namespace

TEST(FeedProgram, EveryOtherCommandLinePrintsTheUsage) {
  const std::vector<std::vector<std::string>> lines = {
      {}, {"-T"}, {"-t", "extra"}, {"a", "b"}, {"a"}, {"a", "b", "c", "d"}, {"t"}, {"--t"},
      {"-t "},
  };
  Helper holder;
  ASSERT_TRUE(holder.ready());
  for (const auto& args : lines) {
    RunResult r = run(feedPath(), args);
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "]";
    EXPECT_EQ(r.code, 0) << shown;
    EXPECT_EQ(r.output, kUsage) << shown;
  }
  // None of them posted anything.
  EXPECT_EQ(readRaw().count(), 0);
}

TEST(FeedProgram, ThreeArgumentsStoreTheValueAsAtofReadsIt) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"12.5", 12.5}, {"x", 0}, {"-3.25e2", -325}, {"7.5abc", 7.5}, {"  42", 42}, {"", 0},
  };
  Helper holder;
  ASSERT_TRUE(holder.ready());
  int i = 0;
  for (const Case& c : cases) {
    std::string k2 = "K" + std::to_string(i++);
    RunResult r = run(feedPath(), {"A", k2, c.text});
    EXPECT_EQ(r.code, 0) << c.text;
    EXPECT_EQ(r.output, "") << c.text;
    EXPECT_EQ(valueOf(holder.ask("get a " + k2)), c.expected) << c.text;
  }
  // A later post to the same pair replaces the value.
  ASSERT_EQ(run(feedPath(), {"a", "k0", "99"}).code, 0);
  EXPECT_EQ(holder.ask("get A K0"), "1 99");
}

TEST(FeedProgram, FullTableIsNotReported) {
  Helper holder;
  ASSERT_TRUE(holder.ready());
  ASSERT_EQ(holder.ask("fill 2500 F"), "2500");
  RunResult r = run(feedPath(), {"NEW", "PAIR", "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(holder.ask("get NEW PAIR"), "0");
  r = run(feedPath(), {"F7", "x", "-1"});  // an existing pair is still updated
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(holder.ask("get f7 x"), "1 -1");
}

TEST(FeedProgram, NoTableIsReportedAsAFailure) {
  RunResult r = run(feedPath(), {"A", "B", "1"}, {"VORN_PREFIX=bad/prefix"});
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.output, "");
}

TEST(FeedProgram, SimulationPostsWholeCentsAndBoundedRates) {
  struct Rate {
    double initial, upper, lower;
  };
  const std::map<std::string, double> stocks = {
      {"HOPII", 75}, {"STONE", 35}, {"VORNC", 17}, {"CARGZ", 30}, {"ARCSD", 13}, {"SNTFE", 37},
      {"FLAGS", 16}, {"PHNIX", 9},  {"ALBQU", 19}, {"CACTS", 62}, {"TBLWD", 24},
  };
  const std::map<std::string, Rate> currencies = {
      {"DM", {1.55, 1.63, 1.47}},     {"RAND", {3.6, 4.1, 3.3}},
      {"FRANC", {5.1, 5.5, 4.85}},    {"POUND", {0.62, 0.7, 0.57}},
      {"PESATA", {125, 137, 115}},    {"ESCUDO", {150, 183, 135}},
  };
  Helper watcher;
  ASSERT_TRUE(watcher.ready());
  Child feed(feedPath(), {"-t"});
  ASSERT_TRUE(feed.started());

  // Sample every posted value for about a second.
  std::map<std::string, std::vector<double>> seen;  // distinct successive values per pair
  auto record = [&](const std::string& k1, const std::string& k2) {
    std::string answer = watcher.ask("get " + k1 + " " + k2);
    if (answer == "0") return;
    double v = valueOf(answer);
    auto& list = seen[k1 + "/" + k2];
    if (list.empty() || list.back() != v) list.push_back(v);
  };
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1100)) {
    for (const auto& [ticker, price] : stocks) record("BID", ticker);
    for (const auto& [name, rate] : currencies) {
      record(name, "CURRENT");
      record(name, "+30");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  feed.kill(SIGTERM);
  feed.wait();

  // The simulation posts exactly its 23 pairs.
  RawTable raw = readRaw();
  ASSERT_TRUE(raw.present);
  EXPECT_EQ(raw.count(), 23);
  std::set<std::string> pairs;
  for (int i = 0; i < raw.count(); ++i) pairs.insert(raw.entry(i).key1 + "/" + raw.entry(i).key2);
  for (const auto& [ticker, price] : stocks) EXPECT_EQ(pairs.count("BID/" + ticker), 1u);
  for (const auto& [name, rate] : currencies) {
    EXPECT_EQ(pairs.count(name + "/CURRENT"), 1u);
    EXPECT_EQ(pairs.count(name + "/+30"), 1u);
  }

  bool anyMoved = false;
  for (const auto& [ticker, initial] : stocks) {
    const auto& list = seen["BID/" + ticker];
    ASSERT_FALSE(list.empty()) << ticker;
    // The first cycle posts the starting values.
    EXPECT_EQ(list.front(), initial) << ticker;
    for (double v : list) {
      EXPECT_NEAR(v, std::round(v * 100) / 100, 1e-9) << ticker << " " << v;
      EXPECT_GT(v, 0) << ticker;
    }
    // A step moves a price by at most 1 % (and the cent that truncation drops); the bound
    // leaves room for a few cycles that the sampling may have missed on a busy machine.
    for (size_t i = 1; i < list.size(); ++i) {
      EXPECT_LE(list[i], list[i - 1] * 1.05) << ticker;
      EXPECT_GE(list[i], list[i - 1] * 0.95 - 0.05) << ticker;
    }
    if (list.size() > 1) anyMoved = true;
  }
  for (const auto& [name, rate] : currencies) {
    for (const char* which : {"CURRENT", "+30"}) {
      const auto& list = seen[name + "/" + which];
      ASSERT_FALSE(list.empty()) << name << which;
      EXPECT_EQ(list.front(), rate.initial) << name << which;
      for (double v : list) {
        EXPECT_GE(v, rate.lower) << name << which;
        EXPECT_LE(v, rate.upper) << name << which;
      }
      if (list.size() > 1) anyMoved = true;
    }
  }
  EXPECT_TRUE(anyMoved) << "about five cycles ran, so some value changed";
}

// feed -t stopped by Ctrl+C, SIGTERM or SIGHUP ends its loop, detaches and exits 0, so its
// object does not stay in /dev/shm until the next program attaches.
TEST(FeedProgram, SimulationStopsCleanlyOnTheStopSignals) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Child feed(feedPath(), {"-t"});
    ASSERT_TRUE(feed.started());
    // Waits until the first round is posted (the object then exists and holds values).
    bool posted = false;
    for (auto start = std::chrono::steady_clock::now();
         !posted && std::chrono::steady_clock::now() - start < std::chrono::seconds(30);) {
      int fd = shm_open(tableObjectName().c_str(), O_RDONLY, 0);
      if (fd >= 0) {
        int32_t count = 0;
        posted = pread(fd, &count, 4, 4096) == 4 && count > 0;
        close(fd);
      }
      if (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(posted);
    feed.kill(sig);
    EXPECT_EQ(feed.wait(), 0);
    int fd = shm_open(tableObjectName().c_str(), O_RDONLY, 0);
    EXPECT_LT(fd, 0) << "the object is gone with its last user";
    if (fd >= 0) close(fd);
  }
}
