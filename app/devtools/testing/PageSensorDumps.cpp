/*
 * Turns sensor texts and box mappings into lists of lines ready for printing. The text dumps go
 * through block, which puts the text between a banner and a count line; mappingDump instead writes
 * one line per box between two equal rules. Nothing is printed here and no state is kept.
 */
#include "app/devtools/testing/PageSensorDumps.h"

#include "app/browser/DecimalText.h"
#include "platform/core/Graphemes.h"

namespace kv::app {

namespace {

std::string count(std::string_view text) {
    return std::to_string(platform::graphemeCount(text));
}

// "<open> label <close>", the text, "<open> label count: N <closeCount>".
DumpLines block(std::string_view open, std::string_view label, std::string_view close,
                std::string_view closeCount, std::string shown, std::string_view counted) {
    std::string banner = std::string(open) + " " + std::string(label) + " " + std::string(close);
    // Counts a separate argument rather than the shown text, so a shortened text can still report
    // its full length. Two characters under the label atreeFlat give "======== atreeFlat count: 2
    // ========".
    std::string tally = std::string(open) + " " + std::string(label) + " count: " + count(counted) + " " +
                        std::string(closeCount);
    return {std::move(banner), std::move(shown), std::move(tally)};
}

} // namespace

DumpLines visibleTextDump(const std::string& text) {
    return block("========", "getVisibleText", "=====", "=======", text, text);
}

DumpLines documentTextDump(const std::string& text) {
    std::string shown = text;
    // The limit itself still fits: 50,000 characters are shown whole, while 50,001 become the
    // first 50,000 plus the marker, with 50001 in the count line.
    if (platform::graphemeCount(text) > documentTextPrintLimit)
        shown = platform::graphemePrefix(text, documentTextPrintLimit) + "...(truncated)";
    return block("========", "documentText", "=======", "=======", std::move(shown), text);
}

DumpLines flatTreeDump(const std::string& text) {
    return block("========", "atreeFlat", "=======", "========", text, text);
}

DumpLines mappingDump(const BoxMap& mapping) {
    constexpr std::string_view rule = "--------- mapping ---------";
    // An empty mapping still gives two lines, the opening and the closing rule.
    DumpLines lines{std::string(rule)};
    // The map keeps its ids in ascending numeric order.
    for (const auto& [id, box] : mapping)
        lines.push_back(std::to_string(id) + ": " + boxText(box));
    lines.emplace_back(rule);
    return lines;
}

DumpLines clickableTreeDump(const std::string& text) {
    return block("==========", "subtreeWithClickableID", "===========", "==============", text, text);
}

DumpLines accessibilityTreeDump(const std::string& text) {
    return block("==========", "getAccessibilityTree", "===========", "==============", text, text);
}

DumpLines flatWithoutAdsDump(const std::string& text) {
    return block("==========", "flatSubtreeDescriptionWithoutAds", "===========", "==============", text,
                 text);
}

// Coordinates go through decimalText, so an x of 2 reads "2.0" and a frame reads "(2.0, 2.0, 30.0,
// 40.0)". The description is put between quotes as it is, without escaping.
std::string boxText(const BrowserBoundingBox& box) {
    const auto& frame = box.frame;
    std::string text = "BrowserBoundingBox(type: " + std::string(toString(box.type)) + ", frame: (" +
                       decimalText(frame.origin.x) + ", " + decimalText(frame.origin.y) + ", " +
                       decimalText(frame.size.width) + ", " + decimalText(frame.size.height) +
                       "), description: \"" + box.description + "\"";
    // A box without an id leaves the field out altogether; the closing parenthesis is added last
    // to suit both forms.
    if (box.id)
        text += ", id: " + std::to_string(*box.id);
    return text + ")";
}

} // namespace kv::app
