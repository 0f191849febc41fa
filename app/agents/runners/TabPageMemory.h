#pragma once
// The page memory of a conversation as its tab's script runner uses it: every native call remembers
// the runner's own browser tab (the page the program acts on), and the remembered pages read as one
// text. A tab that has gone is no longer remembered.

#include "app/agents/runners/PageMemory.h"

#include <memory>

namespace kv::app {

class BrowserTab;
class Memory;

std::shared_ptr<PageMemory> tabPageMemory(std::shared_ptr<Memory> memory, std::weak_ptr<BrowserTab> tab);

} // namespace kv::app
