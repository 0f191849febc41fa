#pragma once
// A tab's conversation: the chat the views show, the working monologues agents fill, the run's
// trajectory and the action editor's state. Every agent, controller and script runner in the tab
// reports through it, from any thread.
//
// Chat changes. The live list is the tab's DebugOutputManager. Every change an operation makes goes
// through one serial queue per conversation: the changes of one conversation reach the store in the
// order the operations were called, so an append always lands before its updates. The queue has no
// thread of its own: the caller that finds it idle applies what waits (a caller never waits behind
// another's changes, and no thread is woken per change).
//
// Publication. Views follow debugOutput, a copy of the store's list replaced whole on the main thread:
// the first change after a quiet interval is published at once, later ones at most once per 40 ms,
// the last change always, and the pacing ends after one quiet interval. A publication shares the
// store's unchanged items rather than copying them. Agent threads may read the same list through
// debugOutputSnapshot (it may lag the store by up to 40 ms); where an agent places its next line it
// reads the store with its queued changes applied (settledItems), so its lines keep their order.
//
// Trajectory. The steps of the current run, behind a lock. The tab calls beginRun when an agent run
// starts, which starts a new trajectory; clearChat leaves it alone.

#include "agent/Core/OutcomeV2.h"
#include "app/conversation/Comment.h"
#include "app/conversation/ConversationServices.h"
#include "app/conversation/DebugOutputManager.h"
#include "app/conversation/ExternalResponse.h"
#include "app/conversation/PartialState.h"
#include "app/conversation/SimpleStep.h"
#include "app/services/ChatItemStore.h"
#include "platform/core/Published.h"
#include "platform/core/WorkQueue.h"

#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class ConversationTab;

struct ActionVariable {
    std::string id;
    std::string name;
    std::string description;
    std::string value;
    friend bool operator==(const ActionVariable&, const ActionVariable&) = default;
};

class ActionManager final : public ChatItemStore, public std::enable_shared_from_this<ActionManager> {
public:
    enum class EditorTab { insruction, kevolang };
    static std::string_view rawValue(EditorTab tab) {
        return tab == EditorTab::insruction ? "Instruction" : "KevoLang";
    }

    // What an agent attaches to a message so that the user's feedback on it reaches the back end.
    struct FeedbackInfo {
        std::string sessionId;
        std::string query;
        std::string agentType;
        nlohmann::json state = nlohmann::json::object(); // "page_title", "url", "pivotal_elements" are read
        std::string action;
    };

    // The arguments of addMonologueMessage; most callers give a text, the owner agent and a type.
    struct MonologueMessage {
        std::optional<DebugOutputItem> item;
        std::optional<std::string> text;
        std::optional<DebugOutputItemOwner> owner;
        DebugOutputItemType type;
        bool allowMerge = false;
        bool repeatInParent = false;
        std::optional<FeedbackInfo> feedbackInfo;
        std::optional<std::string> code;
    };

    // The published list: every item an immutable shared value, so that a publication copies pointers
    // and a view can tell an unchanged row by its pointer.
    using ItemList = DebugOutputManager::SharedItems;
    using ItemListPtr = std::shared_ptr<const ItemList>;

    static constexpr std::chrono::milliseconds throttleInterval{40};

    // Starts the publishing of the store's list (its first publication is posted to the main thread).
    static std::shared_ptr<ActionManager> create(ConversationServices services = {});
    ~ActionManager() override;
    ActionManager(const ActionManager&) = delete;
    ActionManager& operator=(const ActionManager&) = delete;

    // ---- the action editor's published state (main thread)
    platform::Published<std::string> title;
    platform::Published<std::string> text;
    platform::Published<std::string> code;
    platform::Published<std::string> kevoltajs;
    platform::Published<std::vector<ActionVariable>> variables;
    platform::Published<std::optional<std::map<std::string, std::string>>> variableDescriptions;
    platform::Published<std::optional<std::map<std::string, std::string>>> variableValues;
    platform::Published<bool> duringAnnotation{false};
    platform::Published<std::optional<Comment>> comment;
    platform::Published<std::map<std::string, std::string>> debugVariables;
    platform::Published<EditorTab> actionEditorTab{EditorTab::insruction};
    platform::Published<std::vector<std::string>> outcomeLog;

