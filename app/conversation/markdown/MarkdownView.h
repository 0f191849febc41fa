#pragma once
// A message's Markdown as GTK widgets, in a vertical box: selectable labels with Pango markup for
// paragraphs, headings, lists, quotes and raw HTML (shown as text), grids with bordered cells for
// tables (their cells selectable once the pointer comes over them), CodeBlockView for code blocks, separators
// for rules.
//
// setText re-parses and keeps every block widget whose block (source position and content) and
// highlighting are unchanged, so a streaming message rebuilds only the blocks that grew. Links go
// through "activate-link": an http or https link goes to openLink, any other is swallowed; no link
// ever reaches the desktop's default handler. Main thread only.

#include "app/conversation/markdown/CodeBlockView.h"
#include "app/conversation/markdown/MarkdownDocument.h"

#include <gtkmm/box.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct MarkdownViewOptions {
    LineBreaks lineBreaks = LineBreaks::soft;
    Highlighting highlighting = Highlighting::off;
    // The table border colour as a CSS colour ("white", "@kv_chat_bubble_user_foreground").
    std::string tableBorderColor = "@theme_fg_color";
    // Opens an http or https link; other links never get here.
    std::function<void(const std::string& url)> openLink;
    CodeBlockHooks code;
};

class MarkdownView : public Gtk::Box {
public:
    explicit MarkdownView(MarkdownViewOptions options);

    void setText(std::string_view text);
    // Rebuilds the code blocks when the setting changes (a stream ended: highlight them now).
    void setHighlighting(Highlighting highlighting);
    void setTableBorderColor(const std::string& cssColor);
    // Colours every highlighted code block again (the appearance changed).
    void highlightCodeAgain();

    // How many block widgets were built since the view was made.
    std::size_t blocksBuilt() const { return blocksBuilt_; }
    const MarkdownDocument& document() const { return document_; }

    // The reaction to a label's "activate-link": opens http and https links through open; every
    // link counts as handled.
    static bool activateLink(const std::string& url, const std::function<void(const std::string&)>& open);

private:
    struct Entry {
        MarkdownBlock block;
        Highlighting highlighting;
        Gtk::Widget* widget;
    };
    void rebuild();
    Gtk::Widget& build(const MarkdownBlock& block);
    enum class Selection { now, later };
    Gtk::Widget& label(const std::string& markup, const char* styleClass,
                       Selection selection = Selection::now);
    Gtk::Widget& table(const MarkdownTable& table);

    MarkdownViewOptions options_;
    MarkdownDocument document_;
    std::vector<Entry> entries_;
    std::size_t blocksBuilt_ = 0;
    std::string tableClass_; // the border colour's style class (TableBorderStyles)
};

} // namespace kv::app
