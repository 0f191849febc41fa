#pragma once
// A spreadsheet in a web page driven by its keyboard commands: go to a cell (the go-to-cell
// shortcut, the reference typed with Return), read the focused cell through the clipboard, and
// overwrite a cell by typing. Also the column search of the first row and the single-cell read.
// These drive the keyboard focus and the clipboard of the desktop.

#include "agent/Core/OutcomeV2.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct AgentEnvironment;

// Keyboard steps in the front sheet, through the environment's keyboard and clipboard.
class GoogleSheet {
public:
    explicit GoogleSheet(const AgentEnvironment& environment) : environment_(environment) {}

    std::shared_ptr<OutcomeV2> goToCell(const std::string& cell) const;
    std::shared_ptr<OutcomeV2> readCurrentCell() const;
    std::shared_ptr<OutcomeV2> getCellValue(const std::string& cell) const;
    std::shared_ptr<OutcomeV2> setCellValue(const std::string& cell, const std::string& value) const;
    std::shared_ptr<OutcomeV2> goToFirstCell() const;
    std::shared_ptr<OutcomeV2> focusCell(const std::string& cell) const;
    std::shared_ptr<OutcomeV2> readCurrentCellValue() const;
    void moveToNextCell() const;

private:
    std::shared_ptr<OutcomeV2> typeWithReturn(const std::string& text) const;
    void pause() const;

    const AgentEnvironment& environment_;
};

// Column names: 1 -> "A", 26 -> "Z", 27 -> "AA" (bijective base 26).
std::string sheetColumnName(int column);
// The longest row scan of the column search.
inline constexpr int kMaxSheetColumns = 702;
// The column letters of the headers in the first row, in the order asked; none when a header is
// missing (or named twice), a step fails, or the scan passes kMaxSheetColumns cells.
std::optional<std::vector<std::string>> sheetColumnLetters(const AgentEnvironment& environment,
                                                           const std::vector<std::string>& headers);
std::optional<std::string> sheetCellValue(const AgentEnvironment& environment, const std::string& cell);

} // namespace kv::agent
