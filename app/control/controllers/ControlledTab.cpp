/*
 * Builds the guarded script run out of three separate virtual calls, so the page may start loading
 * between the first reading and the script.
 */
#include "app/control/controllers/ControlledTab.h"

namespace kv::app {

IdleScriptRun ControlledTab::callJavaScriptWhenIdle(const std::string& body, const nlohmann::json& arguments,
                                                    std::chrono::milliseconds timeout) {
    const auto before = loadState();
    if (!before || pageIsBusy(before))
        return {std::nullopt, before};
    IdleScriptRun run;
    run.result = callJavaScript(body, arguments, timeout);
    run.state = loadState();
    return run;
}

} // namespace kv::app
