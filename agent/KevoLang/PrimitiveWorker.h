#pragma once
// Runs primitive actions off the interpreter's thread, one at a time, so that the walk can keep
// checking for cancellation while a primitive runs. When the run is cancelled the primitive is
// given a short grace to notice the cancellation and return (the caller keeps its cancellation
// flag raised meanwhile); one that still has not returned is left behind on its own thread (its
// queue is abandoned: the thread is joined once the primitive returns), and its late result is
// dropped.

#include "agent/Core/Value.h"
#include "platform/core/Cancellation.h"
#include "platform/core/WorkQueue.h"

#include <chrono>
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

    // Runs job on the worker thread and waits for it, watching `cancellation` while it runs. An
    // exception from the job becomes a failure outcome (an OutcomeError: the outcome it carries).
    // Once cancelled, waits up to `grace` more for the job before leaving it behind; the result
    // is dropped either way.
    Status run(Job job, const platform::CancellationToken& cancellation, std::optional<Value>& result,
               std::chrono::milliseconds grace = std::chrono::milliseconds(0));

    struct Shared; // the state the worker thread and the caller share

private:
    void stop();
    void abandon();
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::WorkQueue> queue_; // runs the worker loop; after shared_
};

} // namespace kv::agent::KevoLang
