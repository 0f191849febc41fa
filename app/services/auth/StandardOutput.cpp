/*
 * Writes one line to standard output under a lock, so lines of concurrent calls never mix.
 */
#include "app/services/auth/StandardOutput.h"

#include <cstdio>
#include <mutex>

namespace kv::app {

void writeStandardOutputLine(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace kv::app
