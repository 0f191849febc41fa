/*
 * Cuts a node's text into the runs between its embedded children and places those runs among the
 * children. inlineObjectsOf finds the children whose words stand in the text itself, in the
 * ordered form splitTextRuns takes; each run then carries objectsBefore, from which
 * interleaveTextRuns gets its position. Offsets are in characters while the strings are indexed in
 * bytes, so the code keeps both or converts between them. The functions hold no state between
 * calls.
 */
#include "platform/accessibility/linux/AtspiTextRuns.h"

#include <glib.h>

#include <algorithm>

namespace kv::platform {
namespace {

constexpr gunichar kObjectReplacement = 0xFFFC;

bool isBlank(gunichar c) {
    return g_unichar_isspace(c) || c == 0x200B || c == 0xFEFF; // zero-width spaces show nothing either
}

} // namespace

std::vector<TextRun> splitTextRuns(std::string_view utf8, const std::vector<InlineObject>& inlineObjects) {
    std::vector<TextRun> runs;
    TextRun current;
    bool visible = false;
    int offset = 0;
    std::size_t runByte = 0;
    // Ends the run at the current offset, so it must be called before offset moves on. A run of
    // blanks is dropped, not trimmed. The start, the first byte and objectsBefore are left for the
    // caller to set.
    auto close = [&](std::size_t endByte) {
        if (visible) {
            current.end = offset;
            current.text = std::string(utf8.substr(runByte, endByte - runByte));
            runs.push_back(current);
        }
        visible = false;
    };
    auto next = inlineObjects.begin();
    auto counted = inlineObjects.end(); // the inline object whose range the walk is in, once counted
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char* p = utf8.data() + i;
        // Given the bytes left, so it cannot read past the end; it answers -1 for an invalid
        // sequence and -2 for one cut short.
        gunichar c = g_utf8_get_char_validated(p, gssize(utf8.size() - i));
        std::size_t width = 1; // a broken byte counts as one character of its own
        if (c != gunichar(-1) && c != gunichar(-2))
            width = std::size_t(g_utf8_next_char(p) - p);
        // Moves forward only, which is why the ranges must be ordered and must not overlap. With
        // {0, 1} and {1, 2}, offset 1 drops the first and enters the second.
        while (next != inlineObjects.end() && next->end <= offset)
            ++next;
        const bool inObject = next != inlineObjects.end() && next->start <= offset;
        if (inObject) {
            // One embedded object for the whole range.
            if (counted != next) {
                // Close first, count after: the run that ends here must carry the number of
                // objects before it, without this one.
                close(i);
                ++current.objectsBefore;
                current.start = next->end;
                counted = next;
            }
            // Moved along with each character of the range, so the next run's text begins at the
            // first byte after it. An object character inside the range is not counted again.
            runByte = i + width;
        } else if (c == kObjectReplacement) {
            close(i);
            ++current.objectsBefore;
            current.start = offset + 1;
            runByte = i + width;
        } else if (!isBlank(c)) {
            visible = true;
        }
        i += width;
        ++offset;
    }
    close(utf8.size());
    return runs;
}

// For a run starting at 2 with a no-break space and "café", the flags give first = 1 and last = 5,
// so the range is {3, 7}.
InlineObject inkedRange(const TextRun& run) {
    // One flag per character, not per byte, so that an index here can be added to run.start. A
    // broken byte counts as ink.
    std::vector<bool> blank;
    const char* p = run.text.data();
    const char* end = p + run.text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, gssize(end - p));
        const bool valid = c != gunichar(-1) && c != gunichar(-2);
        blank.push_back(valid && isBlank(c));
        p = valid ? g_utf8_next_char(p) : p + 1;
    }
    int first = 0, last = int(blank.size());
    while (first < last && blank[std::size_t(first)])
        ++first;
    while (last > first && blank[std::size_t(last - 1)])
        --last;
    if (first == last)
        return {run.start, run.end};
    return {run.start + first, run.start + last};
}

