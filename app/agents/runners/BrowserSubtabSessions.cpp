/*
 * Builds the two callbacks through which subtasks work in real browser tabs. openSubtab creates a
 * tab on the main thread and hands it out wrapped as a SubtaskTab; performSubtask later unwraps
 * that object and passes its tab, with the request, to the given perform function.
 */
#include "app/agents/runners/BrowserSubtabSessions.h"

#include "app/browser/Browser.h"
#include "app/browser/BrowserTab.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

class BrowserSubtaskTab final : public SubtaskTab {
public:
    explicit BrowserSubtaskTab(std::shared_ptr<BrowserTab> tab) : tab(std::move(tab)) {}
    std::shared_ptr<BrowserTab> tab;
};

} // namespace

std::shared_ptr<BrowserTab> browserTabOf(SubtaskTab& subtab) {
    auto* browserSubtab = dynamic_cast<BrowserSubtaskTab*>(&subtab);
    return browserSubtab ? browserSubtab->tab : nullptr;
}

SubtabSessions browserSubtabSessions(std::shared_ptr<Browser> browser, std::weak_ptr<BrowserTab> parent,
                                     BrowserSubtabPerform perform) {
    SubtabSessions sessions;
    // The browser is held strongly, so it lives as long as these sessions; the parent stays weak
    // and is locked only when a sub-tab is opened.
    sessions.openSubtab = [browser, parent]() -> std::shared_ptr<SubtaskTab> {
        if (!browser)
            return nullptr;
        auto tab = platform::MainActor::run([browser, parent] {
            CreateTabOptions options;
            options.request = "about:blank";
            options.parent = parent.lock();
            options.select = SelectTab::no;
            return browser->createTab(std::move(options));
        });
        return tab ? std::make_shared<BrowserSubtaskTab>(std::move(tab)) : nullptr;
    };
    sessions.performSubtask = [perform = std::move(perform)](SubtaskTab& subtab, const std::string& request,
                                                             const platform::CancellationToken& token) {
        auto tab = browserTabOf(subtab);
        // Another kind of SubtaskTab or an empty perform gives no answer.
        return tab && perform ? perform(tab, request, token) : std::nullopt;
    };
    return sessions;
}

} // namespace kv::app
