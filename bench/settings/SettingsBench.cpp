// 10,000 set() calls of one switch from the main thread while a worker thread calls get() without
// pause. Reported per store: set and get latency (p50, p99, in microseconds), the files written and
// the writes per second. Two stores side by side:
//   Coalesced   platform::Settings (changes in memory, one save per saveDelay off the caller's thread)
//   SavePerSet  a copy of the earlier store, which locked, re-read and fsynced the file in every set()
// The Paced runs spread the sets over about two seconds, to show the sustained write rate.
// Goals: set p99 <= 20 us, at most 5 writes per second, get <= 1 us.

#include "platform/settings/Settings.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The earlier store's path, kept here only to compare: every set takes the file lock, re-reads the
// file when it changed, and writes, fsyncs and renames it before returning.
class SavePerSetStore {
public:
    explicit SavePerSetStore(fs::path path) : path_(std::move(path)) {}

    std::optional<nlohmann::json> value(std::string_view key) {
        std::lock_guard lock(mutex_);
        refreshLocked();
        auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional(*it);
    }
    bool set(std::string_view key, nlohmann::json value) {
        std::lock_guard lock(mutex_);
        FileLock fileLock(path_);
        refreshLocked();
        values_[std::string(key)] = std::move(value);
        return saveLocked();
    }
    std::size_t saveCount() const { return saves_; }

private:
    struct FileLock {
        explicit FileLock(const fs::path& store) {
            fs::path lockPath = store;
            lockPath += ".lock";
            fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::flock(fd, LOCK_EX);
        }
        ~FileLock() {
            if (fd >= 0)
                ::close(fd);
        }
        int fd = -1;
    };
    void refreshLocked() {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0)
            return;
        if (st.st_ino == inode_ && st.st_size == size_ && st.st_mtim.tv_nsec == mtimeNs_ &&
            st.st_mtim.tv_sec == mtimeS_)
            return;
        std::ifstream in(path_);
        std::stringstream buffer;
        buffer << in.rdbuf();
        auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
        if (parsed.is_object())
            values_ = std::move(parsed);
        remember(st);
    }
    void remember(const struct stat& st) {
        inode_ = st.st_ino;
        size_ = st.st_size;
        mtimeS_ = st.st_mtim.tv_sec;
        mtimeNs_ = st.st_mtim.tv_nsec;
    }
    bool saveLocked() {
        fs::path temp = path_;
        temp += ".tmp-" + std::to_string(::getpid());
        const std::string text = values_.dump(2);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        std::error_code ec;
        if (ok)
            fs::rename(temp, path_, ec);
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0)
            remember(st);
        ++saves_;
        return ok && !ec;
    }

    fs::path path_;
    std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    ino_t inode_ = 0;
    off_t size_ = -1;
    time_t mtimeS_ = 0;
    long mtimeNs_ = 0;
    std::size_t saves_ = 0;
};

double percentileUs(std::vector<double>& samples, double p) {
    if (samples.empty())
        return 0;
    const auto index = std::size_t(p * double(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(index), samples.end());
    return samples[index];
}

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

constexpr int kSets = 10000;

// A settings file of a realistic size: the 21 switches and a few more keys.
template <class Store> void seed(Store& store) {
    for (int i = 0; i < 30; ++i)
        store.set("switch" + std::to_string(i), i);
}

template <class Store, class Flush>
void measure(benchmark::State& state, Store& store, Flush flush, Clock::duration pause) {
    seed(store);
    flush();
    const std::size_t savesBefore = store.saveCount();
    std::vector<double> setUs;
    setUs.reserve(kSets);
    std::vector<double> getUs;
    getUs.reserve(1 << 20);
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        while (!done.load(std::memory_order_relaxed)) {
            const auto start = Clock::now();
            auto v = store.value("maxParallelism");
            benchmark::DoNotOptimize(v);
            getUs.push_back(microseconds(Clock::now() - start));
            reading.store(true, std::memory_order_relaxed);
        }
    });
    while (!reading.load())
        std::this_thread::yield();
    const auto begin = Clock::now();
    for (int i = 0; i < kSets; ++i) {
        const auto start = Clock::now();
        store.set("maxParallelism", i);
        setUs.push_back(microseconds(Clock::now() - start));
        if (pause.count() > 0)
            std::this_thread::sleep_until(begin + pause * (i + 1));
    }
    const auto elapsed = Clock::now() - begin;
    done = true;
    reader.join();
    flush();
    const double writes = double(store.saveCount() - savesBefore);
    state.counters["set_p50_us"] = percentileUs(setUs, 0.50);
    state.counters["set_p99_us"] = percentileUs(setUs, 0.99);
    state.counters["get_p50_us"] = percentileUs(getUs, 0.50);
    state.counters["get_p99_us"] = percentileUs(getUs, 0.99);
    state.counters["gets"] = double(getUs.size());
    state.counters["writes"] = writes;
    state.counters["writes_per_s"] = writes / std::chrono::duration<double>(elapsed).count();
    state.counters["seconds"] = std::chrono::duration<double>(elapsed).count();
}

fs::path freshFolder() {
    fs::path dir = fs::temp_directory_path() / ("kv-settings-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void Coalesced(benchmark::State& state, Clock::duration pause) {
    for (auto _ : state) {
        const fs::path dir = freshFolder();
        kv::platform::Settings store(dir / "settings.json");
        measure(
            state, store, [&] { store.flush(); }, pause);
        fs::remove_all(dir);
    }
}

void SavePerSet(benchmark::State& state, Clock::duration pause) {
    for (auto _ : state) {
        const fs::path dir = freshFolder();
        SavePerSetStore store(dir / "settings.json");
        measure(
            state, store, [] {}, pause);
        fs::remove_all(dir);
    }
}

BENCHMARK_CAPTURE(Coalesced, Burst, Clock::duration::zero())->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Coalesced, Paced, std::chrono::microseconds(200))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SavePerSet, Burst, Clock::duration::zero())->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