int embeddedObjectCount(std::string_view utf8) {
    constexpr std::string_view kObject = "\xEF\xBF\xBC"; // U+FFFC in UTF-8
    int count = 0;
    for (auto at = utf8.find(kObject); at != std::string_view::npos;
         at = utf8.find(kObject, at + kObject.size()))
        ++count;
    return count;
}

// Takes the children in order and moves a cursor past each one found, so the ranges come out
// sorted and apart, and repeated words match successive places.
std::vector<InlineObject> inlineObjectsOf(std::string_view utf8, const std::vector<ChildInText>& children) {
    const glong length = g_utf8_strlen(utf8.data(), gssize(utf8.size()));
    auto characterAt = [&](glong offset) {
        const char* at = g_utf8_offset_to_pointer(utf8.data(), offset);
        return g_utf8_get_char_validated(at, gssize(utf8.data() + utf8.size() - at));
    };
    std::vector<InlineObject> out;
    glong cursor = 0; // characters before it belong to earlier children or to text already passed
    for (const auto& child : children) {
        // The bounds are tested before characterAt, which would otherwise step outside the text.
        if (child.range && child.range->start >= cursor && child.range->start < length &&
            characterAt(child.range->start) == kObjectReplacement) {
            cursor = child.range->start + 1;
            continue;
        }
        const auto first = child.text.find_first_not_of(" \t\n");
        if (first == std::string::npos)
            continue;
        const std::string_view own =
            std::string_view(child.text).substr(first, child.text.find_last_not_of(" \t\n") - first + 1);
        const std::size_t from = std::size_t(g_utf8_offset_to_pointer(utf8.data(), cursor) - utf8.data());
        const std::size_t at = utf8.find(own, from);
        // The cursor stays put, so a missing child does not cost the next one its match.
        if (at == std::string_view::npos)
            continue;
        // find works in bytes; the result is turned back into characters. In "café errata" byte 6
        // becomes offset 5.
        const glong start = g_utf8_pointer_to_offset(utf8.data(), utf8.data() + at);
        const glong end = start + g_utf8_strlen(own.data(), gssize(own.size()));
        out.push_back({int(start), int(end)});
        cursor = end;
    }
    return out;
}

bool holdsTextRuns(const AtspiFacts& facts, const AxMapped& mapped) {
    if (!(facts.interfaces & kAtspiText) || mapped.value != AxValueSource::none)
        return false;
    if (facts.role == ATSPI_ROLE_PASSWORD_TEXT ||
        mapped.subrole == std::optional<std::string>("AXSecureTextField"))
        return false;
    if (facts.toolkit == "GTK" || facts.toolkit == "gtk")
        return false;
    // A page's column header (a <th> of the first row) has no name: its text, the name of its column,
    // is all that says what it heads.
    if (facts.role == ATSPI_ROLE_COLUMN_HEADER && facts.name.empty())
        return true;
    // Roles whose content is their name.
    static constexpr const char* kPresentational[] = {
        "AXButton",      "AXMenuButton", "AXPopUpButton", "AXComboBox",  "AXMenuItem",
        "AXMenuBarItem", "AXImage",      "AXSplitter",    "AXScrollBar",
    };
    // Must come before the search below, which dereferences the role.
    if (!mapped.role)
        return false;
    return std::none_of(std::begin(kPresentational), std::end(kPresentational),
                        [&](const char* r) { return *mapped.role == r; });
}

std::vector<ChildSlot> interleaveTextRuns(std::size_t childCount, const std::vector<TextRun>& runs) {
    std::vector<ChildSlot> out;
    out.reserve(childCount + runs.size());
    std::size_t placed = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        // Clamped to the range 0 to childCount, since the text may mention more objects than there
        // are children.
        const std::size_t before = std::min(childCount, std::size_t(std::max(runs[r].objectsBefore, 0)));
        for (; placed < before; ++placed)
            out.push_back({ChildSlot::Kind::child, placed});
        out.push_back({ChildSlot::Kind::run, r});
    }
    for (; placed < childCount; ++placed)
        out.push_back({ChildSlot::Kind::child, placed});
    return out;
}

} // namespace kv::platform
