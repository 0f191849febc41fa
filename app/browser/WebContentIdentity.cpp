/*
 * Builds tokens from the process id and an atomic counter, so calls on several threads still get
 * different ones.
 */
#include "app/browser/WebContentIdentity.h"

#include <unistd.h>

namespace kv::app {

std::shared_ptr<WebContentIdentity> WebContentIdentity::make() {
    static std::atomic<std::uint64_t> next{1};
    return std::make_shared<WebContentIdentity>("kv-webview-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(next.fetch_add(1)));
}

} // namespace kv::app
