/*
 * Translates one AT-SPI node at a time: the role picks a row of a fixed table, states and
 * neighbours then override parts of it, and only after that is the accessible name put into its
 * slot, because an override may move the slot. Actions are collected last, from the facts and not
 * from the mapped role. Beside this stand small converters for interface names, key bindings and
 * extents. Nothing is kept between calls, so equal facts give equal results. mapAtspiNode takes
 * facts.role as it stands, so the answer of presentedRole counts only if it is stored there first.
 */
#include "platform/accessibility/linux/AtspiMapping.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace kv::platform {
namespace {

// Whether the node's name is its AXTitle (otherwise it is its AXDescription).
enum class NameAs { title, description, value };

// One table entry. The role and roleDescription pointers must not be null, because mapAtspiNode
// turns them into strings unchecked; only subrole is tested first.
struct RoleRow {
    AtspiRole atspi;
    const char* role;
    const char* subrole; // nullptr: none
    const char* roleDescription;
    NameAs name;
    AxValueSource value;
};

// The one table from AT-SPI roles to AX roles. Rows that depend on states or neighbours (text kinds,
// combo boxes, menus under a menu bar) are refined in refine() below.
constexpr RoleRow kRoles[] = {
    {ATSPI_ROLE_APPLICATION, "AXApplication", nullptr, "application", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_FRAME, "AXWindow", "AXStandardWindow", "standard window", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_WINDOW, "AXWindow", "AXStandardWindow", "standard window", NameAs::title,
     AxValueSource::none},
    {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog", "dialog", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_FILE_CHOOSER, "AXWindow", "AXDialog", "dialog", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_ALERT, "AXSheet", nullptr, "sheet", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton", nullptr, "button", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton", nullptr, "menu button", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", nullptr, "check box", NameAs::title, AxValueSource::checked},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", "AXToggle", "toggle button", NameAs::title,
     AxValueSource::checked},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", nullptr, "radio button", NameAs::title,
     AxValueSource::checked},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", "AXTabButton", "tab", NameAs::title, AxValueSource::checked},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", nullptr, "tab group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_ENTRY, "AXTextField", nullptr, "text field", NameAs::description, AxValueSource::text},
    {ATSPI_ROLE_TEXT, "AXTextField", nullptr, "text field", NameAs::description, AxValueSource::text},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField", "AXSecureTextField", "secure text field", NameAs::description,
     AxValueSource::secret},
    {ATSPI_ROLE_LABEL, "AXStaticText", nullptr, "text", NameAs::value, AxValueSource::text},
    {ATSPI_ROLE_STATIC, "AXStaticText", nullptr, "text", NameAs::value, AxValueSource::text},
    {ATSPI_ROLE_CAPTION, "AXStaticText", nullptr, "text", NameAs::value, AxValueSource::text},
    {ATSPI_ROLE_ACCELERATOR_LABEL, "AXStaticText", nullptr, "text", NameAs::value, AxValueSource::text},
    {ATSPI_ROLE_LINK, "AXLink", nullptr, "link", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_HEADING, "AXHeading", nullptr, "heading", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_IMAGE, "AXImage", nullptr, "image", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_ICON, "AXImage", nullptr, "image", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_DESKTOP_ICON, "AXImage", nullptr, "image", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_LIST, "AXList", nullptr, "list", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_LIST_BOX, "AXList", nullptr, "list", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_TABLE, "AXTable", nullptr, "table", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_TREE_TABLE, "AXTable", nullptr, "table", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_TREE, "AXOutline", nullptr, "outline", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_TABLE_ROW, "AXRow", nullptr, "row", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_TREE_ITEM, "AXRow", "AXOutlineRow", "outline row", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_LIST_ITEM, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_TABLE_CELL, "AXCell", nullptr, "cell", NameAs::description, AxValueSource::none},
    // A table's column header: pressed, it sorts by its column (Qt's item views).
    {ATSPI_ROLE_COLUMN_HEADER, "AXButton", "AXSortButton", "sort button", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar", nullptr, "menu bar", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_MENU, "AXMenu", nullptr, "menu", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_POPUP_MENU, "AXMenu", nullptr, "menu", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem", nullptr, "menu item", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem", nullptr, "menu item", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem", nullptr, "menu item", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem", nullptr, "menu item", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton", nullptr, "pop up button", NameAs::title, AxValueSource::none},
    {ATSPI_ROLE_SLIDER, "AXSlider", nullptr, "slider", NameAs::description, AxValueSource::number},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", nullptr, "stepper", NameAs::description, AxValueSource::number},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", nullptr, "progress indicator", NameAs::description,
     AxValueSource::number},
    {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator", nullptr, "level indicator", NameAs::description,
     AxValueSource::number},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", nullptr, "scroll bar", NameAs::description, AxValueSource::number},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", nullptr, "scroll area", NameAs::description,
     AxValueSource::none},
    {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup", nullptr, "split group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_SEPARATOR, "AXSplitter", nullptr, "splitter", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar", nullptr, "toolbar", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_TOOL_TIP, "AXHelpTag", nullptr, "help tag", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", nullptr, "HTML content", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_STATUS_BAR, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_PANEL, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_FILLER, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_SECTION, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_FORM, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_GROUPING, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_LANDMARK, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_VIEWPORT, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_PARAGRAPH, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_ARTICLE, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_BLOCK_QUOTE, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_HEADER, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_FOOTER, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_ROOT_PANE, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_LAYERED_PANE, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_GLASS_PANE, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_OPTION_PANE, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_INTERNAL_FRAME, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_DOCUMENT_FRAME, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_DOCUMENT_TEXT, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_EMBEDDED, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_INFO_BAR, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_NOTIFICATION, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_DESCRIPTION_LIST, "AXList", nullptr, "list", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_DRAWING_AREA, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    {ATSPI_ROLE_CANVAS, "AXGroup", nullptr, "group", NameAs::description, AxValueSource::none},
    // A date picker's month grid (a web page's date field opens one in a pop-up).
    {ATSPI_ROLE_CALENDAR, "AXGroup", nullptr, "calendar", NameAs::description, AxValueSource::none},
};

