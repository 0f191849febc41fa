#pragma once
// What the new-tab page does besides drawing: the steps each time it comes on screen (fill the
// page area with the chat for a tab that holds a page; else clear a blank tab's conversation and
// fetch up to three suggested tasks), and choosing a suggestion (the tab stops being blank and the
// text goes to it as the person's message). Main thread only.

#include "app/browser/BrowserTab.h"
#include "app/window/WindowVariables.h"
#include "platform/core/Published.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// The conversation operations the page needs of a tab, which the window's composition wires to the
// tab's conversation.
struct NewPageActions {
    std::function<void(const BrowserTabPtr&)> clearChat;
    // Answers on the main thread with the text of a recommendation item, or none (a failed
    // request, another kind of item).
    std::function<void(const BrowserTabPtr&, std::function<void(std::optional<std::string>)>)>
        fetchRecommendations;
    std::function<void(const BrowserTabPtr&, const std::string&)> sendMessage;
};

class NewPageModel {
public:
    NewPageModel(std::shared_ptr<Browser> browser, std::shared_ptr<WindowVariables> windowVariables,
                 NewPageActions actions);
    ~NewPageModel();
    NewPageModel(const NewPageModel&) = delete;
    NewPageModel& operator=(const NewPageModel&) = delete;

    // The chips' texts, at most three.
    platform::Published<std::vector<std::string>> recommendations;

    void cameOnScreen(const BrowserTabPtr& tab);
    void chooseSuggestion(const BrowserTabPtr& tab, const std::string& text);

private:
    std::shared_ptr<Browser> browser_;
    std::shared_ptr<WindowVariables> windowVariables_;
    NewPageActions actions_;
    std::shared_ptr<NewPageModel*> self_;
};

} // namespace kv::app
