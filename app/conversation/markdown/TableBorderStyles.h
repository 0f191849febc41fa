#pragma once
// The cell borders of Markdown tables, one style class per border colour: the first use of a colour
// installs its rule for the whole screen, and a table takes the colour by its class. A style
// provider on every cell instead costs a restyle per cell, which made tables the dearest part of a
// long reply. Main thread only.

#include <string>

namespace kv::app {

class TableBorderStyles {
public:
    // The class that gives the cells of a table (a widget with class "kv-md-table" holding widgets of
    // class "kv-md-cell") a 1-pixel border in cssColor ("white", "@theme_fg_color",
    // "rgb(0,0,255)"). The same colour gives the same class.
    static std::string classFor(const std::string& cssColor);
};

} // namespace kv::app
