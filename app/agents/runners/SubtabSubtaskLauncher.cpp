/*
 * Runs a script's subtasks on background threads and brings each answer back to the script's own
 * thread. startSubtask, on the script thread, files the resolve function under a serial number and
 * starts a task; runSubtask then waits for a slot, performs the session and passes the answer to
 * settle. Since resolvers_ has no lock, worker threads reach it only through jobs given to
 * host_->post. The status store is what the end-of-run wait looks at, so the order in which
 * entries change there matters.
 */
#include "app/agents/runners/SubtabSubtaskLauncher.h"

#include "app/agents/runners/SubtaskSlot.h"
#include "app/services/Logger.h"
#include "platform/script/ScriptFunction.h"

#include <cstdio>
#include <future>

namespace kv::app {

namespace {

using platform::NativeResult;
using platform::ScriptCall;
using platform::ScriptThrow;
using platform::ScriptValue;

constexpr const char* subtaskScript = R"(function subtask(input) {
    return new Promise((resolve, reject) => {
        // The native settles the promise through resolve; only its own throw rejects it.
        try {
            swiftSubtask(input, resolve, reject);
        } catch (error) {
            reject(error);
        }
    });
}
)";

// Brackets each fulfilled callback with running and complete, so the run is not seen as finished
// while one is at work. The error is thrown again so that the promise returned by then still
// rejects. originalThen is a top-level const, so the script is meant to be evaluated once per
// context.
constexpr const char* thenPatch = R"(const originalThen = Promise.prototype.then;
Promise.prototype.then = function(onFulfilled, onRejected) {
    return originalThen.call(this, function(result) {
        setSubtaskStatus('Promise.then', 'running');
        try {
            var output = onFulfilled ? onFulfilled(result) : result;
            setSubtaskStatus('Promise.then', 'complete');
            return output;
        } catch (error) {
            console.error('Promise.then error: ', error.message);
            setSubtaskStatus('Promise.then', 'complete');
            throw error;
        }
    }, onRejected);
};
)";

// A missing argument reads as "undefined", the same text the engine gives for an explicit
// undefined.
std::string argumentText(const ScriptCall& call, std::size_t index) {
    JSCValue* raw = call.raw(index);
    return raw ? platform::takeGString(jsc_value_to_string(raw)) : std::string("undefined");
}

} // namespace

// Filled in on the script thread and only read once the task has started, so it needs no lock. The
// serial keeps keys apart: two requests "same" that come sixth and seventh get "same #6" and "same
// #7".
struct SubtabSubtaskLauncher::Job {
    std::string request;
    std::string key;
    std::uint64_t serial = 0;
};

SubtabSubtaskLauncher::SubtabSubtaskLauncher(SubtabSubtaskLauncherParts parts) : parts_(std::move(parts)) {}

SubtabSubtaskLauncher::~SubtabSubtaskLauncher() {
    stop();
}

// May be called repeatedly. Afterwards there is no pool, so startSubtask must not run again until
// install has made a new one.
void SubtabSubtaskLauncher::stop() {
    tasks_.reset();
}

// The host and the pool are set before the natives that use them, and the natives before the
// scripts that call them. Both natives capture this, so the launcher has to outlive their use by
// the context.
void SubtabSubtaskLauncher::install(platform::ScriptContext& context, SubtaskHost host) {
    host_.emplace(host);
    // A subtask occupies its thread while it waits for a slot as well, so waiting subtasks count
    // towards maxThreads too.
    tasks_ = std::make_unique<platform::BackgroundTasks>(platform::BackgroundTasks::Options{
        .name = "kv-subtab-tasks", .maxThreads = 64, .parent = host.token});
    platform::installNativeFunction(context, "swiftSubtask",
                                    [this](const ScriptCall& call) { return startSubtask(call); });
    // An unknown status leaves the store as it was and does not throw, so the program carries on.
    platform::installNativeFunction(context, "setSubtaskStatus",
                                    [this](const ScriptCall& call) -> NativeResult {
                                        const std::string key = argumentText(call, 0);
                                        const std::string status = argumentText(call, 1);
                                        // Applied at once, on the script's thread, so the updates keep the
                                        // script's order.
                                        if (auto parsed = subtaskStatusFromString(status))
                                            host_->subtasks.set(key, *parsed);
                                        else
                                            std::printf("Invalid status: %s\n", status.c_str());
                                        return ScriptValue();
                                    });
    for (const char* script : {subtaskScript, thenPatch})
        if (auto evaluated = context.evaluate(script); !evaluated)
            Logger::error("installing the subtask scripts failed: " + evaluated.error().message);
}

