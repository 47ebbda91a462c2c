// What every fuzz harness shares: its seed inputs (made by our own writers) and the way a
// harness reports a broken property.
//
// A harness is one file fuzz_NAME.cpp defining LLVMFuzzerTestOneInput and registering its
// seeds with VORN_FUZZ_SEEDS(function).  Built with clang's libFuzzer (VORN_SANITIZE=fuzzer)
// it is a fuzzer; built otherwise it is a program that replays its seeds and the files it is
// given (its regression inputs in tests/fuzz/regress/NAME), run by ctest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornfuzz {

using Seeds = std::vector<std::string>;
using SeedMaker = Seeds (*)();

// The harness's seeds; empty when it registered none.
Seeds seeds();

struct SeedRegistration {
  explicit SeedRegistration(SeedMaker maker);
};

// Prints what broke, then aborts (the fuzzer keeps the input).
[[noreturn]] void broken(const char* property);

// A BMP file of cx x cy pels at 1, 4, 8 or 24 bits per pel (a grey colour table below 24
// bits), for seeds: the system has no writer of BMP files.
std::string bmpFile(uint32_t cx, uint32_t cy, uint16_t bits);

}  // namespace vornfuzz

#define VORN_FUZZ_SEEDS(maker) static const vornfuzz::SeedRegistration vornFuzzSeeds_(maker)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
