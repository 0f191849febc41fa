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

std::vector<TextRun> splitTextRuns(std::string_view utf8) {
    std::vector<TextRun> runs;
    TextRun current;
    bool visible = false;
    int offset = 0;
    std::size_t runByte = 0;
    auto close = [&](std::size_t endByte) {
        if (visible) {
            current.end = offset;
            current.text = std::string(utf8.substr(runByte, endByte - runByte));
            runs.push_back(current);
        }
        visible = false;
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char* p = utf8.data() + i;
        gunichar c = g_utf8_get_char_validated(p, gssize(utf8.size() - i));
        std::size_t width = 1; // a broken byte counts as one character of its own
        if (c != gunichar(-1) && c != gunichar(-2))
            width = std::size_t(g_utf8_next_char(p) - p);
        if (c == kObjectReplacement) {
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

bool holdsTextRuns(const AtspiFacts& facts, const AxMapped& mapped) {
    if (!(facts.interfaces & kAtspiText) || mapped.value != AxValueSource::none)
        return false;
    if (facts.role == ATSPI_ROLE_PASSWORD_TEXT ||
        mapped.subrole == std::optional<std::string>("AXSecureTextField"))
        return false;
    if (facts.toolkit == "GTK" || facts.toolkit == "gtk")
        return false;
    // Roles whose content is their name.
    static constexpr const char* kPresentational[] = {
        "AXButton",      "AXMenuButton", "AXPopUpButton", "AXComboBox",  "AXMenuItem",
        "AXMenuBarItem", "AXImage",      "AXSplitter",    "AXScrollBar",
    };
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
