#pragma once
// Runs primitive actions off the interpreter's thread, one at a time, so that the walk can keep
// checking for cancellation while a primitive runs. A primitive that does not return when the run
// is cancelled is left behind on its own thread; its late result is dropped.

#include "agent/ActionSpace/Value.h"

#include <functional>
#include <memory>
#include <optional>

namespace kv::agent::KevoLang {

class PrimitiveWorker {
public:
    enum class Status { finished, cancelled };
    using Job = std::function<std::optional<Value>()>;

    PrimitiveWorker() = default;
    ~PrimitiveWorker();
    PrimitiveWorker(const PrimitiveWorker&) = delete;
    PrimitiveWorker& operator=(const PrimitiveWorker&) = delete;

    // Runs job on the worker thread and waits for it, polling `cancelled` while it runs. An
    // exception from the job becomes a failure outcome (an OutcomeError: the outcome it carries).
    Status run(Job job, const std::function<bool()>& cancelled, std::optional<Value>& result);

    struct Shared; // the state the worker thread and the caller share

private:
    void abandon();
    std::shared_ptr<Shared> shared_;
};

} // namespace kv::agent::KevoLang
