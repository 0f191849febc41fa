/*
 * Keeps the field's text and the tab's query in step, and turns the user's actions into work on
 * the tab and the speech input. Typed text flows from query through mirror to the tab; a
 * transcript is written to the tab first and then to query. The flag isRecording decides whether a
 * transcript or a problem is taken in at all, so it is cleared before a stop is queued. Queued
 * tasks capture the tab or references to services and not the model, so they don't need it alive
 * when they run.
 */
#include "app/chat/MainInputFieldModel.h"

#include <deque>

namespace kv::app {

MainInputFieldModel::MainInputFieldModel(ChatTabPtr tab, MainInputFieldServices services)
    : tab_(std::move(tab)), services_(std::move(services)) {
    queryConnection_ = query.changed().connect([this](const std::string& text) { mirror(text); });
    transcriptConnection_ = services_.speech.transcript.changed().connect(
        [this](const std::string& text) { onTranscript(text); });
    problemConnection_ =
        services_.speech.problem.changed().connect([this](const std::string& text) { onProblem(text); });
}

// The three connections and the timer callback capture this, so they must end with the model.
MainInputFieldModel::~MainInputFieldModel() {
    queryConnection_.disconnect();
    transcriptConnection_.disconnect();
    problemConnection_.disconnect();
    services_.timers.cancel(dictationTimer_);
}

std::optional<std::string> MainInputFieldModel::bestMatchTitle() const {
    const auto& match = services_.bestMatch.get();
    return match ? std::optional(match->title) : std::nullopt;
}

InputFieldLayout MainInputFieldModel::layout(bool testMode) const {
    return inputFieldLayout({.agentRunning = tab_->agentIsRunning().get(),
                             .query = query.get(),
                             .bestMatchTitle = bestMatchTitle(),
                             .isRecording = isRecording.get(),
                             .testMode = testMode});
}

void MainInputFieldModel::mirror(const std::string& text) {
    if (services_.log) {
        const auto title = bestMatchTitle();
        services_.log("best match message: " + (title ? *title : std::string("nil")));
    }
    tab_->query().set(text);
}

MainInputFieldModel::KeyResult MainInputFieldModel::complete() {
    const auto title = bestMatchTitle();
    if (!title)
        return KeyResult::notHandled;
    // Once there is a title the key counts as handled, even when the text already covers the title
    // and nothing is appended.
    const auto completion = completionText(query.get(), *title);
    if (!completion.empty())
        query.set(query.get() + completion);
    return KeyResult::handled;
}

// Unlike toggleDictation, this starts no timer, so no transcript is copied back into a field that
// was just sent.
void MainInputFieldModel::stopRecording() {
    if (!isRecording.get())
        return;
    isRecording.set(false);
    services_.post([&speech = services_.speech] { speech.stopTranscribing(); });
}

void MainInputFieldModel::send() {
    // The text is copied first, because emptying query also empties the tab's query through
    // mirror.
    const std::string text = query.get();
    query.set(std::string());
    stopRecording();
    tab_->setIsBlankTab(false);
    if (services_.showChat)
        services_.showChat();
    services_.post(
        [tab = tab_, &bestMatch = services_.bestMatch, text] { tab->sendMessage(text, bestMatch.get()); });
}

void MainInputFieldModel::replay() {
    stopRecording();
    // Takes the tab's query and clears only that; the field's own text stays.
    const std::string text = tab_->query().get();
    tab_->query().set(std::string());
    tab_->setIsBlankTab(false);
    services_.post([tab = tab_, text] { tab->sendMessage(text, std::nullopt); });
}

void MainInputFieldModel::toggleDictation() {
    if (!isRecording.get()) {
        services_.post([&speech = services_.speech] { speech.startTranscribing(); });
        isRecording.set(true);
        return;
    }
    isRecording.set(false);
    services_.timers.cancel(dictationTimer_);
    // The transcript is read when the timer fires, one second after the stop, and replaces
    // whatever the field holds by then.
    dictationTimer_ = services_.timers.start(dictationStopDelay, [this] {
        dictationTimer_ = 0;
        services_.post([&speech = services_.speech] { speech.stopTranscribing(); });
        const std::string transcript = services_.speech.transcript.get();
        tab_->query().set(transcript);
        query.set(tab_->query().get());
    });
}

void MainInputFieldModel::onTranscript(const std::string& transcript) {
    if (!isRecording.get())
        return;
    tab_->query().set(transcript);
    query.set(tab_->query().get());
}

void MainInputFieldModel::onProblem(const std::string& problem) {
    if (!isRecording.get() || problem.empty())
        return;
    // The recording ended with the failure: nothing more comes to copy into the field.
    isRecording.set(false);
    // A timer from an earlier stop may still be pending and would copy the transcript over the
    // text the user keeps.
    services_.timers.cancel(dictationTimer_);
    dictationTimer_ = 0;
    dictationProblem.set(problem);
}

DebugOutputItem MainInputFieldModel::cancelItem() {
    auto item = DebugOutputItem::fresh();
    item.owner = DebugOutputItemOwner::user;
    item.type = DebugOutputItemType::regular();
    item.message = "Cancel.";
    return item;
}

namespace {

void stopOne(const ChatTabPtr& tab, const std::function<void(std::function<void()>)>& post) {
    // The flag is read before it is cleared, since only a running tab gets the "Cancel." item; the
    // task is cancelled either way.
    if (tab->agentIsRunning().get()) {
        tab->setAgentIsRunning(false);
        post([tab] { tab->appendChatItem(MainInputFieldModel::cancelItem()); });
    }
    tab->setAgentIsRunning(false);
    tab->cancelAgentTask();
}

} // namespace

std::size_t MainInputFieldModel::stopTree(const ChatTabPtr& tab,
                                          const std::function<void(std::function<void()>)>& post) {
    stopOne(tab, post);
    std::deque<ChatTabPtr> work;
    for (auto& child : tab->children())
        work.push_back(child);
    std::size_t handled = 0;
    // No record of visited tabs is kept, so the limit is also what ends a walk through a cycle.
    // Null children are skipped without counting, and the starting tab isn't counted either.
    while (!work.empty() && handled < stopWalkLimit) {
        auto next = std::move(work.front());
        work.pop_front();
        if (!next)
            continue;
        stopOne(next, post);
        ++handled;
        for (auto& child : next->children())
            work.push_back(child);
    }
    return handled;
}

void MainInputFieldModel::stop() {
    stopTree(tab_, services_.post);
}

} // namespace kv::app
