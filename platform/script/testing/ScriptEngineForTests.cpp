// Configures the script engine before main() of every test program that links the engine's testing
// library, since no context may exist when the options are set. The limit is short so that a test of
// a runaway script ends soon; the scripts tests run otherwise finish in milliseconds. ThreadSanitizer
// holds signals back until an intercepted call, which a runaway loop never makes, so its builds poll.
#include "platform/script/ScriptEngine.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
// Named by the linker options of kv_platform_script_testing so that this object is always linked.
extern const int kvScriptEngineConfiguredForTests;
const int kvScriptEngineConfiguredForTests = [] {
#ifdef __SANITIZE_THREAD__
    constexpr auto interrupts = kv::platform::ScriptInterrupts::polling;
#else
    constexpr auto interrupts = kv::platform::ScriptInterrupts::signals;
#endif
    if (auto configured = kv::platform::configureScriptEngine(
            {.watchdog = std::chrono::milliseconds(2'000), .interrupts = interrupts});
        !configured) {
        std::fprintf(stderr, "script engine: %s\n", configured.error().message.c_str());
        std::abort();
    }
    return 1;
}();
}
