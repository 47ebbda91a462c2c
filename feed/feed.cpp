// feed: posts one value into the real-time feed table, or ("-t") posts simulated stock
// prices and currency rates five times a second until it is stopped.

#include <vornfeed.h>

#include <pm/dos.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const char kUsage[] =
    "To send a single value to the Vorn Real Time System, type \"FEED key1 key2 value\"\n"
    "where key1 & 2 are strings denoting the keys used to look up the values\n"
    "value is a number which contains the value to set.\n"
    "To run the feed program continuously, type \"FEED -t\" at the command prompt\n";

struct Stock {
  const char* ticker;
  double price;
};

struct Currency {
  const char* name;
  double spot;
  double forward;
  double upper;
  double lower;
};

Stock stocks[] = {
    {"HOPII", 75}, {"STONE", 35}, {"VORNC", 17}, {"CARGZ", 30}, {"ARCSD", 13}, {"SNTFE", 37},
    {"FLAGS", 16}, {"PHNIX", 9},  {"ALBQU", 19}, {"CACTS", 62}, {"TBLWD", 24},
};

Currency currencies[] = {
    {"DM", 1.55, 1.55, 1.63, 1.47},     {"RAND", 3.6, 3.6, 4.1, 3.3},
    {"FRANC", 5.1, 5.1, 5.5, 4.85},     {"POUND", 0.62, 0.62, 0.7, 0.57},
    {"PESATA", 125, 125, 137, 115},     {"ESCUDO", 150, 150, 183, 135},
};

// The runtime's generator of integers 0 to 32767 (the host C library's rand() has a wider
// range), never seeded, so every run posts the same sequence.
int draw() { return VornRand(); }

// One step of a rate: between -5 % and +4.9 % of the span, held within the bounds.
double stepRate(double rate, const Currency& c) {
  double span = c.upper - c.lower;
  rate = rate + span * ((draw() % 100) - 50) / 1000.0;
  if (rate > c.upper)
    rate = c.upper;
  else if (rate < c.lower)
    rate = c.lower;
  return rate;
}

// Set by SIGINT, SIGTERM and SIGHUP: the loop ends and main returns, so that the library
// detaches from the table on the way out (a signal's default action would leave the
// object behind until the next program attaches).  Only this program does this: the
// library never touches the signal handlers of the programs that load it.
volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int) { g_stop = 1; }

void stopOnSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void simulate() {
  while (g_stop == 0) {
    for (Stock& s : stocks) {
      setRTFValue("BID", s.ticker, s.price);
      double f = ((draw() / 32767.0) - 0.5) / 50.0 + 1.0;
      double price = s.price * f;
      price = price * 100;
      // Truncation toward zero to whole cents.
      s.price = static_cast<double>(static_cast<long long>(price)) / 100;
    }
    for (Currency& c : currencies) {
      setRTFValue(c.name, "CURRENT", c.spot);
      setRTFValue(c.name, "+30", c.forward);
      c.spot = stepRate(c.spot, c);
      c.forward = stepRate(c.forward, c);
    }
    // Sleeps in short steps, so that a stop is seen soon.
    for (int i = 0; i < 10 && g_stop == 0; ++i) DosSleep(20);
  }
}

// The library stays loaded without a table when the shared block could be neither found
// nor made; the change time then cannot be read.
bool tableAvailable() {
  DATETIME t;
  return getRTFTime(&t) == 0;
}

int noTable() {
  std::fputs("FEED: the real-time feed table is not available\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    if (!tableAvailable()) return noTable();
    // A full table is not reported.
    setRTFValue(argv[1], argv[2], std::atof(argv[3]));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "-t") == 0) {
    stopOnSignals();
    if (!tableAvailable()) return noTable();
    simulate();
    return 0;
  }
  std::fputs(kUsage, stdout);
  return 0;
}
