/*
 * Lets the system-1 agent drive a JavaScript runner through the System1Runner interface. The
 * adapter keeps no state of its own, so each answer comes straight from the wrapped runner.
 */
#include "app/agents/system1/System1ScriptRunner.h"

namespace kv::app {

namespace {

class ScriptRunnerAdapter final : public System1Runner {
public:
    explicit ScriptRunnerAdapter(std::shared_ptr<JSAgentRunner> runner) : runner_(std::move(runner)) {}
    Outcome run(const std::string& code) override { return runner_->run(code); }
    std::vector<Transition> trajectory() const override { return runner_->trajectory(); }
    std::vector<std::string> outputMessage() const override { return runner_->outputMessage(); }
    int errorLineNumber() const override { return runner_->errorLineNumber(); }

private:
    // Must not be null, since the methods use it unchecked. Sharing it keeps the runner alive as
    // long as the adapter.
    std::shared_ptr<JSAgentRunner> runner_;
};

} // namespace

std::shared_ptr<System1Runner> system1Runner(std::shared_ptr<JSAgentRunner> runner) {
    return std::make_shared<ScriptRunnerAdapter>(std::move(runner));
}

} // namespace kv::app
