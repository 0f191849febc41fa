/*
 * Moves steps between two stacks whose last element is the newest: undo shifts one from done_ to
 * undone_ and returns its inverse, redo shifts it back and returns it as it was. Applying a
 * returned edit must not be recorded as a new one, since record empties undone_.
 */
#include "app/ui/TextUndoHistory.h"

#include <utility>

namespace kv::app {

namespace {

TextEdit inverse(const TextEdit& edit) {
    return {edit.kind == TextEdit::Kind::insert ? TextEdit::Kind::erase : TextEdit::Kind::insert, edit.offset,
            edit.text};
}

} // namespace

void TextUndoHistory::record(TextEdit edit) {
    undone_.clear();
    done_.push_back(std::move(edit));
    // The front is the oldest step, the one given up at the limit.
    if (done_.size() > limit_)
        done_.erase(done_.begin());
}

std::optional<TextEdit> TextUndoHistory::undo() {
    if (done_.empty())
        return std::nullopt;
    TextEdit last = std::move(done_.back());
    done_.pop_back();
    TextEdit reverse = inverse(last);
    undone_.push_back(std::move(last));
    return reverse;
}

std::optional<TextEdit> TextUndoHistory::redo() {
    if (undone_.empty())
        return std::nullopt;
    TextEdit step = std::move(undone_.back());
    undone_.pop_back();
    done_.push_back(step);
    return step;
}

} // namespace kv::app
