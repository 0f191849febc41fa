#pragma once
// One labelled value of a memo card: the key field, the value field and the eye. Both fields follow
// the pair and write every edit into it, and take clicks and typing only while the card is editing.
// A masked value sits in a password entry (its text is not exposed to assistive technologies); the
// eye flips the mask at any time, also while the card is not editing.
// Main thread only.

#include "app/services/memo/KeyValuePair.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>

#include <vector>

namespace kv::app {

class MemoKeyValuePairView : public Gtk::Box {
public:
    enum class Editing { no, yes };

    MemoKeyValuePairView(KeyValuePairPtr pair, Editing editing);
    ~MemoKeyValuePairView() override;

private:
    void showKey();
    void showValue();
    void showMask();

    KeyValuePairPtr pair_;
    Gtk::Entry key_;
    Gtk::Entry value_;
    Gtk::Button eye_;
    Gtk::Image eyeImage_;
    bool updating_ = false;
    std::vector<sigc::connection> connections_;
};

} // namespace kv::app
