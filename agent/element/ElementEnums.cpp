/*
 * Translates accessibility attributes, roles and actions between enum cases and text, in both
 * directions. Three constant tables hold the text, and a case's number is its row, so toAX() and
 * caseName() index straight into a table. The way back goes through fromAX(), which builds a hash
 * map from the platform names on first use. Compile-time checks tie each table to its enum, and
 * the indexing relies on them: a row out of place would otherwise return another case's text
 * without any error at run time.
 */
#include "agent/element/ElementEnums.h"

#include <array>
#include <string>
#include <unordered_map>

namespace kv::agent {

namespace {

// One row per case: the case, its platform name and its case name, in case order.
template <class Enum> struct EnumText {
    // Not needed for indexing, where the position already gives the case. It lets inCaseOrder()
    // prove that position and case agree, and it is the result fromAX() returns.
    Enum value;
    // Both names are views of string literals, which last as long as the program. Views returned
    // from the tables can therefore be kept without copying.
    std::string_view ax;
    std::string_view name;
};

// True when row i holds the case numbered i, which also requires the cases to count up from 0
// without gaps. It is constexpr so that the static_asserts below can run it during compilation.
// Swapping the button and radioButton rows of roleTable, for instance, would put case 2 at
// position 1, and the build would stop there.
template <class Enum, std::size_t N> constexpr bool inCaseOrder(const std::array<EnumText<Enum>, N>& table) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].value != Enum(i))
            return false;
    return true;
}

// Finds the case whose platform name equals the given one. An unknown name gives nullopt, so
// callers can tell a name outside the table from a listed case. The table's type carries the enum
// and the row count, from which the compiler deduces both template parameters.
template <class Enum, std::size_t N>
std::optional<Enum> fromAX(const std::array<EnumText<Enum>, N>& table, std::string_view name) {
    // Being static in a template, the map exists once per combination of Enum and N, and is filled
    // from the table passed in the first call. The three tables differ in their enum, so each gets
    // its own map. A second table with the same enum and the same row count would share the first
    // one's map and be ignored. Initialisation of a local static is thread-safe, and the map is
    // only read afterwards.
    static const std::unordered_map<std::string_view, Enum> byName = [&] {
        std::unordered_map<std::string_view, Enum> t;
        // emplace keeps an existing entry, so if two rows had the same platform name, the earlier
        // one would win. Platform names have to be unique within a table for the translation to
        // work both ways.
        for (const auto& row : table)
            t.emplace(row.ax, row.value);
        return t;
    }();
    // The comparison is exact and case-sensitive: "AXButton" is found in the role table, while
    // "button" and "axbutton" are not. An empty name finds nothing either, as no row has one.
    auto it = byName.find(name);
    if (it == byName.end())
        return std::nullopt;
    return it->second;
}

