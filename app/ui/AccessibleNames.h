#pragma once
// The names assistive technologies (and our desktop tests) read for the kit's controls. One rule for
// every control: the name is the control's visible text; a control without text is named by its
// tooltip text ("Send", "Replay the action"); a control with neither takes a fixed name from the
// table below ("Back", "Reload"). Tests look controls up only by these names.

#include <optional>
#include <string>
#include <string_view>

namespace Gtk {
class Widget;
}

namespace kv::app {

// Controls that show neither text nor tooltip, or whose name tests rely on.
enum class NamedControl {
    send,
    startDictation,
    replayAction,
    back,
    forward,
    reload,
    newTab,
    closeTab,
    stopAgent,
    readAloud,
    toggleSidebar,
    autocomplete,
    copy,
    chooseSymbol,
    loading,
    working,
    progress,
};

// "Send", "Start dictation", ...: the fixed name of the control.
std::string_view fixedName(NamedControl control);

// Where a control's name can come from, in the order the rule tries them.
struct NameSources {
    std::string_view text;
    std::string_view tooltip;
    std::optional<NamedControl> fixed;
};

// The text when not empty, else the tooltip when not empty, else the fixed name, else "".
std::string accessibleName(const NameSources& sources);

// Sets the AT-SPI name of widget.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);
std::string accessibleNameOf(Gtk::Widget& widget);
// Sets the AT-SPI description of widget: what it shows now, beside its name.
void setAccessibleDescription(Gtk::Widget& widget, const std::string& description);

} // namespace kv::app
