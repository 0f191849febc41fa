#pragma once
// One item of a tab's chat, with the fields the language-service client sets or changes. The tab's
// chat-item store owns the list; this record is what is handed to it.

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

enum class DebugOutputItemOwner { user, agent };

// regular carries an optional feedback and an optional text; monologue items are written by agents.
enum class DebugOutputItemKind { regular, monologue };

struct DebugOutputItemType {
    DebugOutputItemKind kind = DebugOutputItemKind::regular;
    std::optional<std::string> feedback;
    std::optional<std::string> text;
    bool operator==(const DebugOutputItemType&) const = default;
};

struct DebugOutputItem {
    std::string id;
    std::string message;
    std::optional<std::string> image;
    std::optional<std::string> originalImage;
    DebugOutputItemOwner owner = DebugOutputItemOwner::agent;
    DebugOutputItemType type;
    bool allowMerge = false;
    std::optional<std::string> tab;
    std::optional<std::string> monologueTitle;
    std::vector<std::string> monologue;
    std::vector<std::string> monologueDisplay;
    std::string query;
    bool active = false;
    bool hidden = false;
    bool isStreaming = false;
    bool isAsyncSubtask = false;
    bool operator==(const DebugOutputItem&) const = default;
};

// A new random identifier for an item (a version-4 UUID text).
std::string newDebugOutputItemID();

} // namespace kv::app
