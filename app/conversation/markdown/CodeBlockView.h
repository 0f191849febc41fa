#pragma once
// One code block of a message: a header row with the block's language ("plain text" without one)
// and a copy button, a separator, and the code in a read-only, horizontally scrolling text view
// (monospace at 0.85 em, 0.25 em between lines). The copy state is the message's: every block of a
// message shows "Copied" while any of them was copied less than 3 seconds ago.
//
// A long reply holds hundreds of blocks, and a copy button plus a text view in a scrolled window
// cost about a millisecond to make, so a block starts light: its code drawn as text (CodeSketch)
// and a place of the button's height for the copy button. The block completes itself (makes the
// button and the text view and colours the code) once it is first drawn, that is once it shows in
// the window; blocks that are not drawn complete one at a time when the main loop has nothing else
// to do, so no frame waits for a whole reply. The horizontal scroll bar shows only while the code is
// wider than the block.

#include "app/conversation/markdown/CodeSketch.h"
#include "app/ui/SmallGhostButton.h"
#include "platform/core/Published.h"

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/textview.h>

#include <functional>
#include <memory>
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

    // Colours the code again (the appearance changed); nothing while highlighting is off or before
    // the block is complete (it is coloured when it completes).
    void highlightAgain();

    // Makes the copy button and the text view now (the first draw, or an idle moment, does it by
    // itself).
    void complete();
    bool isComplete() const { return body_ != nullptr; }
    // Blocks of the process waiting for an idle moment to complete.
    static std::size_t waitingBlocks();

    // The parts made by complete(); none before.
    SmallGhostButton* copyButton() { return copyButton_.get(); }
    Gtk::TextView* body() { return body_.get(); }
    Gtk::ScrolledWindow* scroller() { return scroller_.get(); }
    // Whether the horizontal scroll bar is on: the code is wider than the block.
    bool scrollsHorizontally() const { return scrolls_; }

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    void buildCopyButton();
    void buildBody();
    void showCopied(bool copied);
    void applyScrolling(bool scrolls);

    std::string code_;
    std::string languageName_;
    std::function<void(const std::string& code)> copy_;
    platform::Published<bool>* isCopied_;
    std::function<void(Gtk::TextBuffer& buffer, const std::string& language)> highlight_;
    Highlighting highlighting_;
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Label language_;
    Gtk::Box copyPlace_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::unique_ptr<SmallGhostButton> copyButton_;
    Gtk::Separator separator_{Gtk::ORIENTATION_HORIZONTAL};
    std::unique_ptr<CodeSketch> sketch_;
    std::unique_ptr<Gtk::ScrolledWindow> scroller_;
    std::unique_ptr<Gtk::TextView> body_;
    bool scrolls_ = false;
    sigc::connection copiedConnection_;
    sigc::connection buildSoon_;
    sigc::connection scrollLater_;
};

} // namespace kv::app
