/*
 * Test doubles for a chat tab, speech input and the main loop. The tab and the recognizer store or
 * count calls and start no work of their own, so a test sets fields such as running, kids or
 * address to shape what the chat sees, then reads back sent, appended or the counters. ManualTasks
 * holds posted callbacks until drain runs them on the calling thread, so a test can check the
 * state before and after deferred work.
 */
#pragma once
// A tab that records what the chat asks of it.

#include "app/chat/ChatTab.h"
#include "app/services/voice/SpeechInput.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::app {

class FakeChatTab final : public ChatTab {
public:
    platform::Published<std::string> queryValue{std::string(), platform::Announce::always};
    platform::Published<std::optional<std::string>> popover;
    platform::Published<bool> running{false, platform::Announce::always};
    bool blank = true;
    int cancelCount = 0;
    // Counts calls of setAgentIsRunning, even those that repeat the value; a test that sets
    // running directly leaves it unchanged.
    int runningWrites = 0;
    std::vector<std::shared_ptr<ChatTab>> kids;
    std::optional<std::string> address;
    std::vector<DebugOutputItem> appended;
    struct Sent {
        std::string text;
        std::optional<SavedAction> action;
        // Lets a test compare sent with an expected list in one step.
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    std::vector<Sent> sent;

    platform::Published<std::string>& query() override { return queryValue; }
    platform::Published<std::optional<std::string>>& inputPopoverText() override { return popover; }
    const platform::Published<bool>& agentIsRunning() const override { return running; }
    void setAgentIsRunning(bool value) override {
        ++runningWrites;
        running.set(value);
    }
    sigc::connection observeAgentIsRunning(std::function<void(bool)> observer) override {
        return running.changed().connect([observer](const bool& value) { observer(value); });
    }
    void setIsBlankTab(bool value) override { blank = value; }
    void cancelAgentTask() override { ++cancelCount; }
    std::vector<std::shared_ptr<ChatTab>> children() const override { return kids; }
    std::optional<std::string> url() const override { return address; }
    std::optional<std::string> faviconUrl() const override { return std::nullopt; }
    void appendChatItem(DebugOutputItem item) override { appended.push_back(std::move(item)); }
    // Code under test always takes its path for a tab without a manager here.
    std::shared_ptr<ActionManager> actionManager() const override { return nullptr; }
    void sendMessage(const std::string& text, const std::optional<SavedAction>& action) override {
        // Only records the message: query and running stay as they were.
        sent.push_back({text, action});
    }
};

class FakeSpeechRecognizer final : public SpeechInput {
public:
    int starts = 0;
    int stops = 0;
    void startTranscribing() override { ++starts; }
    void stopTranscribing() override { ++stops; }
};

// Main-loop tasks that run only when a test drains them.
class ManualTasks {
public:
    // The returned function points back to this object, which must outlive every copy of it.
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
    }
    std::size_t pending() const { return tasks_.size(); }
    void drain() {
        while (!tasks_.empty()) {
            // The task is moved out and erased before it runs, since it may post another and so
            // make the vector reallocate. Tasks run in posting order, and those added meanwhile
            // run in the same drain, so a task that keeps reposting itself would never let it end.
            auto task = std::move(tasks_.front());
            tasks_.erase(tasks_.begin());
            task();
        }
    }

private:
    std::vector<std::function<void()>> tasks_;
};

} // namespace kv::app