// Drops the resolvers of earlier runs, so a subtask that ends late finds nothing to call.
// nextSerial_ keeps counting across runs; restarting it could let an old job match a new resolver.
void SubtabSubtaskLauncher::runStarts() {
    resolvers_.clear();
}

NativeResult SubtabSubtaskLauncher::startSubtask(const ScriptCall& call) {
    if (parts_.nesting == SubtaskNesting::subtab)
        return std::unexpected(ScriptThrow{std::string(nestedText)});
    JSCValue* resolve = call.raw(1);
    if (!resolve || !jsc_value_is_function(resolve))
        return std::unexpected(ScriptThrow{"swiftSubtask needs a resolve function"});
    auto job = std::make_shared<Job>();
    job->request = argumentText(call, 0);
    job->serial = ++nextSerial_;
    job->key = job->request + " #" + std::to_string(job->serial);
    // Retained because the function must outlive this call, and filed before the task starts so
    // that settle can find it.
    resolvers_[job->serial] = platform::retainGObject(resolve);
    // In the store before the program goes on, so the end-of-run wait sees it.
    host_->subtasks.set(job->key, SubtaskStatus::pending);
    tasks_->start("script subtask",
                  [this, job](const platform::CancellationToken& token) { runSubtask(*job, token); });
    return ScriptValue();
}

// Each path goes through settle and ends as complete, even when a cancelled token means no session
// ran; the promise is then resolved with an empty text. Without a scheduler there is no slot to
// wait for.
void SubtabSubtaskLauncher::runSubtask(const Job& job, const platform::CancellationToken& token) {
    std::optional<SubtaskSlot> slot;
    if (parts_.scheduler)
        slot = SubtaskSlot::take(*parts_.scheduler, token);
    std::string answer;
    if (!token.isCancelled() && (slot || !parts_.scheduler)) {
        host_->subtasks.set(job.key, SubtaskStatus::running);
        answer = perform(job, token);
    }
    // Settled before the entry turns complete, otherwise the end-of-run wait could finish with the
    // promise still open.
    settle(job, std::move(answer));
    if (slot)
        slot->release();
    host_->subtasks.set(job.key, SubtaskStatus::complete);
    // Wakes the runner's end-of-run wait, which looks at the store when a job arrives.
    host_->post([](platform::ScriptContext&) {});
}

std::string SubtabSubtaskLauncher::perform(const Job& job, const platform::CancellationToken& token) {
    auto subtab = parts_.sessions.openSubtab ? parts_.sessions.openSubtab() : nullptr;
    if (!subtab) {
        Logger::warn("No valid tab.");
        return std::string(noAnswerText);
    }
    // Checked after opening, since an empty request asks for just the tab.
    if (job.request.empty())
        return std::string(openedTabText);
    std::optional<std::string> answer;
    if (parts_.sessions.performSubtask)
        answer = parts_.sessions.performSubtask(*subtab, job.request, token);
    // Only an absent answer is replaced; an empty one is passed on as it is.
    return answer.value_or(std::string(noAnswerText));
}

// Blocks the worker until the posted job has run. It must not be called on the script thread,
// which would then wait for a job that only it can run.
void SubtabSubtaskLauncher::settle(const Job& job, std::string answer) {
    auto called = std::make_shared<std::promise<void>>();
    auto done = called->get_future();
    host_->post(
        [this, serial = job.serial, answer = std::move(answer), called](platform::ScriptContext& context) {
            auto found = resolvers_.find(serial);
            if (found != resolvers_.end()) {
                // Taken out of the map before the call, which can run script code that starts more
                // subtasks and so changes the map.
                auto resolve = std::move(found->second);
                resolvers_.erase(found);
                auto argument = platform::makeScriptValue(context.raw(), ScriptValue(answer));
                JSCValue* arguments[] = {argument.get()};
                auto returned = platform::adoptGObject(jsc_value_function_callv(resolve.get(), 1, arguments));
                // An exception left on the context would otherwise be found by whatever looks at
                // it next.
                if (jsc_context_get_exception(context.raw()))
                    jsc_context_clear_exception(context.raw());
            }
            // Reached with or without a resolver, because the worker is waiting for it either way.
            called->set_value();
        });
    done.wait();
}

} // namespace kv::app