// The position of a row is the number of its case: role is 0, value is 4 and domIdentifier, the
// last, is 166. A new attribute needs its row at the same place as in the enum, and the array size
// raised with it. Both names are written out because neither follows from the other by a simple
// rule: "AXURL" goes with "url", "AXDOMClassList" with "domClassList" and
// "AXRTFForRangeParameterized" with "rtfForRangeParameterized".
constexpr std::array<EnumText<Attribute>, 167> attributeTable = {{
    {Attribute::role, "AXRole", "role"},
    {Attribute::roleDescription, "AXRoleDescription", "roleDescription"},
    {Attribute::subrole, "AXSubrole", "subrole"},
    {Attribute::help, "AXHelp", "help"},
    {Attribute::value, "AXValue", "value"},
    {Attribute::minValue, "AXMinValue", "minValue"},
    {Attribute::maxValue, "AXMaxValue", "maxValue"},
    {Attribute::enabled, "AXEnabled", "enabled"},
    {Attribute::focused, "AXFocused", "focused"},
    {Attribute::parent, "AXParent", "parent"},
    {Attribute::children, "AXChildren", "children"},
    {Attribute::window, "AXWindow", "window"},
    {Attribute::topLevelUIElement, "AXTopLevelUIElement", "topLevelUIElement"},
    {Attribute::selectedChildren, "AXSelectedChildren", "selectedChildren"},
    {Attribute::visibleChildren, "AXVisibleChildren", "visibleChildren"},
    {Attribute::position, "AXPosition", "position"},
    {Attribute::size, "AXSize", "size"},
    {Attribute::frame, "AXFrame", "frame"},
    {Attribute::contents, "AXContents", "contents"},
    {Attribute::title, "AXTitle", "title"},
    {Attribute::description, "AXDescription", "description"},
    {Attribute::shownMenu, "AXShownMenu", "shownMenu"},
    {Attribute::valueDescription, "AXValueDescription", "valueDescription"},
    {Attribute::sharedFocusElements, "AXSharedFocusElements", "sharedFocusElements"},
    {Attribute::previousContents, "AXPreviousContents", "previousContents"},
    {Attribute::nextContents, "AXNextContents", "nextContents"},
    {Attribute::header, "AXHeader", "header"},
    {Attribute::edited, "AXEdited", "edited"},
    {Attribute::tabs, "AXTabs", "tabs"},
    {Attribute::horizontalScrollBar, "AXHorizontalScrollBar", "horizontalScrollBar"},
    {Attribute::verticalScrollBar, "AXVerticalScrollBar", "verticalScrollBar"},
    {Attribute::overflowButton, "AXOverflowButton", "overflowButton"},
    {Attribute::incrementButton, "AXIncrementButton", "incrementButton"},
    {Attribute::decrementButton, "AXDecrementButton", "decrementButton"},
    {Attribute::filename, "AXFilename", "filename"},
    {Attribute::expanded, "AXExpanded", "expanded"},
    {Attribute::selected, "AXSelected", "selected"},
    {Attribute::splitters, "AXSplitters", "splitters"},
    {Attribute::document, "AXDocument", "document"},
    {Attribute::activationPoint, "AXActivationPoint", "activationPoint"},
    {Attribute::url, "AXURL", "url"},
    {Attribute::index, "AXIndex", "index"},
    {Attribute::rowCount, "AXRowCount", "rowCount"},
    {Attribute::columnCount, "AXColumnCount", "columnCount"},
    {Attribute::orderedByRow, "AXOrderedByRow", "orderedByRow"},
    {Attribute::warningValue, "AXWarningValue", "warningValue"},
    {Attribute::criticalValue, "AXCriticalValue", "criticalValue"},
    {Attribute::placeholderValue, "AXPlaceholderValue", "placeholderValue"},
    {Attribute::containsProtectedContent, "AXContainsProtectedContent", "containsProtectedContent"},
    {Attribute::alternateUIVisible, "AXAlternateUIVisible", "alternateUIVisible"},
    {Attribute::titleUIElement, "AXTitleUIElement", "titleUIElement"},
    {Attribute::servesAsTitleForUIElements, "AXServesAsTitleForUIElements", "servesAsTitleForUIElements"},
    {Attribute::linkedUIElements, "AXLinkedUIElements", "linkedUIElements"},
    {Attribute::selectedText, "AXSelectedText", "selectedText"},
    {Attribute::selectedTextRange, "AXSelectedTextRange", "selectedTextRange"},
    {Attribute::numberOfCharacters, "AXNumberOfCharacters", "numberOfCharacters"},
    {Attribute::visibleCharacterRange, "AXVisibleCharacterRange", "visibleCharacterRange"},
    {Attribute::sharedTextUIElements, "AXSharedTextUIElements", "sharedTextUIElements"},
    {Attribute::sharedCharacterRange, "AXSharedCharacterRange", "sharedCharacterRange"},
    {Attribute::insertionPointLineNumber, "AXInsertionPointLineNumber", "insertionPointLineNumber"},
    {Attribute::selectedTextRanges, "AXSelectedTextRanges", "selectedTextRanges"},
    {Attribute::textInputMarkedRange, "AXTextInputMarkedRange", "textInputMarkedRange"},
    {Attribute::lineForIndexParameterized, "AXLineForIndexParameterized", "lineForIndexParameterized"},
    {Attribute::rangeForLineParameterized, "AXRangeForLineParameterized", "rangeForLineParameterized"},
    {Attribute::stringForRangeParameterized, "AXStringForRangeParameterized", "stringForRangeParameterized"},
    {Attribute::rangeForPositionParameterized, "AXRangeForPositionParameterized",
     "rangeForPositionParameterized"},
    {Attribute::rangeForIndexParameterized, "AXRangeForIndexParameterized", "rangeForIndexParameterized"},
    {Attribute::boundsForRangeParameterized, "AXBoundsForRangeParameterized", "boundsForRangeParameterized"},
    {Attribute::rtfForRangeParameterized, "AXRTFForRangeParameterized", "rtfForRangeParameterized"},
    {Attribute::styleRangeForIndexParameterized, "AXStyleRangeForIndexParameterized",
     "styleRangeForIndexParameterized"},
    {Attribute::attributedStringForRangeParameterized, "AXAttributedStringForRangeParameterized",
     "attributedStringForRangeParameterized"},
    {Attribute::fontText, "AXFontText", "fontText"},
    {Attribute::foregroundColorText, "AXForegroundColorText", "foregroundColorText"},
    {Attribute::backgroundColorText, "AXBackgroundColorText", "backgroundColorText"},
    {Attribute::underlineColorText, "AXUnderlineColorText", "underlineColorText"},
    {Attribute::strikethroughColorText, "AXStrikethroughColorText", "strikethroughColorText"},
    {Attribute::underlineText, "AXUnderlineText", "underlineText"},
    {Attribute::superscriptText, "AXSuperscriptText", "superscriptText"},
    {Attribute::strikethroughText, "AXStrikethroughText", "strikethroughText"},
    {Attribute::shadowText, "AXShadowText", "shadowText"},
    {Attribute::attachmentText, "AXAttachmentText", "attachmentText"},
    {Attribute::linkText, "AXLinkText", "linkText"},
    {Attribute::autocorrectedText, "AXAutocorrectedText", "autocorrectedText"},
    {Attribute::listItemPrefixText, "AXListItemPrefixText", "listItemPrefixText"},
    {Attribute::listItemIndexText, "AXListItemIndexText", "listItemIndexText"},
    {Attribute::listItemLevelText, "AXListItemLevelText", "listItemLevelText"},
    {Attribute::misspelledText, "AXMisspelledText", "misspelledText"},
    {Attribute::markedMisspelledText, "AXMarkedMisspelledText", "markedMisspelledText"},
    {Attribute::main, "AXMain", "main"},
    {Attribute::minimized, "AXMinimized", "minimized"},
    {Attribute::closeButton, "AXCloseButton", "closeButton"},
    {Attribute::zoomButton, "AXZoomButton", "zoomButton"},
    {Attribute::minimizeButton, "AXMinimizeButton", "minimizeButton"},
    {Attribute::toolbarButton, "AXToolbarButton", "toolbarButton"},
    {Attribute::proxy, "AXProxy", "proxy"},
    {Attribute::growArea, "AXGrowArea", "growArea"},
    {Attribute::modal, "AXModal", "modal"},
    {Attribute::defaultButton, "AXDefaultButton", "defaultButton"},
    {Attribute::cancelButton, "AXCancelButton", "cancelButton"},
    {Attribute::fullScreenButton, "AXFullScreenButton", "fullScreenButton"},
    {Attribute::fullScreen, "AXFullScreen", "fullScreen"},
    {Attribute::menuBar, "AXMenuBar", "menuBar"},
    {Attribute::windows, "AXWindows", "windows"},
    {Attribute::frontmost, "AXFrontmost", "frontmost"},
    {Attribute::hidden, "AXHidden", "hidden"},
    {Attribute::mainWindow, "AXMainWindow", "mainWindow"},
    {Attribute::focusedWindow, "AXFocusedWindow", "focusedWindow"},
    {Attribute::focusedUIElement, "AXFocusedUIElement", "focusedUIElement"},
    {Attribute::extrasMenuBar, "AXExtrasMenuBar", "extrasMenuBar"},
    {Attribute::enhancedUserInterface, "AXEnhancedUserInterface", "enhancedUserInterface"},
    {Attribute::orientation, "AXOrientation", "orientation"},
    {Attribute::columnTitles, "AXColumnTitles", "columnTitles"},
    {Attribute::searchButton, "AXSearchButton", "searchButton"},
    {Attribute::searchMenu, "AXSearchMenu", "searchMenu"},
    {Attribute::clearButton, "AXClearButton", "clearButton"},
    {Attribute::rows, "AXRows", "rows"},
    {Attribute::visibleRows, "AXVisibleRows", "visibleRows"},
    {Attribute::selectedRows, "AXSelectedRows", "selectedRows"},
    {Attribute::columns, "AXColumns", "columns"},
    {Attribute::visibleColumns, "AXVisibleColumns", "visibleColumns"},
    {Attribute::selectedColumns, "AXSelectedColumns", "selectedColumns"},
    {Attribute::sortDirection, "AXSortDirection", "sortDirection"},
    {Attribute::selectedCells, "AXSelectedCells", "selectedCells"},
    {Attribute::visibleCells, "AXVisibleCells", "visibleCells"},
    {Attribute::rowHeaderUIElements, "AXRowHeaderUIElements", "rowHeaderUIElements"},
    {Attribute::columnHeaderUIElements, "AXColumnHeaderUIElements", "columnHeaderUIElements"},
    {Attribute::cellForColumnAndRowParameterized, "AXCellForColumnAndRowParameterized",
     "cellForColumnAndRowParameterized"},
    {Attribute::rowIndexRange, "AXRowIndexRange", "rowIndexRange"},
    {Attribute::columnIndexRange, "AXColumnIndexRange", "columnIndexRange"},
    {Attribute::horizontalUnits, "AXHorizontalUnits", "horizontalUnits"},
    {Attribute::verticalUnits, "AXVerticalUnits", "verticalUnits"},
    {Attribute::horizontalUnitDescription, "AXHorizontalUnitDescription", "horizontalUnitDescription"},
    {Attribute::verticalUnitDescription, "AXVerticalUnitDescription", "verticalUnitDescription"},
    {Attribute::layoutPointForScreenPointParameterized, "AXLayoutPointForScreenPointParameterized",
     "layoutPointForScreenPointParameterized"},
    {Attribute::layoutSizeForScreenSizeParameterized, "AXLayoutSizeForScreenSizeParameterized",
     "layoutSizeForScreenSizeParameterized"},
    {Attribute::screenPointForLayoutPointParameterized, "AXScreenPointForLayoutPointParameterized",
     "screenPointForLayoutPointParameterized"},
    {Attribute::screenSizeForLayoutSizeParameterized, "AXScreenSizeForLayoutSizeParameterized",
     "screenSizeForLayoutSizeParameterized"},
    {Attribute::handles, "AXHandles", "handles"},
    {Attribute::disclosing, "AXDisclosing", "disclosing"},
    {Attribute::disclosedRows, "AXDisclosedRows", "disclosedRows"},
    {Attribute::disclosedByRow, "AXDisclosedByRow", "disclosedByRow"},
    {Attribute::disclosureLevel, "AXDisclosureLevel", "disclosureLevel"},
    {Attribute::allowedValues, "AXAllowedValues", "allowedValues"},
    {Attribute::labelUIElements, "AXLabelUIElements", "labelUIElements"},
    {Attribute::labelValue, "AXLabelValue", "labelValue"},
    {Attribute::matteHole, "AXMatteHole", "matteHole"},
    {Attribute::matteContentUIElement, "AXMatteContentUIElement", "matteContentUIElement"},
    {Attribute::markerUIElements, "AXMarkerUIElements", "markerUIElements"},
    {Attribute::markerValues, "AXMarkerValues", "markerValues"},
    {Attribute::markerGroupUIElement, "AXMarkerGroupUIElement", "markerGroupUIElement"},
    {Attribute::units, "AXUnits", "units"},
    {Attribute::unitDescription, "AXUnitDescription", "unitDescription"},
    {Attribute::markerType, "AXMarkerType", "markerType"},
    {Attribute::markerTypeDescription, "AXMarkerTypeDescription", "markerTypeDescription"},
    {Attribute::identifier, "AXIdentifier", "identifier"},
    {Attribute::focusedApplication, "AXFocusedApplication", "focusedApplication"},
    {Attribute::functionRowTopLevelElements, "AXFunctionRowTopLevelElements", "functionRowTopLevelElements"},
    {Attribute::childrenInNavigationOrder, "AXChildrenInNavigationOrder", "childrenInNavigationOrder"},
    {Attribute::menuItemCmdGlyph, "AXMenuItemCmdGlyph", "menuItemCmdGlyph"},
    {Attribute::menuItemPrimaryUIElement, "AXMenuItemPrimaryUIElement", "menuItemPrimaryUIElement"},
    {Attribute::menuItemCmdModifiers, "AXMenuItemCmdModifiers", "menuItemCmdModifiers"},
    {Attribute::menuItemCmdChar, "AXMenuItemCmdChar", "menuItemCmdChar"},
    {Attribute::menuItemCmdVirtualKey, "AXMenuItemCmdVirtualKey", "menuItemCmdVirtualKey"},
    {Attribute::menuItemMarkChar, "AXMenuItemMarkChar", "menuItemMarkChar"},
    {Attribute::selectedTextMarkerRange, "AXSelectedTextMarkerRange", "selectedTextMarkerRange"},
    {Attribute::domClassList, "AXDOMClassList", "domClassList"},
    {Attribute::domIdentifier, "AXDOMIdentifier", "domIdentifier"},
}};
// Compares the declared array size with the number of cases, so that adding a case without
// enlarging the table stops the build. With fewer rows than cases, toAX() of the last case would
// read past the end.
static_assert(attributeTable.size() == std::size_t(attributeCaseCount), "one row per Attribute case");
// This also catches a row that was counted but not written. The array fills missing rows with zero
// values, so with a size of 168 and 167 rows the last one would hold case 0 where case 167 is
// expected. The strings are not compared, so a misspelt name passes both checks.
static_assert(inCaseOrder(attributeTable), "Attribute rows follow the case order");

