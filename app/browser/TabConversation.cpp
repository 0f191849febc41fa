/*
 * Gives the words for a chat item's owner and type; the owner's word also begins each line of the
 * chat text in the tab state.
 */
#include "app/browser/TabConversation.h"

namespace kv::app {

std::string_view toString(ChatItemOwner owner) {
    return owner == ChatItemOwner::user ? "user" : "agent";
}

std::string_view toString(ChatItemType type) {
    // There is no default label, so a compiler that checks enum switches can point out a type
    // added without its word here.
    switch (type) {
    case ChatItemType::regular:
        return "regular";
    case ChatItemType::recommendation:
        return "recommendation";
    case ChatItemType::system1success:
        return "system1success";
    case ChatItemType::system2success:
        return "system2success";
    case ChatItemType::replayFinish:
        return "replayFinish";
    case ChatItemType::website:
        return "website";
    case ChatItemType::error:
        return "error";
    case ChatItemType::signin:
        return "signin";
    case ChatItemType::accessibility:
        return "accessibility";
    case ChatItemType::versionUpdate:
        return "versionUpdate";
    case ChatItemType::loading:
        return "loading";
    case ChatItemType::monologue:
        return "monologue";
    case ChatItemType::subtask:
        return "subtask";
    case ChatItemType::modelSetup:
        return "modelSetup";
    }
    // Reached only by a value outside the enumerators, which then reads as a regular item.
    return "regular";
}

} // namespace kv::app
