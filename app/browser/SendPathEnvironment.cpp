/*
 * Binds the send path to the application's user defaults and turns the administrators' step
 * setting into a limit an agent can run with. The readers keep no copy: each call asks the
 * defaults again.
 */
#include "app/browser/SendPathEnvironment.h"

#include "app/services/auth/AdminSettingReaders.h"
#include "app/services/auth/InternalUserProvider.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kv::app {

namespace {
constexpr int defaultMaxSteps = 200;
}

AdminSettingReaders userDefaultsAdminReaders() {
    AdminSettingReaders readers;
    readers.boolValue = [](std::string_view key) { return userDefaultsBool(key); };
    readers.intValue = [](std::string_view key) -> std::optional<int> {
        auto value = userDefaultsInt(key);
        if (!value)
            return std::nullopt;
        // Clamped as 64 bits before the narrowing: 3000000000 becomes 2147483647, whereas a bare
        // cast could turn it negative and the limits below would take it for unset.
        return static_cast<int>(std::clamp<std::int64_t>(*value, std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    };
    readers.system2Option = [] { return userDefaultsSystem2Option("adminSystem2Option"); };
    return readers;
}

bool signedInUserIsInternal() {
    return isInternalUserSignedIn();
}

int planRunnerMaxSteps(std::optional<int> adminMaxSteps) {
    return adminMaxSteps && *adminMaxSteps > 0 ? *adminMaxSteps : defaultMaxSteps;
}

int sessionMaxSteps(std::optional<int> adminMaxSteps) {
    // 10 still gives 200; 11 is the smallest value kept.
    return adminMaxSteps && *adminMaxSteps > 10 ? *adminMaxSteps : defaultMaxSteps;
}

} // namespace kv::app
