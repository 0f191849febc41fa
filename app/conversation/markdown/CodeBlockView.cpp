#include "app/conversation/markdown/CodeBlockView.h"

#include "app/ui/AccessibleNames.h"

#include <pangomm/fontdescription.h>

namespace kv::app {

namespace {

constexpr double codeFontEm = 0.85;
constexpr double lineSpacingEm = 0.25;

// The widget's font size in pixels (points at 96 dpi), 13 when the style sets none.
double fontPixels(Gtk::Widget& widget) {
    const auto font = widget.get_style_context()->get_font();
    const double size = font.get_size() / double(PANGO_SCALE);
    return size > 0 ? size * (font.get_size_is_absolute() ? 1.0 : 96.0 / 72.0) : 13.0;
}

} // namespace

std::string CodeBlockView::languageLabel(const std::string& language) {
    return language.empty() ? "plain text" : language;
}

std::string CodeBlockView::copiedText(const std::string& code) {
    if (!code.empty() && code.back() == '\n')
        return code.substr(0, code.size() - 1);
    return code;
}

CodeBlockView::CodeBlockView(std::string language, std::string code, const CodeBlockHooks& hooks,
                             Highlighting highlighting)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), code_(std::move(code)), languageName_(language),
      highlight_(hooks.highlight), highlighting_(highlighting),
      copyButton_({.systemImageName = "clipboard",
                   .text = "Copy",
                   .tip = "Copy code",
                   .action = [this, copy = hooks.copy] {
                       if (copy)
                           copy(copiedText(code_));
                   }}) {
    get_style_context()->add_class("kv-code-block");

    language_.set_text(languageLabel(language));
    language_.set_xalign(0);
    language_.get_style_context()->add_class("kv-code-language");
    setAccessibleName(language_, language_.get_text());
    header_.get_style_context()->add_class("kv-code-header");
    header_.pack_start(language_, Gtk::PACK_EXPAND_WIDGET);
    header_.pack_end(copyButton_, Gtk::PACK_SHRINK);
    pack_start(header_, Gtk::PACK_SHRINK);
    pack_start(separator_, Gtk::PACK_SHRINK);

    body_.set_editable(false);
    body_.set_cursor_visible(false);
    body_.set_monospace(true);
    body_.set_wrap_mode(Gtk::WRAP_NONE);
    body_.get_style_context()->add_class("kv-code-body");
    const double em = fontPixels(body_);
    Pango::FontDescription font("monospace");
    font.set_absolute_size(em * codeFontEm * PANGO_SCALE);
    body_.override_font(font);
    const int spacing = static_cast<int>(em * lineSpacingEm + 0.5);
    body_.set_pixels_inside_wrap(spacing);
    body_.set_pixels_below_lines(spacing);
    body_.get_buffer()->set_text(copiedText(code_));
    setAccessibleName(body_, "Code");
    if (highlighting_ == Highlighting::on && highlight_)
        highlight_(*body_.get_buffer().operator->(), languageName_);

    scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    scroller_.set_overlay_scrolling(false); // scroll indicators stay visible
    // As wide as the code up to the message's width cap, then scrolling: without this the block
    // asks for the scroller's minimum and shows a sliver of each line.
    scroller_.set_propagate_natural_width(true);
    scroller_.add(body_);
    pack_start(scroller_, Gtk::PACK_SHRINK);

    if (hooks.isCopied) {
        copiedConnection_ =
            hooks.isCopied->changed().connect([this](const bool& copied) { showCopied(copied); });
        showCopied(hooks.isCopied->get());
    }
    show_all();
}

CodeBlockView::~CodeBlockView() {
    copiedConnection_.disconnect();
}

void CodeBlockView::highlightAgain() {
    if (highlighting_ != Highlighting::on || !highlight_)
        return;
    auto buffer = body_.get_buffer();
    buffer->remove_all_tags(buffer->begin(), buffer->end());
    highlight_(*buffer.operator->(), languageName_);
}

void CodeBlockView::showCopied(bool copied) {
    copyButton_.setSystemImageName(copied ? "checkmark" : "clipboard");
    copyButton_.setText(copied ? "Copied" : "Copy");
    auto style = copyButton_.get_style_context();
    if (copied)
        style->add_class("kv-copied");
    else
        style->remove_class("kv-copied");
}

} // namespace kv::app
