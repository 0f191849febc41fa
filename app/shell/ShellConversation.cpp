/*
 * Lets the tab model work with a conversation it knows only as a TabConversation. Calls from the
 * tab are passed to an ActionManager, and the model's items are translated on the way out into the
 * smaller ChatItem. Writing back is narrower than reading: updateItems returns two flags and
 * nothing else. The static functions go the other way, from a tab to the model or face behind it,
 * and build the factory that gives each tab a model of its own.
 */
#include "app/shell/ShellConversation.h"

#include "app/shell/ShellTabFace.h"

namespace kv::app {

namespace {

// There is no default case, so a compiler that checks switches over enums can point out a kind
// added later without a counterpart. A value outside the enumerators falls through to regular.
ChatItemType chatItemType(DebugOutputItemKind kind) {
    switch (kind) {
    case DebugOutputItemKind::regular:
        return ChatItemType::regular;
    case DebugOutputItemKind::recommendation:
        return ChatItemType::recommendation;
    case DebugOutputItemKind::system1success:
        return ChatItemType::system1success;
    case DebugOutputItemKind::system2success:
        return ChatItemType::system2success;
    case DebugOutputItemKind::replayFinish:
        return ChatItemType::replayFinish;
    case DebugOutputItemKind::website:
        return ChatItemType::website;
    case DebugOutputItemKind::error:
        return ChatItemType::error;
    case DebugOutputItemKind::signin:
        return ChatItemType::signin;
    case DebugOutputItemKind::accessibility:
        return ChatItemType::accessibility;
    case DebugOutputItemKind::versionUpdate:
        return ChatItemType::versionUpdate;
    case DebugOutputItemKind::loading:
        return ChatItemType::loading;
    case DebugOutputItemKind::monologue:
        return ChatItemType::monologue;
    case DebugOutputItemKind::subtask:
        return ChatItemType::subtask;
    case DebugOutputItemKind::modelSetup:
        return ChatItemType::modelSetup;
    }
    return ChatItemType::regular;
}

ChatItemOwner chatItemOwner(DebugOutputItemOwner owner) {
    // Every owner other than user reads as the agent.
    return owner == DebugOutputItemOwner::user ? ChatItemOwner::user : ChatItemOwner::agent;
}

} // namespace

// Carries over five fields; others, such as the id and the monologue's lines, do not reach the
// tab.
ChatItem chatItemOf(const DebugOutputItem& item) {
    return ChatItem{.owner = chatItemOwner(item.owner),
                    .message = item.message,
                    .type = chatItemType(item.type.kind),
                    .hidden = item.hidden,
                    .active = item.active};
}

ShellConversation::ShellConversation(std::shared_ptr<ActionManager> manager) : manager_(std::move(manager)) {}

void ShellConversation::attachTab(const std::shared_ptr<BrowserTab>& tab) {
    // The face is stored here before the model gets it, because the model does not keep it alive.
    // A second call replaces the face in both places.
    face_ = std::make_shared<ShellTabFace>(tab);
    manager_->setBrowserTab(face_);
}

std::vector<ChatItem> ShellConversation::items() const {
    std::vector<ChatItem> items;
    // The loop runs over one snapshot, held in a local, so the count reserved and the items read
    // belong to the same state.
    const auto snapshot = manager_->debugOutputSnapshot();
    items.reserve(snapshot->size());
    for (const auto& item : *snapshot)
        items.push_back(chatItemOf(*item));
    return items;
}

void ShellConversation::addMonologueMessage(const std::string& text) {
    manager_->addMonologueMessage({.text = text});
}

void ShellConversation::addUserMessage(const std::string& text) {
    // Takes the same path as agent text; only the owner differs, which addMonologueMessage above
    // leaves at its default.
    manager_->addMonologueMessage({.text = text, .owner = DebugOutputItemOwner::user});
}

void ShellConversation::addModelSetupNotice(const std::string& text) {
    // Starts from a fresh item because the notice needs its own type, by which the chat and the
    // tab tell it from ordinary agent text.
    auto item = DebugOutputItem::fresh();
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType::of(DebugOutputItemKind::modelSetup);
    item.message = text;
    manager_->appendChatItem(std::move(item));
}

void ShellConversation::ensureRecommendations() {
    manager_->ensureRecommendations();
}

void ShellConversation::setMonologueIDInParentTab(std::optional<std::string> id) {
    manager_->setMonologueIDInParentTab(std::move(id));
}

void ShellConversation::updateItems(const std::function<void(std::vector<ChatItem>&)>& mutation) {
    // The closure holds its own copy of mutation, so it does not depend on the caller's reference.
    manager_->updateItems([mutation](std::vector<DebugOutputItem>& items) {
        std::vector<ChatItem> read;
        read.reserve(items.size());
        for (const auto& item : items)
            read.push_back(chatItemOf(item));
        mutation(read);
        // Only what the tab may change comes back, item by item; a mutation that added or removed
        // items changes nothing beyond the items both lists hold.
        const std::size_t common = std::min(read.size(), items.size());
        // Items are matched by position, so a mutation has to keep their order. With three items
        // and a mutation that appends a fourth, common is 3: the flags of the three are copied and
        // the fourth is dropped.
        for (std::size_t i = 0; i < common; ++i) {
            items[i].hidden = read[i].hidden;
            items[i].active = read[i].active;
        }
    });
}

void ShellConversation::beginRun() {
    manager_->beginRun();
}

std::string ShellConversation::currentSessionId() const {
    return manager_->currentSessionId();
}

std::shared_ptr<ActionManager> ShellConversation::conversationOf(const BrowserTab& tab) {
    // The pointer form of dynamic_cast gives null for another kind of conversation, which becomes
    // an empty result instead of an exception.
    const auto* conversation = dynamic_cast<const ShellConversation*>(&tab.actionManager());
    return conversation ? conversation->manager() : nullptr;
}

std::shared_ptr<ShellTabFace> ShellConversation::faceOf(const BrowserTab& tab) {
    const auto* conversation = dynamic_cast<const ShellConversation*>(&tab.actionManager());
    return conversation ? conversation->face() : nullptr;
}

ConversationServices ShellConversation::services(std::shared_ptr<NotificationChannel> replies,
                                                 KevoltaServer& server, const LanguageServer& language) {
    // Only the server's address is kept, so the server must outlive every conversation made with
    // these services.
    return {.replies = std::move(replies), .server = &server, .languageChat = languageServiceChat(language)};
}

TabConversationFactory ShellConversation::factory(ConversationServices services) {
    // The closure owns the services and passes the same ones to each new ActionManager, so tabs
    // share services but not a model.
    return [services = std::move(services)]() -> std::unique_ptr<TabConversation> {
        return std::make_unique<ShellConversation>(ActionManager::create(services));
    };
}

} // namespace kv::app
