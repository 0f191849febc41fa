/*
 * Runs one target over saved inputs, seeds and then random mutations, and leaves the failing input
 * on disk when the process dies. runTarget passes each input through runOne, which copies it into
 * the global inFlight before calling the target. The signal handlers, the terminate handler, the
 * sanitizer callback and the Watchdog thread read that copy through saveInFlight, so its folder
 * and buffer have to be set up before they are installed. fuzzMain turns environment and arguments
 * into options and calls runTarget for the one target named.
 */
#include "tests/fuzz/FuzzDriver.h"

#include "tests/fuzz/Mutator.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kv::test::fuzz {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// What the crash and hang paths need, kept in fixed storage: they run in a signal handler, a
// sanitizer's death callback or the watchdog while the fuzzing thread is stuck inside an input.
struct InFlight {
    // Sized once in runTarget and not resized afterwards, so a handler can read it while the
    // fuzzing thread is stuck.
    std::vector<char> bytes;
    std::atomic<std::size_t> size = 0;
    std::atomic<long long> startedNs = 0; // 0: no input running
    char folder[4096] = {};
    std::atomic<bool> saved = false;
};
InFlight inFlight;

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped; an
        // error or a zero result gives up silently.
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= std::size_t(n);
    }
}

void writeText(const char* text) {
    writeAll(STDERR_FILENO, text, std::strlen(text));
}

// Saves the running input as <folder>/<kind>-<hash>. Async-signal-safe: no allocation, no locks.
void saveInFlight(const char* kind) {
    // Nothing is saved outside an input, and exchange lets just the first caller through, so a
    // hang and a crash reported for the same input leave one file.
    if (inFlight.startedNs.load() == 0 || inFlight.saved.exchange(true))
        return;
    const std::size_t size = inFlight.size.load();
    unsigned long long hash = 1469598103934665603ull; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(inFlight.bytes[i])) * 1099511628211ull;
    // Long enough for the longest result: 4095 bytes of folder, a slash, the five letters of
    // "crash", a dash and 16 digits make 4118, plus the terminator.
    char path[4200];
    std::size_t n = 0;
    auto append = [&](const char* text) {
        while (*text && n + 1 < sizeof path)
            path[n++] = *text++;
    };
    append(inFlight.folder);
    append("/");
    append(kind);
    append("-");
    for (int shift = 60; shift >= 0; shift -= 4)
        if (n + 1 < sizeof path)
            path[n++] = "0123456789abcdef"[(hash >> shift) & 0xf];
    path[n] = '\0';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        writeAll(fd, inFlight.bytes.data(), size);
        ::close(fd);
    }
    writeText("fuzz: the failing input is saved as ");
    writeText(path);
    writeText("\n");
}

void onFatalSignal(int signal) {
    saveInFlight("crash");
    // With the default action back in place, raising the signal again ends the process by that
    // signal instead of entering this handler once more, so the parent process sees the true
    // cause.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#if defined(__SANITIZE_ADDRESS__)
void onSanitizerDeath() {
    saveInFlight("crash");
}
#endif

// An exception that escapes a target: ours replaces any handler a library installed at load time
// (one runs a debugger, slow enough to pass for a hang).
[[noreturn]] void onTerminate() {
    writeText("fuzz: an exception escaped the target\n");
    // runOne leaves startedNs set when target.run throws, so the input still counts as running
    // here.
    saveInFlight("crash");
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void installCrashHandlers() {
    std::set_terminate(onTerminate);
    // The sanitizers report SIGSEGV, SIGBUS and SIGFPE themselves and then call the death callback;
    // an uncaught exception or a failed check of a target ends in SIGABRT.
    for (int signal : {SIGABRT, SIGILL})
        std::signal(signal, onFatalSignal);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(onSanitizerDeath);
#else
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE})
        std::signal(signal, onFatalSignal);
#endif
}

// Ends the process when one input runs longer than the limit; stops with the object.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              while (!stopping_) {
                  // The wait releases the mutex, and waking early does no harm because the elapsed
                  // time is measured afresh. Checking about every 100 ms means that a 2000 ms
                  // limit is noticed at roughly 2100 ms at the latest.
                  changed_.wait_for(lock, std::chrono::milliseconds(100));
                  const long long started = inFlight.startedNs.load();
                  if (started != 0 && nowNs() - started > std::chrono::nanoseconds(limit).count()) {
                      writeText("fuzz: an input ran longer than the limit (a hang)\n");
                      saveInFlight("hang");
                      // Leaves without destructors or exit handlers, since the fuzzing thread is
                      // still inside the target and cannot be joined.
                      std::_Exit(70);
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    // Declared last so that the mutex, the condition variable and the flag exist before the thread
    // starts using them.
    std::thread thread_;
};

