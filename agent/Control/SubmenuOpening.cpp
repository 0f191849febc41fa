#include "agent/Control/SubmenuOpening.h"

#include "agent/element/ApplicationEvents.h"

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A submenu is read again at least this often while no announcement comes.
constexpr auto kReread = 100ms;

bool isMenu(const UIElement& element) {
    return element.role() == std::optional<std::string>("AXMenu");
}

// An item of the menu is laid out on screen.
bool showsItems(const UIElement& menu) {
    for (const auto& item : menu.children()) {
        auto showing = item.boolAttribute("AXShowing");
        if (showing && *showing && **showing)
            return true;
    }
    return false;
}

} // namespace

std::optional<UIElement> submenuOf(const UIElement& item) {
    if (isMenu(item))
        return item;
    if (item.role() != std::optional<std::string>("AXMenuItem"))
        return std::nullopt;
    for (const auto& child : item.children())
        if (isMenu(child))
            return child;
    return std::nullopt;
}

SubmenuShown waitForSubmenu(const UIElement& item, std::chrono::milliseconds limit,
                            const platform::CancellationToken& token) {
    const auto menu = submenuOf(item);
    if (!menu)
        return SubmenuShown::opened;
    // Opened before the first read, so that nothing announced in between is missed.
    const ApplicationEvents events(item);
    const auto until = Clock::now() + limit;
    while (true) {
        const uint64_t seen = events.count();
        if (showsItems(*menu))
            return SubmenuShown::opened;
        if (token.isCancelled())
            return SubmenuShown::cancelled;
        if (Clock::now() >= until)
            return SubmenuShown::notOpened;
        events.waitBeyond(seen, std::min(until, Clock::now() + kReread), token);
    }
}

} // namespace kv::agent
