// kv-run-program: runs one KevoLang program through the shared agent of a freshly started process,
// wired as a program of our own wires it: the Linux environment built, the shared agent made over it
// (so the agent acts with its own foreground primitive controller and hands the environment its
// cancellation), and the program run off the main thread.
//
//   kv-run-program <program file> <result file>
//
// The result file gets one JSON object: {"result": <outcome case name>, "messages": [...]}. The exit
// status is 0 when the program succeeded, 1 when it ran and did not, 2 when it could not run.

#include "agent/ActionSpace/Agent.h"
#include "agent/Core/OutcomeType.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Services/LinuxEnvironment.h"
#include "platform/core/WorkQueue.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "kv-run-program: %s\n", why.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return fail("usage: kv-run-program <program file> <result file>");
    std::ifstream in(argv[1]);
    if (!in)
        return fail(std::string("cannot read ") + argv[1]);
    const std::string code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    kv::agent::LinuxEnvironment made = kv::agent::makeLinuxEnvironment();
    if (!made.complete())
        return fail("the desktop (X display or accessibility bus) is not reachable");
    kv::agent::Agent& agent = kv::agent::sharedAgent(made.environment);

    // A program blocks its thread for the whole run, so it runs on a worker of its own.
    std::promise<kv::agent::Agent::RunResult> finished;
    {
        kv::platform::WorkQueue worker(
            {.kind = kv::platform::WorkQueue::Kind::serial, .name = "kv-run-program"});
        worker.post([&](const kv::platform::CancellationToken&) { finished.set_value(agent.runCode(code)); });
        worker.waitIdle();
    }
    const auto [kind, outcome] = finished.get_future().get();

    nlohmann::json result = {{"result", std::string(kv::agent::caseName(kind))},
                             {"messages", nlohmann::json::array()}};
    if (outcome)
        for (const std::string& message : outcome->messages())
            result["messages"].push_back(message);
    std::ofstream(argv[2]) << result.dump() << '\n';
    return kind == kv::agent::OutcomeType::success ? 0 : 1;
}