void runOne(const FuzzTarget& target, const std::string& input) {
    // The caller must pass an input no longer than bytes. startedNs is set last, so a handler that
    // sees it non-zero finds the copy, its size and the cleared flag ready.
    std::memcpy(inFlight.bytes.data(), input.data(), input.size());
    inFlight.size = input.size();
    inFlight.saved = false;
    inFlight.startedNs = nowNs();
    target.run(input);
    inFlight.startedNs = 0;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<fs::path> filesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_regular_file(root, ec))
        files.push_back(root);
    else if (fs::is_directory(root, ec))
        for (const auto& entry : fs::recursive_directory_iterator(root, ec))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    // Directory order is unspecified; sorting gives the same corpus order on each run, which a
    // repeat with the same random seed depends on.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int runTarget(const FuzzTarget& target, const FuzzOptions& options) {
    const fs::path corpusDir = fs::path(options.sourceDir) / "tests" / "fuzz" / "corpus" / target.name;
    std::error_code ec;
    fs::create_directories(corpusDir, ec);
    // Copies at most 4095 bytes; the array starts zeroed, so its last byte stays a terminator.
    std::strncpy(inFlight.folder, corpusDir.c_str(), sizeof inFlight.folder - 1);
    // At least 1 MiB: with the default maxInputSize of 65536, saved inputs and seeds can still be
    // up to 1048576 bytes long before clipped cuts them.
    inFlight.bytes.assign(std::max<std::size_t>(options.maxInputSize, 1 << 20), 0);
    installCrashHandlers();
    const Watchdog watchdog(options.inputLimit);

    auto clipped = [&](std::string text) {
        if (text.size() > inFlight.bytes.size())
            text.resize(inFlight.bytes.size());
        return text;
    };
    if (!options.replayOnly.empty()) {
        for (const auto& file : options.replayOnly) {
            std::cerr << "fuzz: " << target.name << ": running " << file << std::endl;
            runOne(target, clipped(readFile(file)));
        }
        std::cerr << "fuzz: " << target.name << ": " << options.replayOnly.size() << " inputs ran"
                  << std::endl;
        return 0;
    }

    // Saved inputs first, as they are: each one once broke the target.
    std::vector<std::string> corpus;
    std::size_t replayed = 0;
    for (const auto& file : filesUnder(corpusDir)) {
        corpus.push_back(clipped(readFile(file)));
        runOne(target, corpus.back());
        ++replayed;
    }
    std::size_t seedFiles = 0;
    for (const auto& root : target.seeds)
        for (const auto& file : filesUnder(fs::path(options.sourceDir) / root)) {
            ++seedFiles;
            const std::string text = readFile(file);
            for (auto& seed : target.seedsOf ? target.seedsOf(text) : std::vector<std::string>{text}) {
                corpus.push_back(clipped(std::move(seed)));
                runOne(target, corpus.back());
            }
        }
    // Failing here keeps a wrong source folder from passing as a good run over no seeds.
    if (seedFiles == 0) {
        std::cerr << "fuzz: " << target.name << ": no seed file found under the source tree "
                  << options.sourceDir << std::endl;
        return 1;
    }

    const unsigned long long seed =
        options.randomSeed ? options.randomSeed : static_cast<unsigned long long>(nowNs());
    Mutator mutator(seed, target.dictionary, options.maxInputSize);
    const auto end = Clock::now() + options.budget;
    std::size_t runs = 0;
    // Checked between inputs, so the last one may run past the budget, though no longer than the
    // watchdog allows.
    while (Clock::now() < end) {
        runOne(target, mutator.next(corpus));
        ++runs;
    }
    std::cerr << "fuzz: " << target.name << ": " << replayed << " saved inputs, " << corpus.size() - replayed
              << " seeds from " << seedFiles << " files, " << runs << " mutated inputs in "
              << options.budget.count() / 1000.0 << " s (random seed " << seed << "): no crash, no hang"
              << std::endl;
    return 0;
}

int fuzzMain(const std::vector<FuzzTarget>& targets, int argc, char** argv) {
    FuzzOptions options;
    // Read before the arguments, so --seconds overrides it; 1.5 becomes 1500 ms, and text that is
    // not a number becomes 0, which skips the mutation.
    if (const char* seconds = std::getenv("KV_FUZZ_SECONDS"); seconds && *seconds)
        options.budget = std::chrono::milliseconds(static_cast<long long>(std::atof(seconds) * 1000));
    if (const char* dir = std::getenv("KV_SOURCE_DIR"); dir && *dir)
        options.sourceDir = dir;
#ifdef KV_DEFAULT_SOURCE_DIR
    if (options.sourceDir.empty())
        options.sourceDir = KV_DEFAULT_SOURCE_DIR;
#endif
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "fuzz: " << arg << " needs a value" << std::endl;
                std::exit(2);
            }
            // Moving i on makes the loop skip the value, which is taken as it is even when it
            // begins with two dashes.
            return argv[++i];
        };
        if (arg == "--seconds")
            options.budget = std::chrono::milliseconds(static_cast<long long>(std::stod(value()) * 1000));
        else if (arg == "--input-limit-ms")
            options.inputLimit = std::chrono::milliseconds(std::stoll(value()));
        else if (arg == "--seed")
            options.randomSeed = std::stoull(value());
        else if (arg == "--target")
            names.push_back(value());
        else if (arg == "--list") {
            for (const auto& target : targets)
                std::cout << target.name << "\n";
            return 0;
        } else if (arg.starts_with("--")) {
            std::cerr << "fuzz: unknown option " << arg << std::endl;
            return 2;
        } else
            options.replayOnly.push_back(arg);
    }
    // Exactly one --target is accepted; with none or with two the usage is printed and the exit
    // code is 2.
    if (names.size() != 1) {
        std::cerr << "usage: " << argv[0]
                  << " --target NAME [--seconds S] [--input-limit-ms M] [--seed N] [FILE...] | --list"
                  << std::endl;
        return 2;
    }
    for (const auto& target : targets)
        if (names.front() == target.name)
            return runTarget(target, options);
    std::cerr << "fuzz: no target named " << names.front() << std::endl;
    return 2;
}

} // namespace kv::test::fuzz
