/*
 * Builds JSON descriptions of awkward replies for the stub server to play back, and measures how a
 * client call copes with them. The builders only return values and share no state; the memory
 * helpers work on counters of the whole process, so other threads' allocations count too.
 */
#include "tests/support/HostileReplies.h"

#include "platform/core/Base64.h"

#include <fstream>
#include <future>
#include <span>

namespace kv::test::hostile {
namespace {

std::string base64(std::string_view bytes) {
    return platform::base64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// VmHWM of /proc/self/status, in bytes.
std::size_t peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel gives the figure in kB: "VmHWM:  2048 kB" parses as 2048, the unit being ignored,
    // and returns 2097152.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 resets the peak to the current resident size. The stream flushes as it goes out of
    // scope, before the next reading.
    clear << "5";
}

} // namespace

nlohmann::json deeplyNested(std::size_t depth, int status) {
    return {{"status", status}, {"body", std::string(depth, '[') + std::string(depth, ']')}};
}

nlohmann::json endless(const std::string& piece, int status) {
    return {{"status", status}, {"chunks", {{{"data", piece}, {"repeat", "forever"}}}}};
}

nlohmann::json dripping(const std::string& head, int delayMs) {
    return {{"status", 200},
            {"chunks", {{{"data", head}}, {{"data", "ab"}, {"delay_ms", delayMs}, {"repeat", "forever"}}}}};
}

nlohmann::json splitAt(const std::string& bytes, std::size_t cut, nlohmann::json headers) {
    // Base64 lets a chunk hold half a character, which a JSON string cannot: "é" (C3 A9) cut at 1
    // becomes C3, then A9. A cut beyond the end makes substr throw.
    return {{"status", 200},
            {"headers", std::move(headers)},
            {"chunks",
             {{{"data_base64", base64(std::string_view(bytes).substr(0, cut))}, {"delay_ms", 20}},
              {{"data_base64", base64(std::string_view(bytes).substr(cut))}, {"delay_ms", 20}}}}};
}

bool finishesWithin(std::chrono::seconds limit, const std::function<void()>& call) {
    auto done = std::async(std::launch::async, call);
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    // Rethrows whatever call threw, so an exception reaches the test.
    done.get();
    return inTime;
}

std::size_t peakMemoryGrowth(const std::function<void()>& call) {
    resetPeakResident();
    const std::size_t before = peakResident();
    call();
    const std::size_t after = peakResident();
    // ThreadSanitizer keeps four bytes of shadow beside every byte the program touches, all of it
    // resident: what the program itself grew by is a fifth of what the process grew by.
#ifdef __SANITIZE_THREAD__
    constexpr std::size_t shadowed = 5;
#else
    constexpr std::size_t shadowed = 1;
#endif
    return after > before ? (after - before) / shadowed : 0;
}

} // namespace kv::test::hostile
