#pragma once
// The tab's state as one dictionary of texts, for agents that describe a tab in a request:
// "state" (always "initial"), "url", "page_title", "focused_element", "chatMessage", "atre" (the
// visible accessibility tree text; the key is spelled so on the wire) and "image" (the snapshot as
// PNG in base 64). Every piece that cannot be had is the empty text.

#include "app/browser/TabConversation.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {
class Image;
}

namespace kv::app {

class BrowserTab;

// Worker thread: it reads the tab on the main thread, waiting at most the environment's
// mainThreadWait, while the tree is read here.
std::map<std::string, std::string> getTabState(const std::shared_ptr<BrowserTab>& tab);

// The snapshot as the dictionary carries it: PNG with fast compression (it is made at every step and
// read once), in base 64; empty when it cannot be encoded.
std::string snapshotPngBase64(const platform::Image& image);

// The last ten items (fewer when there are fewer), oldest first, one line each: the owner, ": " and
// the last non-empty line of the message.
std::string chatMessageLines(const std::vector<ChatItem>& items);

} // namespace kv::app
