#pragma once
// The page reader the conversation asks for a tab's accessibility-tree text and address: made on the
// spot for the tab to be read (which may be none). Reads through the tab; a missing tab gives empty
// texts.

#include "app/conversation/ConversationTab.h"

#include <memory>

namespace kv::app {

class TextSensor {
public:
    explicit TextSensor(std::shared_ptr<ConversationTab> tab) : tab_(std::move(tab)) {}

    ConversationTab::TreeAndURL getATreeAndMapping() const {
        return tab_ ? tab_->accessibilityTreeAndURL() : ConversationTab::TreeAndURL{};
    }

private:
    std::shared_ptr<ConversationTab> tab_;
};

} // namespace kv::app