// Follows the same rule as the attribute table, from unknown at 0 to webArea at 57. The unknown
// row stands for the platform name "AXUnknown" and is not a fallback for names the table lacks.
// Some platform names occur here and among the attributes, such as "AXWindow", "AXMenuBar" and
// "AXGrowArea"; this does no harm, because each table is searched through a map of its own.
constexpr std::array<EnumText<Role>, 58> roleTable = {{
    {Role::unknown, "AXUnknown", "unknown"},
    {Role::button, "AXButton", "button"},
    {Role::radioButton, "AXRadioButton", "radioButton"},
    {Role::checkBox, "AXCheckBox", "checkBox"},
    {Role::slider, "AXSlider", "slider"},
    {Role::tabGroup, "AXTabGroup", "tabGroup"},
    {Role::textField, "AXTextField", "textField"},
    {Role::staticText, "AXStaticText", "staticText"},
    {Role::textArea, "AXTextArea", "textArea"},
    {Role::scrollArea, "AXScrollArea", "scrollArea"},
    {Role::popUpButton, "AXPopUpButton", "popUpButton"},
    {Role::menuButton, "AXMenuButton", "menuButton"},
    {Role::table, "AXTable", "table"},
    {Role::application, "AXApplication", "application"},
    {Role::group, "AXGroup", "group"},
    {Role::radioGroup, "AXRadioGroup", "radioGroup"},
    {Role::list, "AXList", "list"},
    {Role::scrollBar, "AXScrollBar", "scrollBar"},
    {Role::valueIndicator, "AXValueIndicator", "valueIndicator"},
    {Role::image, "AXImage", "image"},
    {Role::menuBar, "AXMenuBar", "menuBar"},
    {Role::menu, "AXMenu", "menu"},
    {Role::menuItem, "AXMenuItem", "menuItem"},
    {Role::menuBarItem, "AXMenuBarItem", "menuBarItem"},
    {Role::column, "AXColumn", "column"},
    {Role::row, "AXRow", "row"},
    {Role::toolbar, "AXToolbar", "toolbar"},
    {Role::busyIndicator, "AXBusyIndicator", "busyIndicator"},
    {Role::progressIndicator, "AXProgressIndicator", "progressIndicator"},
    {Role::window, "AXWindow", "window"},
    {Role::drawer, "AXDrawer", "drawer"},
    {Role::systemWide, "AXSystemWide", "systemWide"},
    {Role::outline, "AXOutline", "outline"},
    {Role::incrementor, "AXIncrementor", "incrementor"},
    {Role::browser, "AXBrowser", "browser"},
    {Role::comboBox, "AXComboBox", "comboBox"},
    {Role::splitGroup, "AXSplitGroup", "splitGroup"},
    {Role::splitter, "AXSplitter", "splitter"},
    {Role::colorWell, "AXColorWell", "colorWell"},
    {Role::growArea, "AXGrowArea", "growArea"},
    {Role::sheet, "AXSheet", "sheet"},
    {Role::helpTag, "AXHelpTag", "helpTag"},
    {Role::matte, "AXMatte", "matte"},
    {Role::ruler, "AXRuler", "ruler"},
    {Role::rulerMarker, "AXRulerMarker", "rulerMarker"},
    {Role::link, "AXLink", "link"},
    {Role::disclosureTriangle, "AXDisclosureTriangle", "disclosureTriangle"},
    {Role::grid, "AXGrid", "grid"},
    {Role::relevanceIndicator, "AXRelevanceIndicator", "relevanceIndicator"},
    {Role::levelIndicator, "AXLevelIndicator", "levelIndicator"},
    {Role::cell, "AXCell", "cell"},
    {Role::popover, "AXPopover", "popover"},
    {Role::layoutArea, "AXLayoutArea", "layoutArea"},
    {Role::layoutItem, "AXLayoutItem", "layoutItem"},
    {Role::handle, "AXHandle", "handle"},
    {Role::heading, "AXHeading", "heading"},
    {Role::dockItem, "AXDockItem", "dockItem"},
    {Role::webArea, "AXWebArea", "webArea"},
}};
// The table size is a literal, so a new role means changing the enum, its count and this table
// together.
static_assert(roleTable.size() == std::size_t(roleCaseCount), "one row per Role case");
// Without this, two exchanged rows would keep the size right and still make toAX() and caseName()
// answer for the wrong role.
static_assert(inCaseOrder(roleTable), "Role rows follow the case order");

