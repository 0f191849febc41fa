#pragma once
// What the chat rows reach beyond their item: the message views' services (timers, appearance,
// links, voice, the code highlighter), the screenshot viewer, the sign-in view's manager, and the
// window-level actions the notices and cards trigger. The program passes its own; tests and the
// view host pass fakes.

#include "app/chat/ChatTab.h"
#include "app/conversation/views/MessageViewServices.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class AuthenticationManager;
class ConversationTab;
class SnapshotManager;

struct ChatServices {
    MessageViewServices& messages;
    SnapshotManager& snapshots;
    // The sign-in notice's button; none shows the text alone.
    AuthenticationManager* authentication = nullptr;
    std::function<void()> openAccessibilitySettings;
    // Posts "checkForUpdates" for the application to answer.
    std::function<void()> checkForUpdates;
    // The model notice's button: the settings sheet at its model section.
    std::function<void()> openModelSettings;
    // Selects a sub-tab in the topmost window's browser (none: no tab).
    std::function<void(const std::shared_ptr<ConversationTab>&)> selectTabInTopmostWindow;
    // The browser's selected tab, which the summary and recording buttons act on.
    std::function<ChatTabPtr()> selectedTab;
    // Shows summary HTML in the selected tab's page, with no base address of its own.
    std::function<void(const std::string& html)> showSummary;
    // The window recording's file; none when nothing was recorded.
    std::function<std::optional<std::string>()> recordingFile;
    // The favicon address of the browser tab behind a conversation's tab; none while it has none (or
    // with no such service): the rows show their stand-in.
    std::function<std::optional<std::string>(const ConversationTab&)> tabFavicon;
    // The folder screenshot downloads go to; empty: the desktop's Downloads folder.
    std::string downloadsFolder;
};

// The code highlighter as the message views take it.
std::function<void(Gtk::TextBuffer&, const std::string&, Appearance)> chatCodeHighlighter();

} // namespace kv::app