    // The code text from any thread (code itself is main-thread state).
    std::string currentCode() const;

    // ---- the published chat
    // Main thread: the list as views see it, and the signal that hands each replacement over.
    const ItemList& debugOutput() const { return *published_; }
    sigc::signal<void(const ItemList&)>& debugOutputChanged() { return debugOutputChanged_; }
    // Any thread: the same list (shared, never changed in place).
    ItemListPtr debugOutputSnapshot() const;
    // How many times the list was published (for observers that pace themselves).
    std::uint64_t publicationCount() const { return publications_.load(); }

    DebugOutputManager& debugOutputManager() { return store_; }

    // ---- chat changes, queued in call order
    void appendChatItem(DebugOutputItem item) override;
    void updateItem(const std::string& id, ItemChange change) override;
    void hideItem(std::string id);
    // One in-place change of the whole list (the send path's edits of several items).
    void updateItems(DebugOutputManager::ListMutation mutation);
    void clearChat();
    // Waits until every change queued so far has reached the store.
    void waitForChatChanges();

    // ---- monologues
    // Returns the id of the new monologue at once; the item reaches the store through the queue.
    std::string startMonologue(std::string title, std::optional<std::string> firstLine = std::nullopt,
                               std::optional<DebugOutputItemOwner> owner = std::nullopt,
                               std::optional<SimplePageSnapshot> firstStep = std::nullopt,
                               bool subtask = false, std::shared_ptr<ConversationTab> subTab = nullptr);
    // The last active monologue, with the queued changes applied (subtask monologues never count).
    // Any thread.
    std::optional<std::string> lastActiveMonologueID() const override;
    // Its lines and then its answers joined with "\n"; empty without one.
    std::string lastActiveMonologueText() const;
    std::string fetchLastActiveMonologueID() const { return lastActiveMonologueText(); }

    void addImageMessage(const platform::Image& image);
    static std::optional<platform::Image> scaleImageToCover(const platform::Image& image, int width,
                                                            int height);
    static std::optional<platform::Image> redrawImage(const platform::Image& image, int width, int height);

    // ---- messages (any thread)
    void addMonologueMessage(MonologueMessage message);
    void logAgentMessage(const std::string& message, bool repeatInParent = false, bool useMonologue = true);
    // Keeps an answer the run found in its last active monologue's text (not in its card); false
    // without one.
    bool addMonologueAnswer(const std::string& answer);

    // ---- trajectory
    void beginRun();
    void addTrajectoryStep(std::string role, std::optional<platform::Image> image,
                           std::vector<std::string> messages);
    std::vector<SimpleStep> trajectory() const;

    std::string currentSessionId() const;
    void setCurrentSessionId(std::string sessionId);
    // Counts one more meeting of a kind of screen difference; returns the new count.
    std::int64_t countBackgroundDifference(const std::string& kind);
    std::int64_t seenBackgroundDifferences(const std::string& kind) const;
    // Every kind met so far with its count, and forgetting them (an agent run starts afresh).
    std::map<std::string, std::int64_t> backgroundDifferences() const;
    void clearBackgroundDifferences();

    // ---- the tab
    // Set by the tab after creation (a back reference: the tab owns the conversation).
    void setBrowserTab(const std::shared_ptr<ConversationTab>& tab);
    std::shared_ptr<ConversationTab> browserTab() const;
    // Set when a child tab is created with the id of a monologue in the parent's conversation.
    void setMonologueIDInParentTab(std::optional<std::string> id);
    std::optional<std::string> monologueIDInParentTab() const;

