// Runs a fuzz target without libFuzzer, as an ordinary test: every seed file
// once as it is (and through the target's thorough checks, when it has
// them), then a fixed number of deterministic mutations of them.
//
//   fuzz_<name> [-runs=N] [-max_len=N] [-verbose=1] [-write_mutation=N] PATH...
//
// PATH is a file or a folder (its regular files, not recursive, in name
// order). A missing or unreadable PATH fails the run: the seeds are part of
// the repository. -runs (default 20000) is the number of mutated inputs;
// -max_len (default 4096) bounds a mutated input's size. A broken invariant
// aborts inside the target. The mutations depend only on the seeds and the
// options, so a failure repeats: -verbose=1 names each mutation before
// running it, and -write_mutation=N saves mutation N to
// "mutation-N.bin" in the working folder (for libFuzzer or a unit test) and
// stops after running it.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

using Input = std::vector<std::uint8_t>;

struct Seed {
    std::string name;
    Input bytes;
};

struct Options {
    std::uint64_t runs = 20000;
    std::size_t maxLen = 4096;
    bool verbose = false;
    std::optional<std::uint64_t> writeMutation;
    std::vector<std::string> paths;
};

// xorshift64*: a fixed sequence, so every run mutates the same way.
class CRandom {
  public:
    std::uint64_t Next() {
        state ^= state >> 12U;
        state ^= state << 25U;
        state ^= state >> 27U;
        return state * 0x2545F4914F6CDD1DULL;
    }
    std::size_t Below(std::size_t bound) {
        return bound == 0 ? 0 : static_cast<std::size_t>(Next() % bound);
    }

  private:
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
};

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with("-runs=")) {
            const auto n = ParseNumber(arg.substr(6));
            if (!n) {
                return std::nullopt;
            }
            options.runs = *n;
        } else if (arg.starts_with("-max_len=")) {
            const auto n = ParseNumber(arg.substr(9));
            if (!n || *n == 0) {
                return std::nullopt;
            }
            options.maxLen = static_cast<std::size_t>(*n);
        } else if (arg.starts_with("-verbose=")) {
            const auto n = ParseNumber(arg.substr(9));
            if (!n) {
                return std::nullopt;
            }
            options.verbose = *n != 0;
        } else if (arg.starts_with("-write_mutation=")) {
            options.writeMutation = ParseNumber(arg.substr(16));
            if (!options.writeMutation) {
                return std::nullopt;
            }
        } else if (arg.starts_with("-")) {
            return std::nullopt;
        } else {
            options.paths.emplace_back(arg);
        }
    }
    return options;
}

