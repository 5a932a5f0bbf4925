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

namespace horalux {

// Aborts with a message naming the invariant when ok is false.
inline void FuzzCheck(bool ok, const char* invariant) {
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
        std::abort();
    }
}

}  // namespace horalux