// A linear search in which the first match wins, so a second row for the same role would never be
// reached. The pointer refers to static storage and stays valid; nullptr means the role has no
// row, which mapAtspiNode handles by itself.
const RoleRow* findRow(AtspiRole role) {
    for (const auto& row : kRoles)
        if (row.atspi == role)
            return &row;
    return nullptr;
}

// Action names in any case: Qt names its actions "Press", "ShowMenu", "Toggle".
bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    // The casts to unsigned char are needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    auto sameLetters = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::any_of(names.begin(), names.end(), [&](const char* n) {
        // The whole name has to match, length included: "Press" matches "press", but "menu.popup"
        // does not match "popup", which is why callers list both.
        return std::ranges::equal(name, std::string_view(n), sameLetters);
    });
}

// Goes by the AT-SPI role alone. A read-only ATSPI_ROLE_TEXT also ends up as AXStaticText but is
// not counted here, so it keeps its menu action in mapActions.
bool isStaticText(AtspiRole role) {
    return role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC || role == ATSPI_ROLE_CAPTION ||
           role == ATSPI_ROLE_ACCELERATOR_LABEL;
}

// Password fields are left out, so neither the multi-line refinement nor the AXConfirm rule
// applies to them.
bool isTextEntry(AtspiRole role) {
    return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT;
}

