#include "app/browser/SendPathEnvironment.h"

namespace kv::app {

namespace {
constexpr int defaultMaxSteps = 200;
}

int planRunnerMaxSteps(std::optional<int> adminMaxSteps) {
    return adminMaxSteps && *adminMaxSteps > 0 ? *adminMaxSteps : defaultMaxSteps;
}

int sessionMaxSteps(std::optional<int> adminMaxSteps) {
    return adminMaxSteps && *adminMaxSteps > 10 ? *adminMaxSteps : defaultMaxSteps;
}

} // namespace kv::app
