#pragma once
// A small borderless button with a symbol and an optional text beside it, whose symbol and text can
// change while it is shown (copy → checkmark, "Copy" → "Copied"). Stands in for the chat kit's small
// ghost button until that one lands. Named for assistive technologies by its text, else by the
// name given.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace kv::app {

class GhostSymbolButton : public Gtk::Button {
public:
    struct Options {
        std::string symbol; // a symbol name of SymbolIcons' table
        std::string text;   // shown beside the symbol; empty for none
        std::string name;   // the accessible name while there is no text
        std::function<void()> action;
    };
    explicit GhostSymbolButton(Options options);

    void setSymbol(const std::string& symbol);
    void setText(const std::string& text);
    const std::string& symbol() const { return options_.symbol; }
    const std::string& text() const { return options_.text; }

protected:
    void on_clicked() override;

private:
    void rename();

    Options options_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::Image image_;
    Gtk::Label label_;
};

} // namespace kv::app
