#pragma once
// What the shared primitives use of the world around them: time, the clipboard, the folder that
// holds result files, cancellation, and the way back from a value's element to an element handle.
// A controller receives one at construction; tests give fakes.

#include "agent/Core/Value.h"
#include "agent/element/UIElement.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kv::agent {

struct AgentEnvironment;

// The element handle behind an element value; absent for elements of other kinds.
using ElementResolver = std::function<std::optional<UIElement>(const ElementPtr&)>;

struct PrimitiveEnvironment {
    // The environment the primitives act in (devices, accessibility); an empty one by default.
    std::shared_ptr<const AgentEnvironment> acting;
    // The acting environment, the empty one when unset.
    const AgentEnvironment& actingEnvironment() const;
    // Never null after construction of a controller (the system clock by default).
    platform::Clock* clock = nullptr;
    // The system clipboard; without one the clipboard primitives fail (reading gives "").
    std::shared_ptr<platform::Clipboard> clipboard;
    // The folder of "ReadFile" and "WriteToFile"; absent when the user has no caches folder.
    // Default: <caches>/com.kevolta.KevoltaNote/KevoltaActionResult.
    std::optional<std::filesystem::path> resultFolder;
    // Cancels waits; the shared agent's isCancelling is honoured as well.
    platform::CancellationToken cancellation;
    // Default: the acting environment's resolver (see ElementValues.h).
    ElementResolver resolveElement;
    // The element filter of the foreground primitives ("elements", "spatialRelation",
    // "anchorElement" -> OutcomeV2 holding the kept elements); "GetTableColumn" needs it.
    std::function<std::optional<Value>(const Dictionary&)> filterElements;
};

// <user caches folder>/com.kevolta.KevoltaNote/KevoltaActionResult, or absent.
std::optional<std::filesystem::path> defaultResultFolder();

// Fills the unset fields with their defaults (acting environment, clock, result folder, resolver).
PrimitiveEnvironment completeEnvironment(PrimitiveEnvironment environment);

} // namespace kv::agent
