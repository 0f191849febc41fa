#pragma once
// The multi-line text field for tasks and queries: a text view in a scrolled window that grows with
// its text up to maxHeight (0: no limit) and then scrolls, a placeholder at half opacity while the
// text is empty, its keys routed to the owner first (KeyRouting.h), an undo history of its own
// (Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y) and focus reported both ways through an optional flag.

#include "app/ui/KeyRouting.h"
#include "app/ui/TextUndoHistory.h"
#include "platform/core/Published.h"

#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <optional>
#include <string>

namespace kv::app {

struct ExpandingTextFieldConfig {
    enum class Editable { yes, no };
    platform::Published<std::string>* text = nullptr; // required; the field writes every change into it
    std::string placeholder;
    std::string fontCss;                     // a CSS font ("13px sans"); empty: the 13-pixel system font
    std::optional<std::string> textColorCss; // a CSS colour; none: the theme's text colour
    platform::Published<bool>* isFocused = nullptr; // none: focus is neither reported nor requested
    Editable editable = Editable::yes;
    int maxHeight = 0;
    FieldKeyHandlers handlers;
    std::string accessibleName; // empty: the placeholder
};

class ExpandingTextField : public Gtk::Overlay {
public:
    explicit ExpandingTextField(ExpandingTextFieldConfig config);
    ~ExpandingTextField() override;

    // The owner's latest handlers; the text view calls these from now on.
    void setHandlers(FieldKeyHandlers handlers) { config_.handlers = std::move(handlers); }

    Gtk::TextView& textView() { return view_; }
    Gtk::ScrolledWindow& scroller() { return scroller_; }
    double placeholderOpacity() const { return placeholder_.get_opacity(); }

private:
    bool onKeyPress(GdkEventKey* event);
    bool applyUndo(std::optional<TextEdit> edit);
    void onBufferChanged();
    void onOwnerText(const std::string& text);
    void onOwnerFocus(bool focused);
    void reportFocus(bool focused);
    void scheduleScrollPolicy();
    void updateScrollPolicy();
    void updatePlaceholder();

    ExpandingTextFieldConfig config_;
    Gtk::ScrolledWindow scroller_;
    Gtk::TextView view_;
    Gtk::Label placeholder_;
    TextUndoHistory history_;
    bool applyingUndo_ = false;
    bool settingText_ = false;
    bool previousIsFocused_ = false;
    bool askedFocusOnMap_ = false;
    bool policyPending_ = false;
};

} // namespace kv::app
