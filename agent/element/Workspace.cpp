/*
 * Keeps one process-wide workspace behind a mutex; callers get a shared pointer, which stays valid
 * after a replacement.
 */
#include "agent/element/Workspace.h"

#include <mutex>

namespace kv::agent {

namespace {
std::mutex workspaceMutex;
std::shared_ptr<Workspace>& slot() {
    static std::shared_ptr<Workspace> current = std::make_shared<StaticWorkspace>();
    return current;
}
} // namespace

std::shared_ptr<Workspace> workspace() {
    std::lock_guard lock(workspaceMutex);
    return slot();
}

void setWorkspace(std::shared_ptr<Workspace> ws) {
    std::lock_guard lock(workspaceMutex);
    // Null installs a new StaticWorkspace, so workspace() never returns null.
    slot() = ws ? std::move(ws) : std::make_shared<StaticWorkspace>();
}

} // namespace kv::agent
