#pragma once
// One code block of a message: a header row with the block's language ("plain text" without one)
// and a copy button, a separator, and the code in a read-only, horizontally scrolling text view
// (monospace at 0.85 em, 0.25 em between lines). The copy state is the message's: every block of a
// message shows "Copied" while any of them was copied less than 3 seconds ago.

#include "app/ui/SmallGhostButton.h"
#include "platform/core/Published.h"

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/textview.h>

#include <functional>
#include <string>

namespace kv::app {

enum class Highlighting { off, on };

// The hooks a message view gives its code blocks.
struct CodeBlockHooks {
    // Puts the code on the clipboard and starts the message's "Copied" state.
    std::function<void(const std::string& code)> copy;
    // The message's "Copied" state, shared by its blocks; none shows "Copy" always.
    platform::Published<bool>* isCopied = nullptr;
    // Colours the buffer's code; run once per block, and only while highlighting is on.
    std::function<void(Gtk::TextBuffer& buffer, const std::string& language)> highlight;
};

class CodeBlockView : public Gtk::Box {
public:
    CodeBlockView(std::string language, std::string code, const CodeBlockHooks& hooks,
                  Highlighting highlighting);
    ~CodeBlockView() override;

    // "plain text" for a block without a language.
    static std::string languageLabel(const std::string& language);
    // The code as it goes to the clipboard: the content without the fences and without the line
    // feed that ends the last line.
    static std::string copiedText(const std::string& code);

    // Colours the code again (the appearance changed); nothing while highlighting is off.
    void highlightAgain();

    SmallGhostButton& copyButton() { return copyButton_; }
    Gtk::TextView& body() { return body_; }

private:
    void showCopied(bool copied);

    std::string code_;
    std::string languageName_;
    std::function<void(Gtk::TextBuffer& buffer, const std::string& language)> highlight_;
    Highlighting highlighting_;
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Label language_;
    SmallGhostButton copyButton_;
    Gtk::Separator separator_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::ScrolledWindow scroller_;
    Gtk::TextView body_;
    sigc::connection copiedConnection_;
};

} // namespace kv::app
