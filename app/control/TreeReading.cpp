#include "app/control/TreeReading.h"

#include <string>
#include <vector>

namespace kv::app {

namespace {

using agent::UIElement;

// What the walks read of every element: the parts of its description (for box descriptions too),
// its frame, its focus and its value text, and what the walk adds.
std::vector<std::string> walkedAttributes(std::span<const std::string> extra, ReadingScope scope) {
    std::vector<std::string> list;
    if (scope == ReadingScope::full) {
        list = agent::SearchMemoBackend::everyDescriptionPart();
        list.push_back("AXValueDescription");
    } else {
        // The tree's facts with every element's names: a number goes to elements by what they are
        // called, so the names are read in the same bulk read rather than one element at a time.
        list = agent::SearchMemoBackend::treeFacts();
        list.insert(list.end(), {"AXTitle", "AXDescription", "AXHelp", "AXValue", "AXFrame"});
    }
    list.push_back("AXFocused");
    list.insert(list.end(), extra.begin(), extra.end());
    return list;
}

UIElement moved(const UIElement& element, const std::shared_ptr<platform::AccessibilityBackend>& backend) {
    UIElement out(backend, element.environmentPtr(), element.node());
    out.setNewFrame(element.newFrame());
    out.setEstrangedParent(element.estrangedParent());
    out.setBackup(element.backup());
    return out;
}

} // namespace

TreeReading::TreeReading(const UIElement& root, std::span<const std::string> extra,
                         std::optional<platform::Rect> clip, ReadingScope scope)
    : original_(root), memo_(std::make_shared<agent::SearchMemoBackend>(root.backendPtr())),
      root_(moved(root, memo_)) {
    memo_->prefetch(root.node(), walkedAttributes(extra, scope),
                    scope == ReadingScope::full ? platform::PrefetchSpec::TextRuns::include
                                                : platform::PrefetchSpec::TextRuns::skip,
                    clip);
}

TreeReading::~TreeReading() {
    memo_->seal();
}

UIElement TreeReading::read(const UIElement& element) const {
    if (element.backendPtr() == std::static_pointer_cast<platform::AccessibilityBackend>(memo_))
        return element;
    return moved(element, memo_);
}

UIElement TreeReading::live(const UIElement& element) const {
    if (element.backendPtr() != std::static_pointer_cast<platform::AccessibilityBackend>(memo_))
        return element;
    if (element.node() == original_.node())
        return original_;
    return moved(element, original_.backendPtr());
}

void TreeReading::readAlong(std::span<const UIElement> elements, std::span<const std::string> names) const {
    if (elements.empty())
        return;
    std::vector<platform::NodeHandle> nodes;
    nodes.reserve(elements.size());
    for (const auto& element : elements)
        nodes.push_back(element.node());
    memo_->attributesOfNodes(nodes, names);
}

} // namespace kv::app