// Fills out.actions in two passes: first the node's own AT-SPI actions by name, then those the
// backend performs itself, chosen by role and interface. Names that match no rule are dropped.
void mapActions(const AtspiFacts& facts, AxMapped& out) {
    // Keeps action names unique, and the first one wins: a node offering "click" at index 0 and
    // "press" at index 1 gets a single AXPress with index 0.
    auto add = [&](const char* name, AxActionKind kind, int index, const std::string& atspiName) {
        for (const auto& a : out.actions)
            if (a.name == name)
                return;
        out.actions.push_back({name, kind, index, atspiName});
    };
    // The index stored is the position in the node's full action list, including names skipped
    // here. With "foo" and "click", AXPress carries index 1, not 0.
    for (int i = 0; i < int(facts.atspiActions.size()); ++i) {
        const std::string& n = facts.atspiActions[i];
        // This test must come before the next one, which also accepts "activate"; otherwise
        // activating a text field would be offered as AXPress instead of AXConfirm.
        if (isTextEntry(facts.role) && isOneOf(n, {"activate"}))
            add("AXConfirm", AxActionKind::atspi, i, n);
        else if (isOneOf(n, {"click", "press", "activate", "jump", "toggle", "default.activate"}))
            add("AXPress", AxActionKind::atspi, i, n);
        else if (isOneOf(n, {"showmenu", "menu.popup", "popup"}) && !isStaticText(facts.role))
            add("AXShowMenu", AxActionKind::atspi, i, n);
        else if (isOneOf(n, {"select"}))
            add("AXPick", AxActionKind::atspi, i, n);
    }
    // The test uses the AT-SPI role, so a modal dialog that is mapped to AXSheet can still be
    // raised. The index is -1 because no AT-SPI action stands behind it.
    if (facts.role == ATSPI_ROLE_FRAME || facts.role == ATSPI_ROLE_WINDOW ||
        facts.role == ATSPI_ROLE_DIALOG || facts.role == ATSPI_ROLE_ALERT ||
        facts.role == ATSPI_ROLE_FILE_CHOOSER)
        add("AXRaise", AxActionKind::raise, -1, "");
    // Both conditions are needed: a progress bar or scroll bar may have the Value interface yet
    // gets no stepping actions, and a slider without that interface gets none either.
    if ((facts.interfaces & kAtspiValue) &&
        (facts.role == ATSPI_ROLE_SLIDER || facts.role == ATSPI_ROLE_SPIN_BUTTON)) {
        add("AXIncrement", AxActionKind::increment, -1, "");
        add("AXDecrement", AxActionKind::decrement, -1, "");
    }
}

} // namespace

// The comparison is exact and case-sensitive. An unknown name gives 0, which changes nothing when
// it is combined with other bits by OR.
uint32_t atspiInterfaceBit(std::string_view dbusName) {
    struct Entry {
        const char* name;
        uint32_t bit;
    };
    static constexpr Entry kNames[] = {
        {"org.a11y.atspi.Action", kAtspiAction},
        {"org.a11y.atspi.Component", kAtspiComponent},
        {"org.a11y.atspi.Text", kAtspiText},
        {"org.a11y.atspi.EditableText", kAtspiEditableText},
        {"org.a11y.atspi.Value", kAtspiValue},
        {"org.a11y.atspi.Hyperlink", kAtspiHyperlink},
        {"org.a11y.atspi.Hypertext", kAtspiHypertext},
        {"org.a11y.atspi.Document", kAtspiDocument},
        {"org.a11y.atspi.Selection", kAtspiSelection},
        {"org.a11y.atspi.Table", kAtspiTable},
        {"org.a11y.atspi.TableCell", kAtspiTableCell},
        {"org.a11y.atspi.Image", kAtspiImage},
        {"org.a11y.atspi.Collection", kAtspiCollection},
        {"org.a11y.atspi.Application", kAtspiApplication},
    };
    for (const auto& e : kNames)
        if (dbusName == e.name)
            return e.bit;
    return 0;
}