// The enumerator delete_ carries an underscore because delete is a C++ keyword. Its case name is
// still "delete", so text made with caseName() does not match the C++ spelling for this one. The
// numbers run from press at 0 to showDefaultUI at 10.
constexpr std::array<EnumText<Action>, 11> actionTable = {{
    {Action::press, "AXPress", "press"},
    {Action::increment, "AXIncrement", "increment"},
    {Action::decrement, "AXDecrement", "decrement"},
    {Action::confirm, "AXConfirm", "confirm"},
    {Action::pick, "AXPick", "pick"},
    {Action::cancel, "AXCancel", "cancel"},
    {Action::raise, "AXRaise", "raise"},
    {Action::showMenu, "AXShowMenu", "showMenu"},
    {Action::delete_, "AXDelete", "delete"},
    {Action::showAlternateUI, "AXShowAlternateUI", "showAlternateUI"},
    {Action::showDefaultUI, "AXShowDefaultUI", "showDefaultUI"},
}};
// Guards the unchecked indexing by Action below.
static_assert(actionTable.size() == std::size_t(actionCaseCount), "one row per Action case");
// A new action inserted in the middle of the enum shifts the numbers of those after it, so its row
// must go to the same place and not to the end.
static_assert(inCaseOrder(actionTable), "Action rows follow the case order");

} // namespace

