#pragma once
// The conversation's live chat list once every change queued so far has reached it. Agents decide by
// it (which monologue a line joins, what the last item is, what a monologue says): the published list
// lags the changes they have just made by up to a publication interval, and a line decided against it
// lands in the wrong item, or in a row of its own after the rows it came before. Any thread; called
// from inside a queued change it reads the list as it stands.

#include "app/conversation/ActionManager.h"

namespace kv::app {

ActionManager::ItemList settledItems(const ActionManager& manager);

} // namespace kv::app
