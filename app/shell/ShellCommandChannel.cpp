/*
 * Puts the program's command endpoint on the application's bus connection. The constructor only
 * prepares the reply channel, so conversations can use it before anything is exported; listen then
 * obtains the key, builds the command handler and registers it. What the handler posts goes
 * through one PacedTasks queue on the main loop, and commands act on the window that is current
 * when they ask for a browser. The handler keeps a pointer to the channel object, which therefore
 * has to stay in place while the service lives.
 */
#include "app/shell/ShellCommandChannel.h"

#include "app/conversation/SDKCommunicator.h"
#include "app/services/Logger.h"
#include "app/shell/ChannelKey.h"
#include "app/shell/ShellChannelBrowser.h"
#include "app/window/WindowManager.h"

#include <unistd.h>

#include <deque>

namespace kv::app {

namespace {

// The channel's tasks, run on the main loop one a turn and below the bus's own dispatch and the
// window's drawing: between two tasks (opening a tab takes a while) the loop answers waiting posts,
// of this client and of others. Tasks run in the order they were queued.
class PacedTasks {
public:
    static void post(const std::shared_ptr<PacedTasks>& self, std::function<void()> task) {
        // At most one idle source serves the queue: while scheduled_ is set, a new task only joins
        // the deque and the pending source reaches it in turn.
        self->tasks_.push_back(std::move(task));
        if (self->scheduled_)
            return;
        self->scheduled_ = true;
        // The source owns a heap copy of the shared pointer, so the queue outlives its last
        // outside owner until GLib drops the source and calls the deleter.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE, &PacedTasks::runOne, new std::shared_ptr<PacedTasks>(self),
            +[](gpointer data) { delete static_cast<std::shared_ptr<PacedTasks>*>(data); });
    }

private:
    static gboolean runOne(gpointer data) {
        auto self = *static_cast<std::shared_ptr<PacedTasks>*>(data);
        auto task = std::move(self->tasks_.front());
        // The task leaves the queue before it runs, so one it posts itself lands behind those
        // waiting. If A, alone in the queue, posts B, the check below finds B and keeps the source
        // for another turn.
        self->tasks_.pop_front();
        task();
        if (!self->tasks_.empty())
            return G_SOURCE_CONTINUE;
        // Cleared only as the source is removed, so that the next post installs a new one.
        self->scheduled_ = false;
        return G_SOURCE_REMOVE;
    }

    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
};

} // namespace

ShellCommandChannel::ShellCommandChannel(ShellCommandChannelParts parts) : parts_(std::move(parts)) {
    if (parts_.connection)
        replies_ = std::make_shared<NotificationChannel>(platform::retainGObject(parts_.connection));
}

std::expected<void, std::string> ShellCommandChannel::listen() {
    if (!parts_.connection)
        return std::unexpected("no bus connection");
    // A missing key ends the call before anything is exported.
    auto key = loadOrCreateChannelKey(*parts_.secrets, parts_.keyFile);
    if (!key)
        return std::unexpected(key.error());
    auto users = std::make_shared<BusPeerUsers>(platform::retainGObject(parts_.connection));
    auto handler = std::make_shared<ExternalCommandHandler>(
        ExternalCommandServices{
            .post = [tasks = std::make_shared<PacedTasks>()](
                        std::function<void()> task) { PacedTasks::post(tasks, std::move(task)); },
            .currentBrowser = [this]() -> std::shared_ptr<ChannelBrowser> {
                // The window is looked up at each call, so a command follows a change of the
                // current window.
                return std::make_shared<ShellChannelBrowser>(
                    parts_.windows->currentWindowVariables()->browser.get());
            },
            .settings = parts_.settings,
            .makeCommunicator =
                [replies = replies_](const std::string& id, const std::string& peer) {
                    return std::make_shared<SDKCommunicator>(id, ReplyRoute{replies, peer});
                },
            .callerUid = users->callerUid(),
            .ownUid = ::getuid(),
            .runDesktopTask = parts_.runDesktopTask,
        },
        std::move(*key));
    auto service = ExternalCommandService::registerOn(platform::retainGObject(parts_.connection),
                                                      std::move(handler), std::move(users));
    if (!service)
        return std::unexpected(service.error());
    // Assigned only on success: after an error service_ keeps what it held.
    service_ = std::move(*service);
    return {};
}

} // namespace kv::app
