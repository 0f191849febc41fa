/*
 * Builds the widgets of a single memo card from the memo and the current mode, and replaces them
 * all when the mode, the pairs or, outside editing, the text changes. The buttons call edit(),
 * save() and discard(), which switch isEditing_, ask for a build through scheduleBuild() and then
 * report to the owner's callbacks. The session must record the memo before an edit changes it,
 * since discard() restores that record. Apart from the constructor's own build, builds run from
 * the idle loop, after the click that caused them has returned.
 */
#include "app/account/views/MemoItemView.h"

#include "app/account/views/MemoPageOpener.h"
#include "app/services/DateTexts.h"
#include "app/services/memo/MemoManager.h"
#include "app/services/memo/PageOrigin.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/ExpandingTextField.h"
#include "app/ui/KevoltaButton.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "app/account/views/MemoKeyValuePairView.h"

namespace kv::app {

namespace {

template <class W, class... Args> W& make(Args&&... args) {
    return *Gtk::make_managed<W>(std::forward<Args>(args)...);
}

// The button shows just an icon, so its accessible name is what tells a screen reader what it
// does. The caller still has to pack it.
KevoltaButton& tool(const char* symbol, const char* name, std::function<void()> action) {
    auto& button = make<KevoltaButton>(KevoltaButton::Options{
        .style = KevoltaButton::Style::ghost,
        .size = KevoltaButton::Size::small,
        .systemImageName = symbol,
        .action = std::move(action),
    });
    setAccessibleName(button, name);
    return button;
}

Gtk::Button& textButton(const char* text, const char* cssClass, std::function<void()> action) {
    auto& button = make<Gtk::Button>(text);
    button.set_relief(Gtk::RELIEF_NONE);
    button.get_style_context()->add_class(cssClass);
    button.signal_clicked().connect(std::move(action));
    return button;
}

} // namespace

MemoItemView::MemoItemView(MemoViewServices& services, MemoPtr memo, MemoCardActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services), memo_(std::move(memo)),
      actions_(std::move(actions)) {
    get_style_context()->add_class("kv-memo-card-border");
    card_.get_style_context()->add_class("kv-memo-card");
    pack_start(card_, Gtk::PACK_EXPAND_WIDGET);
    // A new memo opens ready to edit.
    isEditing_ = !services_.memoManager.contains(*memo_);
    // Without this record, Discard on a new memo would restore the session's empty defaults
    // instead of the memo's first text.
    if (isEditing_)
        session_.begin(*memo_);
    // Pairs trigger a build in both modes: "Add a pair" changes nothing but the memo, and its new
    // row appears through this signal.
    connections_.push_back(memo_->keyValuePairs.changed().connect(
        sigc::hide(sigc::mem_fun(*this, &MemoItemView::scheduleBuild))));
    connections_.push_back(memo_->content.changed().connect([this](const std::string&) {
        // While editing, the text field shows the text itself.
        if (!isEditing_)
            scheduleBuild();
    }));
    build();
}

MemoItemView::~MemoItemView() {
    // The memo is shared and can outlive the card, and the lambda on its content holds a bare this
    // that sigc cannot track, so the handlers have to be removed here.
    for (auto& connection : connections_)
        connection.disconnect();
}

void MemoItemView::scheduleBuild() {
    // Changes often come from the card's own buttons: rebuild once their handlers are done.
    if (buildPending_)
        return;
    // Further requests before the idle call are folded into it. Discard, for example, sets the
    // pairs and then asks for a build itself, and one build serves both.
    buildPending_ = true;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &MemoItemView::build));
}

void MemoItemView::build() {
    // Cleared first, so that a change made during the build can schedule another one.
    buildPending_ = false;
    // get_children() returns a copy of the list, so the loop can delete the widgets while it walks
    // them.
    for (auto* child : card_.get_children())
        delete child;
    addText();
    addPairs();
    if (!isEditing_)
        addSourceLine();
    addTools();
    show_all();
}

