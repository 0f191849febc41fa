#pragma once
// Waiting for the submenu that an item of an open menu opens while the pointer rests on it. A toolkit
// opens it only after a delay of its own (a quarter second or so), so a step that comes right after a
// move onto the item would find the submenu's items still hidden, and might take a namesake outside
// the menu for them. GTK's item is the submenu itself, holding its items; Qt's item holds the pop-up
// menu that holds them (OpenMenu.h).

#include "agent/element/UIElement.h"
#include "platform/core/Cancellation.h"

#include <chrono>
#include <optional>

namespace kv::agent {

enum class SubmenuShown { opened, notOpened, cancelled };

// Waits, up to `limit`, until the submenu of `item` shows its items: read again whenever the
// application announces a change, and at least every tenth of a second. An item that opens no submenu
// counts as opened.
SubmenuShown waitForSubmenu(const UIElement& item, std::chrono::milliseconds limit,
                            const platform::CancellationToken& token);

} // namespace kv::agent