std::optional<Input> ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return Input(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// False when the path or one of its files cannot be read.
bool CollectSeeds(const std::string& path, std::vector<Seed>& seeds) {
    std::error_code error;
    std::vector<fs::path> files;
    if (fs::is_directory(path, error)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
            if (entry.is_regular_file(error)) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(path, error)) {
        files.emplace_back(path);
    } else {
        std::fprintf(stderr, "seed path %s not found\n", path.c_str());
        return false;
    }
    for (const fs::path& file : files) {
        if (auto bytes = ReadFile(file)) {
            seeds.push_back({file.string(), std::move(*bytes)});
        } else {
            std::fprintf(stderr, "seed %s cannot be read\n", file.c_str());
            return false;
        }
    }
    return true;
}

void Run(const Input& input) {
    (void)LLVMFuzzerTestOneInput(input.data(), input.size());
}

bool WriteFile(const std::string& path, const Input& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(file);
}

// Bytes that start, end or check messages in the protocols being fuzzed.
constexpr std::string_view kTokens[] = {"\r\n",     "\r",   "\n",   "@@",   "$GP", "$P", "*", ",",
                                        "\xB5\x62", "\x01", "@@Ha", "@@Eq", "[",   "]",  "=", "%"};

void Mutate(Input& data, const std::vector<Seed>& seeds, CRandom& random) {
    switch (random.Below(8)) {
        case 0:  // flip one bit
            if (!data.empty()) {
                data[random.Below(data.size())] ^= static_cast<std::uint8_t>(1U << random.Below(8));
            }
            break;
        case 1:  // overwrite one byte
            if (!data.empty()) {
                data[random.Below(data.size())] = static_cast<std::uint8_t>(random.Next());
            }
            break;
        case 2: {  // insert one byte
            const auto at = static_cast<std::ptrdiff_t>(random.Below(data.size() + 1));
            data.insert(data.begin() + at, static_cast<std::uint8_t>(random.Next()));
            break;
        }
        case 3: {  // erase a run
            if (data.empty()) {
                break;
            }
            const std::size_t from = random.Below(data.size());
            const std::size_t n = std::min<std::size_t>(1 + random.Below(16), data.size() - from);
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(from),
                       data.begin() + static_cast<std::ptrdiff_t>(from + n));
            break;
        }
        case 4: {  // copy a run elsewhere
            if (data.empty()) {
                break;
            }
            const std::size_t from = random.Below(data.size());
            const std::size_t n = std::min<std::size_t>(1 + random.Below(64), data.size() - from);
            const Input run(data.begin() + static_cast<std::ptrdiff_t>(from),
                            data.begin() + static_cast<std::ptrdiff_t>(from + n));
            const auto at = static_cast<std::ptrdiff_t>(random.Below(data.size() + 1));
            data.insert(data.begin() + at, run.begin(), run.end());
            break;
        }
        case 5: {  // splice in a run of another seed
            const Input& other = seeds[random.Below(seeds.size())].bytes;
            if (other.empty()) {
                break;
            }
            const std::size_t from = random.Below(other.size());
            const std::size_t n = std::min<std::size_t>(1 + random.Below(256), other.size() - from);
            const auto at = static_cast<std::ptrdiff_t>(random.Below(data.size() + 1));
            data.insert(data.begin() + at, other.begin() + static_cast<std::ptrdiff_t>(from),
                        other.begin() + static_cast<std::ptrdiff_t>(from + n));
            break;
        }
        case 6:  // cut the end off
            data.resize(random.Below(data.size() + 1));
            break;
        default: {  // insert a token
            const std::string_view token = kTokens[random.Below(std::size(kTokens))];
            const auto at = static_cast<std::ptrdiff_t>(random.Below(data.size() + 1));
            data.insert(data.begin() + at, token.begin(), token.end());
            break;
        }
    }
}

// A window of at most maxLen bytes of a seed, so long captures are mutated
// all along, not only at their start.
Input Window(const Input& seed, std::size_t maxLen, CRandom& random) {
    if (seed.size() <= maxLen) {
        return seed;
    }
    const std::size_t from = random.Below(seed.size() - maxLen + 1);
    return Input(seed.begin() + static_cast<std::ptrdiff_t>(from),
                 seed.begin() + static_cast<std::ptrdiff_t>(from + maxLen));
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [-runs=N] [-max_len=N] [-verbose=1] [-write_mutation=N] PATH...\n",
                     argv[0]);
        return 2;
    }
    std::vector<Seed> seeds;
    for (const std::string& path : options->paths) {
        if (!CollectSeeds(path, seeds)) {
            return 1;
        }
    }
    for (const Seed& seed : seeds) {
        std::fprintf(stderr, "running %s\n", seed.name.c_str());
        Run(seed.bytes);
        if (HoraluxFuzzThorough != nullptr) {
            (void)HoraluxFuzzThorough(seed.bytes.data(), seed.bytes.size());
        }
    }
    if (seeds.empty()) {
        seeds.push_back({"(empty)", {}});
        Run(seeds.back().bytes);
    }

    CRandom random;
    for (std::uint64_t run = 0; run < options->runs; ++run) {
        const Seed& base = seeds[random.Below(seeds.size())];
        Input data = Window(base.bytes, options->maxLen, random);
        const std::size_t steps = 1 + random.Below(4);
        for (std::size_t i = 0; i < steps; ++i) {
            Mutate(data, seeds, random);
        }
        if (data.size() > options->maxLen) {
            data.resize(options->maxLen);
        }
        if (options->writeMutation == run) {
            const std::string path = "mutation-" + std::to_string(run) + ".bin";
            std::fprintf(stderr, "%s %s\n", WriteFile(path, data) ? "wrote" : "could not write",
                         path.c_str());
            Run(data);
            return 0;
        }
        if (options->verbose) {
            std::fprintf(stderr, "mutation %llu of %s (%zu bytes)\n",
                         static_cast<unsigned long long>(run), base.name.c_str(), data.size());
        }
        Run(data);
    }
    std::fprintf(stderr, "%zu seeds%s and %llu mutated inputs ran without a fault\n", seeds.size(),
                 HoraluxFuzzThorough != nullptr ? " (also thoroughly)" : "",
                 static_cast<unsigned long long>(options->runs));
    return 0;
}
