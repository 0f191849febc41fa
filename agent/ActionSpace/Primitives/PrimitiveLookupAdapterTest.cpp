/*
 * Runs a two-line script through KevoLang::Action, with PrimitiveLookupAdapter as the bridge to a
 * TestController's table. The script's effects are read back from the fake clipboard and fake
 * clock that were put in the environment.
 */
#include "agent/ActionSpace/Primitives/PrimitiveLookupAdapter.h"

#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "agent/KevoLang/Action.h"
#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <future>

namespace kv::agent {
namespace {

// A script reaches the shared primitives by name through the interpreter.
TEST(PrimitiveLookupAdapterTest, AScriptCallsTheDefaultTable) {
    // env keeps only a raw pointer to the clock, so the clock is declared first and outlives it.
    platform::FakeClock clock;
    auto clipboard = std::make_shared<platform::FakeClipboard>();
    PrimitiveEnvironment env;
    env.clock = &clock;
    env.clipboard = clipboard;
    auto lookup = std::make_shared<PrimitiveLookupAdapter>(std::make_shared<test::TestController>(env));
    const std::string code = "CopyToClipboard(text: \"from a script\")\n"
                             "Wait(waitTime: 2)\n";
    auto run = std::async(std::launch::async, [&] {
        KevoLang::Action action(code, lookup);
        return action.run();
    });
    // get() joins the script's thread and rethrows what it threw; the checks below need the
    // finished run.
    auto [result, outcome] = run.get();
    EXPECT_EQ(*clipboard->text(), "from a script");
    // The script names no unit, so 2 means seconds.
    EXPECT_EQ(clock.secondsSince(platform::Clock::TimePoint{}), 2.0);
    EXPECT_FALSE(lookup->getPrimitiveAction("NoSuchPrimitive").has_value());
}

} // namespace
} // namespace kv::agent
