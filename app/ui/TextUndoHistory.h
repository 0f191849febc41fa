#pragma once
// The undo and redo history of one text field: every insertion and deletion as a step, with the
// character offset and the text. Undo returns the step to reverse; a new edit forgets what could be
// redone. Offsets count characters (code points), as GtkTextBuffer does.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct TextEdit {
    enum class Kind { insert, erase };
    Kind kind = Kind::insert;
    int offset = 0;
    std::string text;
    friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

class TextUndoHistory {
public:
    explicit TextUndoHistory(std::size_t limit = 500) : limit_(limit) {}

    void record(TextEdit edit);
    // The edit to apply to undo the last step (its inverse), or none.
    std::optional<TextEdit> undo();
    // The edit to apply to redo the last undone step, or none.
    std::optional<TextEdit> redo();
    bool canUndo() const { return !done_.empty(); }
    bool canRedo() const { return !undone_.empty(); }

private:
    std::size_t limit_;
    std::vector<TextEdit> done_;
    std::vector<TextEdit> undone_;
};

} // namespace kv::app
