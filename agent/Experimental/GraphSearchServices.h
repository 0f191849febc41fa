#pragma once
// What the graph-search agent, its planner and its executor reach outside themselves: the chat and
// embedding models, the clipboard, the open applications, the cache folder, the clock, the console
// and, for the loop, the focused window, its screenshot and the primitives programs run against.
// graphSearchServices() (GraphSearchInstall.h) wires the real desktop; unit tests give fakes.

#include "agent/Experimental/KnowledgeBase.h"
#include "agent/Experimental/LMMAgent.h"
#include "agent/element/UIElement.h"
#include "platform/core/Clock.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

namespace KevoLang {
class PrimitiveLookup;
}

// The observations and information dictionaries the planner, executor and loop pass around.
using InfoDictionary = nlohmann::ordered_json;

struct GraphSearchServices {
    // A new conversation with the chat model, begun with the system prompt.
    std::function<LMMAgent(const std::string& systemPrompt)> conversation;
    EmbedFunction embed;
    // The clipboard's text; empty when it holds none.
    std::function<std::string()> clipboardText;
    // The running applications with a window, in the workspace's order.
    std::function<std::vector<std::string>()> applicationNames;
    // The folder the knowledge folder lives in; none when the platform gives none.
    std::optional<std::filesystem::path> cacheDirectory;
    // Pauses between model attempts and between steps (the system clock when unset).
    std::shared_ptr<platform::Clock> clock;
    ConsoleFunction console; // standard output when unset

    // The loop's observation: the front application's focused window, and a base-64 PNG of it (of
    // the screen under the pointer when the window cannot be captured; none when nothing can).
    std::function<std::optional<UIElement>()> focusedWindow;
    std::function<std::optional<std::string>()> screenshotPng;
    // The primitives programs run against (the agent's own controller when unset).
    std::shared_ptr<KevoLang::PrimitiveLookup> controller;
};

// Prints through the services' console.
void printLine(const GraphSearchServices& services, std::string_view line);
// The services' clock, else the system clock.
platform::Clock& clockOf(const GraphSearchServices& services);
// The text entry of a dictionary; none when absent or not text.
std::optional<std::string> textEntry(const InfoDictionary& dictionary, const char* key);

} // namespace kv::agent
