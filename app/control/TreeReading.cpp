#include "app/control/TreeReading.h"

#include <string>
#include <vector>

namespace kv::app {

namespace {

using agent::UIElement;

// What the walks read of every element: the parts of its description (for box descriptions too),
// its frame, its focus and its value text, and what the walk adds.
std::vector<std::string> walkedAttributes(std::span<const std::string> extra) {
    auto list = agent::SearchMemoBackend::everyDescriptionPart();
    list.push_back("AXFocused");
    list.push_back("AXValueDescription");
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
                         std::optional<platform::Rect> clip)
    : original_(root), memo_(std::make_shared<agent::SearchMemoBackend>(root.backendPtr())),
      root_(moved(root, memo_)) {
    memo_->prefetch(root.node(), walkedAttributes(extra), platform::PrefetchSpec::TextRuns::include, clip);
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

} // namespace kv::app
