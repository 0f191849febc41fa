#pragma once
// One bulk read of an accessibility subtree, for the tree-text walks. Everything a walk reads of
// every element comes back in one read of the whole subtree, with the extra attributes the walk
// names (action names as platform::kActionNamesAttribute, link targets as "AXURL"); the elements
// the reading hands out answer from it. Reads it did not cover go to the live tree and are
// remembered for the rest of the reading. Once the reading ends, its elements read live again.

#include "agent/element/SearchMemoBackend.h"
#include "agent/element/UIElement.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kv::app {

// How much the bulk read takes of every element. `full`: every part of its description, its frame,
// focus and value description, and the text runs between its children. `facts`: what an
// application's cache answers for the whole subtree at once (roles, names, values, focus, the tree)
// and the frames, without the object attributes, action lists and text runs that cost further calls
// per element; a walk reads those of the few elements that need them with readAlong.
enum class ReadingScope { full, facts };

class TreeReading {
public:
    // With a clip, the walks over the reading prune to it before descending (PrefetchSpec::clip).
    explicit TreeReading(const agent::UIElement& root, std::span<const std::string> extra = {},
                         std::optional<platform::Rect> clip = std::nullopt,
                         ReadingScope scope = ReadingScope::full);
    ~TreeReading();
    TreeReading(const TreeReading&) = delete;
    TreeReading& operator=(const TreeReading&) = delete;

    // The root as the reading sees it.
    const agent::UIElement& root() const { return root_; }
    // The element as the reading sees it (an element of the live tree, such as a stored child of
    // a snapshot, is moved over with its overrides).
    agent::UIElement read(const agent::UIElement& element) const;
    // The same element reading the live tree, for boxes that outlive the reading.
    agent::UIElement live(const agent::UIElement& element) const;
    // Reads the named attributes of the elements (as the reading sees them) together, in one bulk
    // read; the elements then answer them from the reading.
    void readAlong(std::span<const agent::UIElement> elements, std::span<const std::string> names) const;

private:
    agent::UIElement original_;
    std::shared_ptr<agent::SearchMemoBackend> memo_;
    agent::UIElement root_;
};

} // namespace kv::app
