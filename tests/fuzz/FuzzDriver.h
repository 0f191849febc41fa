#pragma once
// A seeded mutation fuzzer for code that reads untrusted bytes (model replies, back-end replies,
// server-sent events, agent programs). Built into the ASan+UBSan tree, where a fault becomes a
// sanitizer report; the driver adds what a sanitizer cannot see: an input that runs too long, and a
// target's own consistency checks (a target aborts when they fail).
//
// Each run first replays the target's saved inputs (tests/fuzz/corpus/<target>/), then mutates its
// seeds for a fixed time. The input that crashes or hangs is written to that folder as crash-<hash>
// or hang-<hash>, so that it is replayed by every later run once it is committed.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test::fuzz {

struct FuzzTarget {
    const char* name;
    // Seed files and folders, relative to the source tree; every file read by seedsOf.
    std::vector<std::string> seeds;
    // Tokens the mutator inserts (keys and literals of the format).
    std::vector<std::string> dictionary;
    std::function<void(std::string_view input)> run;
    // What a seed file gives: the whole file, or pieces extracted from it.
    std::function<std::vector<std::string>(const std::string& fileText)> seedsOf;
};

struct FuzzOptions {
    std::chrono::milliseconds budget{8000};     // mutation time per target, after the replay
    std::chrono::milliseconds inputLimit{2000}; // an input that runs longer is a hang
    std::size_t maxInputSize = 64 * 1024;
    unsigned long long randomSeed = 0; // 0: from the clock (printed, so a run can be repeated)
    std::string sourceDir;
    std::vector<std::string> replayOnly; // when set, run these files once and nothing else
};

// Runs one target; 0 when no input crashed or hung (a crash or hang ends the process instead).
int runTarget(const FuzzTarget& target, const FuzzOptions& options);

// Command line of the fuzz program: [--seconds S] [--input-limit-ms M] [--seed N] [--list]
// [--target NAME]... [FILE...]. The budget also comes from KV_FUZZ_SECONDS (seconds per target).
int fuzzMain(const std::vector<FuzzTarget>& targets, int argc, char** argv);

} // namespace kv::test::fuzz
