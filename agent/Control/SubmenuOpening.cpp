#include "agent/Control/SubmenuOpening.h"

#include "agent/element/ApplicationEvents.h"
#include "agent/element/OpenMenu.h"

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A submenu is read again at least this often while no announcement comes.
constexpr auto kReread = 100ms;

} // namespace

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
