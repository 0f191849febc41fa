#pragma once
// The work that waits until launching has finished, and the answers to what later launches hand
// over (addresses, a query, a bare reopen).
//
// At launch, in this order: the cloud client's configuration (nothing to configure here), task L
// (restore the stored sign-in; with a user, load the saved actions; then let the back-end client
// choose its server, unless loading the saved actions failed), the window styling (the window
// manager's own here), the window-drag setting, task W (open the main window when the application
// has none) and the command-line query task. The tasks are FIFO main-loop tasks that run after
// the launch returns, in the order in which they were made.
//
// Main thread only.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct LaunchServices {
    // Queues fn as a main-loop task after those queued before.
    std::function<void(std::function<void()>)> post;
    // Restores the stored sign-in (AuthenticationManager::restoreSession) and then calls done, on the
    // main thread, with the restored user's id, or none when nobody is signed in.
    std::function<void(std::function<void(std::optional<std::string> userId)> done)> restoreSession;
    // Loads the signed-in user's saved actions and then calls done on the main thread with whether
    // that worked (BookmarkManager::startLoadingBookmarks).
    std::function<void(const std::string& userId, std::function<void(bool ok)> done)> loadBookmarks;
    // Lets the back-end client choose its server; returns at once.
    std::function<void()> initializeServer;
    // Whether the application has any window at all.
    std::function<bool()> hasWindows;
    std::function<bool()> hasVisibleWindows;
    std::function<void()> openMainWindow;
    // Activates the application and fronts its current window, if any.
    std::function<void()> frontCurrentWindow;
    // Sends text to the selected tab of the current window as if typed into its chat.
    std::function<void(const std::string&)> sendQuery;
    // Opens an address in a new selected tab of the current window (a 60 s request).
    std::function<void(const std::string&)> openInNewTab;
    // Starts listening on the external command channel (last step of the launch's inputs).
    std::function<void()> listenForCommands;
    // Where the plain command-line lines go (standard output in the program).
    std::ostream* out = nullptr;
};

class AppDelegate {
public:
    explicit AppDelegate(LaunchServices services) : services_(std::move(services)) {}

    // The launch: arguments are the first launch's, program first.
    void applicationDidFinishLaunching(const std::vector<std::string>& arguments);
    // Addresses handed to the application: one task each, in order.
    void open(const std::vector<std::string>& urls);
    // A later launch without addresses: fronts the current window when none is visible.
    void reopen();
    // A later launch's arguments: its query and its addresses reach this instance.
    void commandLine(const std::vector<std::string>& arguments);

private:
    void setUpExternalInputs(const std::vector<std::string>& arguments);
    void line(const std::string& text);

    LaunchServices services_;
};

} // namespace kv::app
