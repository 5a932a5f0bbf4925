// What every fuzz target provides and uses. A target defines the libFuzzer
// entry point; built without libFuzzer it is driven by standalone_driver.cpp
// over a seed corpus and deterministic mutations of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Runs one input. Returns 0 (libFuzzer's convention); a broken invariant
// aborts the process so that the fuzzer records the input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The thorough checks of one input, too slow to run on every fuzz input (a
// stream framed at every byte boundary, every decoding path): a target may
// define it, and the standalone driver then runs it, besides the fuzz entry
// point, on every seed file (the repository's seeds and the real captures)
// in the test run. Weak, so that a target without it links; the driver
// tests its address.
extern "C" int HoraluxFuzzThorough(const std::uint8_t* data, std::size_t size)
    __attribute__((weak));

namespace horalux {

// Aborts with a message naming the invariant when ok is false.
inline void FuzzCheck(bool ok, const char* invariant) {
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
        std::abort();
    }
}

}  // namespace horalux
