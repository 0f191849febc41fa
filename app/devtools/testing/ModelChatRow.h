#pragma once
// The model chat row: the model picker, the query field and the feature menu ("Vision", "Stream").
// The return key empties the editor and sends the query to the chosen model through the language
// service, with the tab's screenshot when vision is on; a streamed reply is appended to the editor
// line by line, a whole reply replaces it once (ModelChatReply.h). Choosing a model sets the
// features its support table fixes; a feature the model fixes cannot be toggled.

#include "app/devtools/testing/TestingRow.h"

#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/image.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <array>

namespace kv::app {

class ModelChatRow : public TestingRow {
public:
    ModelChatRow(TestingViewState& state, TestingServices& services);

private:
    struct FeatureItem {
        Gtk::Button* button = nullptr;
        Gtk::Image* checkmark = nullptr;
    };
    void buildFeatureMenu();
    void refreshFeatureMenu();
    void runModelChatTest();

    Gtk::MenuButton featureButton_;
    Gtk::Popover featureMenu_;
    std::array<FeatureItem, 2> featureItems_;
};

} // namespace kv::app
