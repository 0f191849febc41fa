/*
 * Stamps a manager with the local time of its construction; for the shared one that is the first
 * call of shared().
 */
#include "agent/Utilities/ResultManager.h"

#include <ctime>

namespace kv::agent {

ResultManager::ResultManager() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%m-%d %H-%M", &local);
    formattedDate = buffer;
}

ResultManager& ResultManager::shared() {
    static ResultManager manager;
    return manager;
}

} // namespace kv::agent
