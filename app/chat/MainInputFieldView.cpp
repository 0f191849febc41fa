/*
 * Builds the input row and shows or hides its parts by the model's layout. User input goes from
 * the text field and buttons into the model's methods; changes in the model, the tab and the
 * appearance come back through signals that lead to refresh, apart from a dictation problem, which
 * goes straight to its own display. refresh sets the whole row anew each time, so it doesn't
 * matter which change came first. The popover outlasts its state for a moment, since it fades out
 * before it is hidden.
 */
#include "app/chat/MainInputFieldView.h"

#include "app/ui/SymbolIcons.h"
#include "app/ui/TextImageRenderer.h"
#include "app/ui/TooltipOverlay.h"

#include <gtkmm/image.h>

namespace kv::app {

namespace {

// Gives Stop and Send their shared look. They hold only an icon, so the accessible name is what
// tells a screen reader which is which.
Gtk::Button& roundButton(Gtk::Button& button, const char* name) {
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_valign(Gtk::ALIGN_CENTER);
    button.get_style_context()->add_class("kv-round-action");
    button.get_accessible()->set_name(name);
    return button;
}

} // namespace

// field_ is given the address of model_.query, so the model has to be constructed before the field
// and stay in place while the field uses it. The two dictation buttons call the same toggle; the
// layout shows at most one of them, so each acts as start or stop.
MainInputFieldView::MainInputFieldView(ChatTabPtr tab, MainInputFieldServices services,
                                       AppearanceSource& appearance, bool testMode)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), tab_(tab), model_(tab, std::move(services)),
      appearance_(appearance), field_({.text = &model_.query,
                                       .placeholder = placeholderText(testMode),
                                       .textColorCss = std::string("@kv_chat_textfield_foreground"),
                                       .maxHeight = maxFieldHeight,
                                       .accessibleName = "query"}),
      replay_({.style = KevoltaButton::Style::ghost,
               .systemImageName = "arrow.triangle.2.circlepath",
               .tip = std::string("Replay the action"),
               .action = [this] { model_.replay(); }}),
      dictation_({.style = KevoltaButton::Style::ghost,
                  .systemImageName = "mic",
                  .tip = std::string("Start dictation"),
                  .action = [this] { model_.toggleDictation(); }}),
      dictationStop_({.style = KevoltaButton::Style::ghost,
                      .systemImageName = "checkmark",
                      .tip = std::string("Stop dictation"),
                      .action = [this] { model_.toggleDictation(); }}) {
    get_style_context()->add_class("kv-main-input-field");
    spacer_.set_size_request(-1, runningSpacerHeight);
    spacer_.set_hexpand(true);

    hint_.set_xalign(0);
    hint_.set_yalign(0);
    hint_.set_valign(Gtk::ALIGN_START);
    hint_.set_single_line_mode(true);
    hint_.set_ellipsize(Pango::ELLIPSIZE_END);
    hint_.get_style_context()->add_class("dim-label");
    hintBadge_.set_valign(Gtk::ALIGN_CENTER);
    hintRow_.pack_start(hint_, Gtk::PACK_SHRINK);
    hintRow_.pack_start(hintBadge_, Gtk::PACK_SHRINK);
    hintRow_.set_halign(Gtk::ALIGN_FILL);
    hintRow_.set_valign(Gtk::ALIGN_START);
    hintRow_.set_opacity(0.5);
    hintRow_.set_margin_top(3);
    // The field takes the area and the pointer; the hint lies over it in the same place and font
    // without taking input, so the typed characters line up with the start of the hint.
    textArea_.add(field_);
    textArea_.add_overlay(hintRow_);
    textArea_.set_overlay_pass_through(hintRow_, true);
    field_.set_margin_top(3);
    field_.set_margin_bottom(3);

    popover_.get_style_context()->add_class("kv-input-popover");
    popoverRevealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
    popoverRevealer_.set_halign(Gtk::ALIGN_CENTER);
    popoverRevealer_.set_valign(Gtk::ALIGN_CENTER);
    popoverRevealer_.add(popover_);
    textArea_.add_overlay(popoverRevealer_);
    textArea_.set_overlay_pass_through(popoverRevealer_, true);
    textArea_.set_hexpand(true);

    // Commit is reported as handled in every case; Tab only when there is a best match, even if
    // nothing was left to append.
    field_.setHandlers(
        {.onCommit =
             [this] {
                 model_.send();
                 return true;
             },
         .onTab = [this] { return model_.complete() == MainInputFieldModel::KeyResult::handled; }});

    replay_.set_margin_end(6);
    attachTooltip(replay_, replay_.tip());
    auto* stopIcon = Gtk::make_managed<Gtk::Image>();
    stopIcon->set_pixel_size(7);
    stopIcon->set_from_icon_name("media-playback-stop-symbolic", Gtk::ICON_SIZE_BUTTON);
    stop_.add(*stopIcon);
    roundButton(stop_, "Stop");
    // Connected ahead of the default draw handler (the false), so the circle is painted first;
    // onDrawCircle returns false to let the icon be drawn on top of it.
    stop_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) { return onDrawCircle(cr, stop_, false); }, false);
    stop_.signal_clicked().connect([this] { model_.stop(); });
    auto* sendIcon = Gtk::make_managed<Gtk::Image>();
    sendIcon->set_from_icon_name("go-up-symbolic", Gtk::ICON_SIZE_BUTTON);
    send_.add(*sendIcon);
    roundButton(send_, "Send");
    send_.set_tooltip_text("Send");
    send_.set_margin_top(3);
    send_.set_margin_bottom(3);
    send_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) { return onDrawCircle(cr, send_, true); }, false);
    send_.signal_clicked().connect([this] { model_.send(); });

    // Both expand, but refresh shows only one of them at a time, so the buttons keep their place
    // at the end of the row.
    pack_start(spacer_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(textArea_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(replay_, Gtk::PACK_SHRINK);
    pack_start(dictation_, Gtk::PACK_SHRINK);
    pack_start(dictationStop_, Gtk::PACK_SHRINK);
    pack_start(stop_, Gtk::PACK_SHRINK);
    pack_start(send_, Gtk::PACK_SHRINK);
    // show_all has to come before the no-show-all flags: a flagged widget is skipped along with
    // its children, so the icons and labels inside would stay hidden.
    show_all();
    popoverRevealer_.hide();
    // These show by the layout rules only, never by a parent's show_all.
    for (auto* widget :
         std::initializer_list<Gtk::Widget*>{&spacer_, &textArea_, &hintRow_, &replay_, &dictation_,
                                             &dictationStop_, &stop_, &send_, &popoverRevealer_})
        widget->set_no_show_all(true);

    // The generic parameter lets one lambda serve signals that carry different value types.
    auto refreshOnChange = [this](auto&) { refresh(); };
    connections_.push_back(model_.query.changed().connect(refreshOnChange));
    connections_.push_back(model_.isRecording.changed().connect(refreshOnChange));
    connections_.push_back(model_.dictationProblem.changed().connect(
        [this](const std::string& text) { dictationProblem_.show(text); }));
    connections_.push_back(tab_->observeAgentIsRunning([this](bool) { refresh(); }));
    connections_.push_back(tab_->inputPopoverText().changed().connect(refreshOnChange));
    // The badges are drawn in the colours of the light or dark appearance.
    connections_.push_back(appearance_.changed().connect([this] { refresh(); }));
    // Hides the revealer only once it is fully closed and also meant to be closed; without the
    // second test it could vanish just as a new text is being shown.
    popoverRevealer_.property_child_revealed().signal_changed().connect([this] {
        if (!popoverRevealer_.get_child_revealed() && !popoverRevealer_.get_reveal_child())
            popoverRevealer_.hide();
    });
    refresh();
}

// The tab and the appearance source can outlive the view, and the handlers capture this.
MainInputFieldView::~MainInputFieldView() {
    for (auto& connection : connections_)
        connection.disconnect();
}

bool MainInputFieldView::onDrawCircle(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& button,
                                      bool accent) {
    // The circle fits the shorter side with one pixel to spare: a button of 24 by 30 gives a
    // radius of 11.
    const double w = button.get_allocated_width(), h = button.get_allocated_height();
    const double radius = std::min(w, h) / 2 - 1;
    const bool dark = get_style_context()->has_class("kv-dark");
    if (accent)
        cr->set_source_rgb(0.0, 0.48, 1.0);
    else if (dark)
        cr->set_source_rgb(1, 1, 1);
    else
        cr->set_source_rgb(0, 0, 0);
    cr->arc(w / 2, h / 2, radius, 0, 2 * M_PI);
    cr->fill();
    return false;
}

void MainInputFieldView::refresh() {
    const auto layout = model_.layout();
    set_valign(Gtk::ALIGN_FILL);
    for (auto* child :
         std::initializer_list<Gtk::Widget*>{&replay_, &dictation_, &dictationStop_, &stop_, &send_})
        child->set_valign(layout.alignBottom ? Gtk::ALIGN_END : Gtk::ALIGN_CENTER);
    spacer_.set_visible(layout.spacer);
    textArea_.set_visible(!layout.spacer);
    replay_.set_visible(layout.replay);
    dictation_.set_visible(layout.dictation == DictationIcon::mic);
    dictationStop_.set_visible(layout.dictation == DictationIcon::checkmark);
    stop_.set_visible(layout.action == ActionButton::stop);
    send_.set_visible(layout.action == ActionButton::send);

    hintRow_.set_visible(layout.hint != HintBadge::none);
    if (layout.hint != HintBadge::none) {
        // The layout gives a hint only when there is a title, so the fallback doesn't come into
        // play. The space added after the text sets the badge apart from it.
        const auto title = model_.bestMatchTitle().value_or("");
        hint_.set_text(hintText(model_.query.get(), title) + " ");
        // The images are refreshed for the current appearance before one is taken, so the badge
        // follows a switch between light and dark.
        TextImageRenderer::refreshKeyHintImages(appearance_.current());
        const auto badge = layout.hint == HintBadge::replay ? TextImageRenderer::replayHintImage()
                                                            : TextImageRenderer::autocompleteHintImage();
        hintBadge_.set(Cairo::RefPtr<Cairo::Surface>(badge));
        hintBadge_.get_accessible()->set_name(hintBadgeLabel(layout.hint));
    }
    const auto& popover = tab_->inputPopoverText().get();
    // When the text goes away the old words are left in place, so the popover fades out with them
    // and not as an empty box.
    if (popover)
        popover_.set_text(*popover);
    // Hidden while nothing is shown: even empty, the revealer's windows would take the clicks
    // meant for the field under them (a one-pixel strip across its middle).
    if (popover)
        popoverRevealer_.show();
    // Without a text this only starts the fade; the child_revealed handler hides the revealer when
    // it is over.
    popoverRevealer_.set_reveal_child(popover.has_value());
}

} // namespace kv::app