// Indexes without a range check, so the value must be a declared case; a number cast to Attribute
// from outside the range would read beyond the table. Attribute::help is 3 and gives "AXHelp".
std::string_view toAX(Attribute value) {
    return attributeTable[size_t(value)].ax;
}
// Gives the name without the platform prefix, from the same row as toAX(). It cannot be fed back
// into attributeFromAX(), which knows the platform names alone.
std::string_view caseName(Attribute value) {
    return attributeTable[size_t(value)].name;
}
// Undoes toAX(): "AXURL" gives Attribute::url. The first call pays for building the map of 167
// entries, later ones for a single hash lookup.
std::optional<Attribute> attributeFromAX(std::string_view name) {
    return fromAX(attributeTable, name);
}

// The argument's type selects the table: Role::menuBar and Attribute::menuBar have different
// numbers but both give "AXMenuBar". The value must be a declared case here too.
std::string_view toAX(Role value) {
    return roleTable[size_t(value)].ax;
}
// Role::checkBox is 3, so this reads the fourth row and gives "checkBox".
std::string_view caseName(Role value) {
    return roleTable[size_t(value)].name;
}
// A role name the table does not list gives nullopt, not Role::unknown. A caller that wants to
// treat the two alike has to map the empty result itself.
std::optional<Role> roleFromAX(std::string_view name) {
    return fromAX(roleTable, name);
}

// Action::showMenu is 7 and gives "AXShowMenu".
std::string_view toAX(Action value) {
    return actionTable[size_t(value)].ax;
}
// Gives "delete" for Action::delete_, as the table spells it.
std::string_view caseName(Action value) {
    return actionTable[size_t(value)].name;
}
// Recognises the eleven actions in the table; an action with another name, such as one an
// application defines itself, gives nullopt.
std::optional<Action> actionFromAX(std::string_view name) {
    return fromAX(actionTable, name);
}

} // namespace kv::agent