void MemoItemView::addText() {
    if (isEditing_) {
        // The field works on the memo's content through this pointer; memo_ keeps the memo alive
        // as long as the card needs it.
        auto& field = make<ExpandingTextField>(ExpandingTextFieldConfig{
            .text = &memo_->content,
            .maxHeight = 0,
            .accessibleName = "Memo text",
        });
        card_.pack_start(field, Gtk::PACK_SHRINK);
        return;
    }
    // An empty text gets no label, which would otherwise still take up the box's spacing of 12.
    if (memo_->content.get().empty())
        return;
    auto& text = make<Gtk::Label>(memo_->content.get());
    text.set_xalign(0);
    text.set_line_wrap(true);
    text.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text.set_selectable(false);
    card_.pack_start(text, Gtk::PACK_SHRINK);
}

void MemoItemView::addPairs() {
    const auto& pairs = memo_->keyValuePairs.get();
    if (pairs.empty())
        return;
    auto& rows = make<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    for (const auto& pair : pairs)
        rows.pack_start(make<MemoKeyValuePairView>(pair, isEditing_ ? MemoKeyValuePairView::Editing::yes
                                                                    : MemoKeyValuePairView::Editing::no),
                        Gtk::PACK_SHRINK);
    card_.pack_start(rows, Gtk::PACK_SHRINK);
}

void MemoItemView::addSourceLine() {
    auto& line = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    if (const auto& url = memo_->url()) {
        // An address from which no host can be read is shown in full.
        auto& host = textButton(pageHost(*url).value_or(*url).c_str(), "kv-eye", [this] {
            MemoPageOpener(services_.browsing, services_.memoManager, services_.timers).openPage(*memo_);
        });
        // A button made from a text holds a label as its child. The style class goes on that
        // label, not on the button.
        if (auto* label = dynamic_cast<Gtk::Label*>(host.get_child()))
            label->get_style_context()->add_class("kv-memo-source");
        line.pack_start(host, Gtk::PACK_SHRINK);
    }
    // The age is worked out here and stays as it is until the next build.
    auto& time = make<Gtk::Label>(relativeTimeString(memo_->timestamp()));
    time.get_style_context()->add_class("kv-memo-time");
    line.pack_end(time, Gtk::PACK_SHRINK);
    card_.pack_start(line, Gtk::PACK_SHRINK);
}

void MemoItemView::addTools() {
    auto& row = make<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    row.set_margin_top(4);
    if (isEditing_) {
        auto& add = tool("plus.app", "Add a pair", [this] { MemoEditSession::addPair(*memo_); });
        add.set_margin_start(0);
        row.pack_start(add, Gtk::PACK_SHRINK);
        // pack_end() fills from the end of the row, so Discard sits outermost and Save just before
        // it.
        row.pack_end(textButton("Discard", "kv-memo-discard", [this] { discard(); }), Gtk::PACK_SHRINK);
        row.pack_end(textButton("Save", "kv-memo-save", [this] { save(); }), Gtk::PACK_SHRINK);
    } else {
        row.pack_start(tool("square.and.pencil", "Open and fill",
                            [this] {
                                MemoPageOpener(services_.browsing, services_.memoManager, services_.timers)
                                    .openAndFill(*memo_);
                            }),
                       Gtk::PACK_SHRINK);
        row.pack_end(tool("xmark", "Delete",
                          [this] {
                              if (actions_.onDelete)
                                  actions_.onDelete();
                          }),
                     Gtk::PACK_SHRINK);
        row.pack_end(tool("pencil", "Edit", [this] { edit(); }), Gtk::PACK_SHRINK);
    }
    card_.pack_start(row, Gtk::PACK_SHRINK);
}

void MemoItemView::edit() {
    // Recorded before the editing widgets exist, so the session holds the text from before any
    // typing.
    session_.begin(*memo_);
    isEditing_ = true;
    scheduleBuild();
    if (actions_.onEdit)
        actions_.onEdit();
}

void MemoItemView::save() {
    // Takes the focus off the text field before the scheduled build deletes it.
    endTextEditing();
    isEditing_ = false;
    scheduleBuild();
    if (actions_.onSave)
        actions_.onSave();
}

void MemoItemView::discard() {
    // isEditing_ is still true here, so the content handler ignores the restored text; the
    // scheduleBuild() below brings it on screen.
    session_.discard(*memo_);
    endTextEditing();
    isEditing_ = false;
    scheduleBuild();
    if (actions_.onDiscard)
        actions_.onDiscard();
}

void MemoItemView::endTextEditing() {
    // For a card outside a window the cast gives null, and nothing needs to be done.
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
        window->unset_focus();
}

} // namespace kv::app
