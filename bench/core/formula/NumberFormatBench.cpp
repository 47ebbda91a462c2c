// Display formatting of a million numbers, as a large sheet repaints: the general style and a
// currency style.
#include "formula/NumberFormat.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int theCount = 1000000;

// The list is built on the first call and shared by both benchmarks. Each fetches it before its
// timing loop, so generating the numbers is not measured.
const std::vector<double>& values()
{
    static const std::vector<double> v = [] {
        std::vector<double> out;
        out.reserve(theCount);
        // The fixed seed repeats the same engine sequence on each run, so timings of different
        // runs compare.
        std::mt19937_64 random(42);
        std::uniform_real_distribution<double> amounts(-1e7, 1e7);
        for (int i = 0; i < theCount; ++i) {
            // Of every four numbers one is whole (0 to 99999), one has at most two decimals, and
            // two are arbitrary fractions between -1e7 and 1e7, so short and long outputs mix.
            switch (i % 4) {
            case 0:
                out.push_back(static_cast<double>(random() % 100000));
                break;
            case 1:
                // Dividing whole cents keeps to two decimals: a remainder of 1234567 becomes
                // 12345.67.
                out.push_back(static_cast<double>(static_cast<long long>(random() % 10000000)) / 100.0);
                break;
            default:
                out.push_back(amounts(random));
                break;
            }
        }
        return out;
    }();
    return v;
}

void BM_FormatGeneralMillion(benchmark::State& state)
{
    const std::vector<double>& v = values();
    char out[theFORMATBUFFER];
    for (auto _ : state) {
        for (double x : v) {
            formatGeneral(x, out);
            // The buffer is overwritten for each number and read by nobody; this keeps the
            // compiler from treating the result as unused.
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * theCount);
}
BENCHMARK(BM_FormatGeneralMillion)->Unit(benchmark::kMillisecond);

void BM_FormatCurrencyMillion(benchmark::State& state)
{
    const std::vector<double>& v = values();
    char out[theFORMATBUFFER];
    for (auto _ : state) {
        for (double x : v) {
            formatCurrency(x, 2, out, "$", nullptr, ',', '.');
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * theCount);
}
BENCHMARK(BM_FormatCurrencyMillion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
