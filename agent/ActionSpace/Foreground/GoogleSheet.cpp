/*
 * Drives a spreadsheet page through shortcuts, typed text and the clipboard. A copy or an
 * overwrite acts on the cell that has the focus, so goToCell has to succeed before either means
 * anything, and a failed focus step is returned at once. The focus and the clipboard are shared
 * with the whole desktop, so two sequences must not run interleaved. The column search walks the
 * first row to the right from A1, reading one cell at a time.
 */
#include "agent/ActionSpace/Foreground/GoogleSheet.h"

#include "agent/ActionSpace/Foreground/ForegroundSupport.h"
#include "agent/Control/Keyboard.h"
#include "agent/Control/Typing.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Utilities/StringUtilities.h"

#include <set>

namespace kv::agent {

namespace {

using namespace std::chrono_literals;

// A null outcome counts as not succeeded, and so does every result other than success, such as a
// cancel.
bool succeeded(const std::shared_ptr<OutcomeV2>& outcome) {
    return outcome && outcome->result() == OutcomeType::success;
}

} // namespace

std::shared_ptr<OutcomeV2> GoogleSheet::typeWithReturn(const std::string& text) const {
    return typeWithRetries(environment_, 3, 30'000'000, text, 20'000'000, true);
}

void GoogleSheet::pause() const {
    environment_.clock->sleep(60ms);
}

std::shared_ptr<OutcomeV2> GoogleSheet::goToCell(const std::string& cell) const {
    auto k = pressKeyWithModifiers(environment_, "j", {.cmd = true});
    if (!succeeded(k))
        return k;
    pause();
    auto t = typeWithReturn(cell);
    if (!succeeded(t)) {
        // The typing outcome is merged into the record of the shortcut, so the caller gets one
        // outcome for both steps.
        k->copy(*t);
        return k;
    }
    pause();
    k->addMessage("Successfully set focus to cell " + cell + " in Google Sheet");
    return k;
}

std::shared_ptr<OutcomeV2> GoogleSheet::readCurrentCell() const {
    auto k = pressKeyWithModifiers(environment_, "c", {.cmd = true});
    if (!succeeded(k))
        return k;
    // The page fills the clipboard in its own time after the shortcut, so the text is read after
    // the pause.
    pause();
    // With no clipboard, or no text on it, this stays empty and the read goes on.
    std::string text;
    if (auto clipboard = environment_.clipboard)
        if (auto copied = clipboard->text())
            text = trimWhitespaceAndNewlines(*copied);
    auto e = pressKeyWithModifiers(environment_, "escape");
    k->copy(*e);
    if (!succeeded(k))
        return k;
    k->addMessage("Read value of current focused cell");
    k->update(OutcomeType::unknown, Value(text), "String");
    return k;
}

std::shared_ptr<OutcomeV2> GoogleSheet::getCellValue(const std::string& cell) const {
    auto g = goToCell(cell);
    return succeeded(g) ? readCurrentCell() : g;
}

std::shared_ptr<OutcomeV2> GoogleSheet::setCellValue(const std::string& cell,
                                                     const std::string& value) const {
    auto g = goToCell(cell);
    if (!succeeded(g))
        return g;
    pressKeyWithModifiers(environment_, "delete");
    pause();
    g->copy(*typeWithReturn(value));
    return g;
}

std::shared_ptr<OutcomeV2> GoogleSheet::goToFirstCell() const {
    return goToCell("A1");
}

std::shared_ptr<OutcomeV2> GoogleSheet::focusCell(const std::string& cell) const {
    return goToCell(cell);
}

std::shared_ptr<OutcomeV2> GoogleSheet::readCurrentCellValue() const {
    return readCurrentCell();
}

void GoogleSheet::moveToNextCell() const {
    pressKeyWithModifiers(environment_, "rightArrow");
}

std::string sheetColumnName(int column) {
    std::string name;
    while (column > 0) {
        // Taking one off first maps the letters to 0..25. For 28: 27 % 26 = 1 gives "B", 27 / 26 =
        // 1, then 0 gives "A" in front, so "AB". Zero or a negative column gives an empty name.
        --column;
        name.insert(name.begin(), char('A' + column % 26));
        column /= 26;
    }
    return name;
}

std::optional<std::vector<std::string>> sheetColumnLetters(const AgentEnvironment& environment,
                                                           const std::vector<std::string>& headers) {
    const GoogleSheet sheet(environment);
    // One slot for each header, so the result keeps the order asked whatever order the sheet has.
    std::vector<int> columns(headers.size(), -1);
    std::set<std::string> found;
    // The move comes before the empty check, so an empty list still moves the focus and still
    // yields none if that fails.
    if (!succeeded(sheet.goToCell("A1")))
        return std::nullopt;
    if (headers.empty())
        return std::vector<std::string>{};
    bool seenText = false;
    // A set counts a repeated header once: for {"Name", "Name"} it stops at 1 of 2, and the scan
    // runs on until a blank cell or the limit ends it.
    for (int column = 1; found.size() < headers.size(); ++column) {
        // The limit 702 is 26 + 26 * 26, which is column "ZZ".
        if (column > kMaxSheetColumns)
            return std::nullopt;
        auto read = sheet.readCurrentCell();
        const Value value = read ? read->returnValue() : Value();
        if (!succeeded(read) || !value.string())
            return std::nullopt;
        const std::string text = *value.string();
        // Blank cells before the first text are passed over; a blank after it ends the header row.
        if (text.empty() && seenText)
            return std::nullopt;
        if (!text.empty())
            seenText = true;
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (headers[i] == text) {
                // A title that occurs again further right keeps its first column.
                if (!found.contains(text)) {
                    columns[i] = column;
                    found.insert(text);
                }
                break;
            }
        sheet.moveToNextCell();
    }
    std::vector<std::string> letters;
    for (int column : columns)
        if (column >= 1)
            letters.push_back(sheetColumnName(column));
    return letters;
}

std::optional<std::string> sheetCellValue(const AgentEnvironment& environment, const std::string& cell) {
    const GoogleSheet sheet(environment);
    auto g = sheet.goToCell(cell);
    auto outcome = succeeded(g) ? sheet.readCurrentCell() : g;
    const Value value = outcome ? outcome->returnValue() : Value();
    if (const std::string* text = value.string())
        return *text;
    return std::nullopt;
}

} // namespace kv::agent