    // ---- model and back-end requests
    // Blocks its caller (never the main thread: there it fails at once) until the model answers or the
    // time limit passes ("timeout").
    std::shared_ptr<agent::OutcomeV2>
    askLanguageModel(const std::string& prompt,
                     const std::optional<std::string>& systemPrompt = std::nullopt);
    // The prompt as the only message, with no persona, its reply shown nowhere: the controllers' own
    // questions (a slider's steps). Blocks as askLanguageModel does; the error's text on failure.
    std::expected<std::string, std::string> askModelQuietly(llmGoal goal, const std::string& prompt);
    void addActionToMonologue(const std::string& action, std::optional<std::vector<std::uint8_t>> imageData,
                              bool paraphrase, std::optional<std::string> monologueID = std::nullopt);
    std::optional<DebugOutputItem> fetchRecommendations(const std::string& message, bool includePage);
    struct RecommendationPage {
        std::optional<std::string> url, title, history;
    };
    RecommendationPage recommendationPage(bool includePage) const;
    std::optional<DebugOutputItem> recommendationItem(const std::string& message,
                                                      const RecommendationPage& page);
    void ensureRecommendations();
    void sendKnowledgeFeedback(const std::string& feedback, const FeedbackInfo& info);
    static nlohmann::ordered_json knowledgeFeedbackBody(const std::string& feedback,
                                                        const FeedbackInfo& info);

    // ---- trajectory capture and upload (off the main thread)
    PartialState captureObservation();
    void uploadVerificationAndTrajectory(const std::string& sessionId);

    const ConversationServices& services() const { return services_; }
    // Runs a job on the conversation's own worker (never the main thread); joined when it goes.
    void runInBackground(std::function<void()> job);
    // Waits until the jobs handed to runInBackground so far have ended.
    void waitForBackgroundWork();

private:
    // One question to the language service on the request queue, waited for up to askTimeout.
    std::expected<std::string, std::string>
    blockingChat(llmGoal goal, std::vector<llm::openai::ChatMessage> messages, ChatDisplay display);
    explicit ActionManager(ConversationServices services);
    void start();
    void onStoreChange();
    void startPublishing();
    void publishNow();
    bool publishTick();
    void enqueue(std::function<void(DebugOutputManager&)> change);
    void appendToLastStep(const std::string& message);
    ReplyRoute replyRoute(const std::shared_ptr<ConversationTab>& tab) const;
    void forwardToExternalClient(const std::shared_ptr<ConversationTab>& tab, const std::string& text);
    std::optional<std::string> monologueIDIn(const ItemList& items) const;

    ConversationServices services_;
    DebugOutputManager store_;

    // publication
    ItemListPtr published_;
    mutable std::mutex snapshotMutex_;
    ItemListPtr snapshot_;
    sigc::signal<void(const ItemList&)> debugOutputChanged_;
    std::atomic<bool> changedSinceLastUpdate_{false};
    std::atomic<bool> publisherActive_{false};
    std::atomic<std::uint64_t> publications_{0};

    mutable std::mutex codeMutex_;
    std::string codeMirror_;
    sigc::connection codeConnection_;

    mutable std::mutex stateMutex_;
    std::vector<SimpleStep> trajectory_;
    std::string currentSessionId_;
    std::map<std::string, std::int64_t> seenBackgroundDifferences_;
    std::weak_ptr<ConversationTab> browserTab_;
    std::optional<std::string> monologueIDInParentTab_;

    // The queue of chat changes (see enqueue).
    std::mutex changesMutex_;
    std::condition_variable changesApplied_;
    std::vector<std::function<void(DebugOutputManager&)>> pendingChanges_;
    bool applyingChanges_ = false;

    std::unique_ptr<platform::WorkQueue> requests_;
};

// The closing report of an external command's run: the final screenshot, ".completed" with the final
// address and accessibility tree, the total time and the tab's completion. Main thread; the pause
// before ".completed" is a main-loop timer, so the main thread never sleeps.
void sendFinalImage(const std::shared_ptr<ConversationTab>& tab, nlohmann::ordered_json info);

} // namespace kv::app
