#pragma once
// One item of a tab's chat: a user's or agent's message, a working monologue, a recommendation or a
// notice. Items are values; two items are the same item exactly when their ids are equal, whatever
// their other fields hold. The tab's chat-item store owns the live list.
//
// The kind of an item (DebugOutputItemType) is its case with the case's payload. Two kinds are equal
// when their cases and texts are equal and the same optional parts are present; the callbacks inside
// payloads never make two kinds differ.

#include "app/services/SimplePageSnapshot.h"
#include "platform/core/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The sub-tab of a subtask monologue; defined by the conversation layer (the tab model implements it).
class ConversationTab;

enum class DebugOutputItemOwner { user, agent };
std::string_view toString(DebugOutputItemOwner owner);

// The cases of DebugOutputItemType, in their order.
enum class DebugOutputItemKind {
    regular,
    recommendation,
    system1success,
    system2success,
    replayFinish,
    website,
    error,
    signin,
    accessibility,
    versionUpdate,
    loading,
    monologue,
    subtask,
    // Tasks cannot run until the user sets up a model: the message with a button to its settings.
    modelSetup,
};
std::string_view toString(DebugOutputItemKind kind);

struct DebugOutputItem;

// Lets the user send feedback about a message; takes the feedback text.
struct Feedback {
    std::function<void(const std::string&)> feedbackAction;
};

// The buttons of a success card; each takes the item the card belongs to.
struct SystemSuccessActions {
    std::function<void(const DebugOutputItem&)> yesAction;
    std::function<void(const DebugOutputItem&)> noAction;
    std::function<void(const DebugOutputItem&)> callSystem2Action;
};

// The buttons at the end of a replayed saved action.
struct ReplayFinishActions {
    std::function<void(const DebugOutputItem&)> likeAction;
    std::function<void(const DebugOutputItem&)> dislikeAction;
    std::function<void(const std::string&)> feedbackAction;
};

struct DebugOutputItemType {
    DebugOutputItemKind kind = DebugOutputItemKind::regular;
    // regular: the optional feedback of the message.
    std::optional<Feedback> feedback;
    // regular: the optional program code shown with the message; recommendation and website: the
    // payload text (always present for those two).
    std::optional<std::string> text;
    // system1success and system2success.
    std::optional<SystemSuccessActions> successActions;
    // replayFinish.
    std::optional<ReplayFinishActions> replayActions;

    static DebugOutputItemType regular(std::optional<Feedback> feedback = std::nullopt,
                                       std::optional<std::string> code = std::nullopt);
    static DebugOutputItemType recommendation(std::string text);
    static DebugOutputItemType website(std::string text);
    static DebugOutputItemType system1success(SystemSuccessActions actions);
    static DebugOutputItemType system2success(SystemSuccessActions actions);
    static DebugOutputItemType replayFinish(ReplayFinishActions actions);
    // One of the cases without payload.
    static DebugOutputItemType of(DebugOutputItemKind kind);

    // The case with its texts and which optional parts are present (callbacks left out).
    std::string description() const;
    friend bool operator==(const DebugOutputItemType& a, const DebugOutputItemType& b) {
        return a.description() == b.description();
    }
};

struct DebugOutputItem {
    std::string id; // an upper-case UUID text; never changed once the item is built
    std::string message;
    std::optional<platform::Image> image;         // scaled for display
    std::optional<platform::Image> originalImage; // full size
    DebugOutputItemOwner owner = DebugOutputItemOwner::agent;
    DebugOutputItemType type;
    bool allowMerge = false;
    std::shared_ptr<ConversationTab> tab; // the sub-tab of a subtask monologue
    std::string monologueTitle = "Working monologue";
    std::vector<std::string> monologue;
    // What the run found for the user while it worked (a page question's answer): part of the
    // monologue's text, which the run's answer is made from, but not drawn in its card, where the
    // answer would be shown a second time.
    std::vector<std::string> monologueAnswers;
    std::vector<SimplePageSnapshot> monologueDisplay;
    std::string query;
    bool active = true;
    bool hidden = false;
    bool isStreaming = false;
    bool isAsyncSubtask = false;

    // A new item with a fresh id and every other field at its default.
    static DebugOutputItem fresh();

    friend bool operator==(const DebugOutputItem& a, const DebugOutputItem& b) { return a.id == b.id; }
};

// A new random identifier for an item (a version-4 UUID text, upper case).
std::string newDebugOutputItemID();

} // namespace kv::app