bool isToolkitTypeName(std::string_view toolkit, std::string_view name) {
    if (toolkit != "GTK" && toolkit != "gtk")
        return false;
    // The length check comes first because name[3] is read in the same condition. "Gtk" alone is
    // too short, and "Gtk+ Demo" fails since '+' is not an upper-case letter, so both count as
    // real names.
    if (name.size() < 4 || name.substr(0, 3) != "Gtk" || !std::isupper(static_cast<unsigned char>(name[3])))
        return false;
    // A space or other punctuation marks text written for people: "GtkEntry" is a type name,
    // "GtkEntry sample" is not.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The roles listed are those whose out.role mapAtspiNode changes by a state or neighbour that may
// vary. ATSPI_ROLE_TEXT is among them because the EDITABLE state decides between a text field and
// static text. A new refinement of that sort in mapAtspiNode needs its role added here. List items
// are absent since SELECTABLE alters only their subrole.
bool axRoleIsLifelong(AtspiRole role) {
    return role != ATSPI_ROLE_COMBO_BOX && role != ATSPI_ROLE_MENU && role != ATSPI_ROLE_DIALOG &&
           role != ATSPI_ROLE_TEXT;
}

AtspiRole presentedRole(const AtspiFacts& facts, TreePlace place) {
    // Only these two container roles are replaced, and only for a top-level node. A dialog or any
    // other role at the same place passes through unchanged.
    const bool container = facts.role == ATSPI_ROLE_FILLER || facts.role == ATSPI_ROLE_PANEL;
    if (place == TreePlace::topLevel && container && facts.toolkit != "WebKitGTK")
        return ATSPI_ROLE_FRAME;
    return facts.role;
}

// Runs in a fixed order: table row, refinements, name, help, actions. Later refinements overwrite
// earlier ones, so their order matters as well.
AxMapped mapAtspiNode(const AtspiFacts& facts) {
    AxMapped out;
    const RoleRow* row = findRow(facts.role);
    // Used for roles without a row: their name is exposed as the description, as for the table's
    // own groups.
    NameAs nameAs = NameAs::description;
    if (row) {
        out.role = row->role;
        if (row->subrole)
            out.subrole = row->subrole;
        out.roleDescription = row->roleDescription;
        nameAs = row->name;
        out.value = row->value;
    } else if (facts.role != ATSPI_ROLE_INVALID && facts.role != ATSPI_ROLE_UNKNOWN &&
               facts.role != ATSPI_ROLE_REDUNDANT_OBJECT) {
        // Roles without a counterpart read as a plain group.
        out.role = "AXGroup";
        out.roleDescription = "group";
    }

    // Refinements that depend on states and neighbours.
    if (isTextEntry(facts.role) && facts.has(ATSPI_STATE_MULTI_LINE)) {
        out.role = "AXTextArea";
        out.roleDescription = "textarea";
    }
    // Text that cannot be edited is text to read, not a field to type into: a page's list marker
    // ("• ", "1. "; the page's own fields are entries) or a read-only text view.
    if (facts.role == ATSPI_ROLE_TEXT && !facts.has(ATSPI_STATE_EDITABLE)) {
        out.role = "AXStaticText";
        out.roleDescription = "text";
        nameAs = NameAs::value;
    }
    // A combo box one types into: with an entry inside (toolkits), or an entry itself (a page's
    // text field with a list of suggestions).
    if (facts.role == ATSPI_ROLE_COMBO_BOX && (facts.hasEditableChild || facts.has(ATSPI_STATE_EDITABLE))) {
        out.role = "AXComboBox";
        out.roleDescription = "combo box";
        nameAs = NameAs::description;
    }
    // An item one picks from a list (an item view's item, a list box's row, a page's option): a press
    // selects it, as a press on a tab does.
    if (facts.role == ATSPI_ROLE_LIST_ITEM && facts.has(ATSPI_STATE_SELECTABLE))
        out.subrole = "AXListItem";
    // Only a menu directly under the bar is changed. A submenu, whose parent has another role,
    // stays AXMenu.
    if (facts.role == ATSPI_ROLE_MENU && facts.parentRole == ATSPI_ROLE_MENU_BAR) {
        out.role = "AXMenuBarItem";
        out.roleDescription = "menu bar item";
    }
    if ((facts.role == ATSPI_ROLE_DIALOG || facts.role == ATSPI_ROLE_FRAME ||
         facts.role == ATSPI_ROLE_WINDOW) &&
        facts.has(ATSPI_STATE_MODAL) && facts.role == ATSPI_ROLE_DIALOG) {
        out.role = "AXSheet";
        // The table row for a dialog set the subrole AXDialog, which has to go because a sheet
        // carries none, as in the row for ATSPI_ROLE_ALERT.
        out.subrole.reset();
        out.roleDescription = "sheet";
    }

    // A type name invented by the toolkit is treated like an empty name, so the node is exposed as
    // unnamed and not as "GtkEntry".
    const bool named = !facts.name.empty() && !isToolkitTypeName(facts.toolkit, facts.name);
    const std::string name = named ? facts.name : std::string();
    if (named) {
        switch (nameAs) {
        case NameAs::title:
            out.title = name;
            break;
        case NameAs::description:
            out.description = name;
            break;
        case NameAs::value: // the text is the value; a different name describes it
            // With text "Total" and name "Total" nothing is added; with name "Sum" the description
            // becomes "Sum". Without text content the name is put nowhere here, as the value
            // source text covers that case by falling back to the name.
            if (facts.textContent && *facts.textContent != name)
                out.description = name;
            break;
        }
    }
    // Help that only repeats the name is dropped: name "Save" with description "Save" gives none.
    // A node without a name keeps its description as help, unless that too is a type name.
    if (!facts.description.empty() && facts.description != name &&
        !isToolkitTypeName(facts.toolkit, facts.description))
        out.help = facts.description;

    mapActions(facts, out);
    return out;
}

// Takes the last part of the binding, strips its modifiers one by one and translates the key that
// is left. "s;<Alt>f:s;<Control>s" leaves "<Control>s" and gives "S" with modifiers 0.
// "s;<Alt>f:s;" has an empty last part and gives nullopt.
std::optional<MenuShortcut> parseKeyBinding(std::string_view binding) {
    std::string_view shortcut = binding;
    // Searching from the end finds the shortcut however many parts come before it. Without a
    // semicolon, a '<' is what tells a bare shortcut from a mnemonic, so a lone "F5" gives
    // nullopt.
    if (auto semicolon = binding.rfind(';'); semicolon != std::string_view::npos)
        shortcut = binding.substr(semicolon + 1);
    else if (binding.find('<') == std::string_view::npos)
        return std::nullopt; // a mnemonic alone
    bool command = false, shift = false, option = false, control = false;
    while (!shortcut.empty() && shortcut.front() == '<') {
        auto close = shortcut.find('>');
        if (close == std::string_view::npos)
            return std::nullopt;
        // In "<Control>" the closing bracket is at 8, so 7 characters from position 1 give
        // "Control". Lower-casing follows, so the spelling's case does not matter.
        std::string name(shortcut.substr(1, close - 1));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Several spellings share one flag, and a repeated modifier has no further effect.
        if (name == "control" || name == "ctrl" || name == "primary")
            command = true;
        else if (name == "shift")
            shift = true;
        else if (name == "alt" || name == "mod1")
            option = true;
        else if (name == "super" || name == "meta" || name == "hyper")
            control = true;
        else
            return std::nullopt;
        // Drops everything up to and including '>', so each round shortens the text and the loop
        // ends at the key.
        shortcut.remove_prefix(close + 1);
    }
    // Modifiers without a key, such as "<Control>", are no shortcut.
    if (shortcut.empty())
        return std::nullopt;
    // Printable keys that a binding spells as a word. The comparison is case-sensitive, unlike
    // that of the modifiers.
    static constexpr std::pair<const char*, const char*> kSymbols[] = {
        {"plus", "+"},  {"minus", "-"},      {"equal", "="},     {"comma", ","},      {"period", "."},
        {"slash", "/"}, {"backslash", "\\"}, {"semicolon", ";"}, {"apostrophe", "'"}, {"space", " "},
    };
    MenuShortcut out;
    // A single character is the key itself, so "s" becomes "S" and "1" stays as it is. Longer
    // names are looked up in the table, and one that is absent, such as "F5", leaves the character
    // empty while the shortcut is still returned.
    if (shortcut.size() == 1) {
        out.character = std::string(1, char(std::toupper(static_cast<unsigned char>(shortcut.front()))));
    } else {
        for (const auto& [name, symbol] : kSymbols)
            if (shortcut == name)
                out.character = symbol;
    }
    // The last bit is inverted: 8 is set when Control is missing. Control with Shift gives 1, Alt
    // alone gives 2 + 8 = 10, and Super alone gives 4 + 8 = 12.
    out.modifiers = (shift ? 1 : 0) | (option ? 2 : 0) | (control ? 4 : 0) | (command ? 0 : 8);
    return out;
}

std::optional<Rect> frameFromExtents(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Half of the minimum, -1073741824, leaves a wide margin, since such rows lie near the minimum
    // and not exactly on it. Ordinary negative positions, such as -50 for a window partly off the
    // left edge, still pass.
    constexpr int32_t offscreen = std::numeric_limits<int32_t>::min() / 2;
    // Sizes of zero are accepted; only negative ones are refused.
    if (x <= offscreen || y <= offscreen || width < 0 || height < 0)
        return std::nullopt;
    return Rect(x, y, width, height);
}

} // namespace kv::platform
