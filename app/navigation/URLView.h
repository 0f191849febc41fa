#pragma once
// The window's address bar: a lock while the text begins with "https", then a plain one-line field
// ("Search or enter URL") on a rounded background that follows the appearance. Return submits, the
// text follows the selected tab and the keyboard focus follows the window's request
// (URLViewModel.h). The model starts when the bar is first mapped. Main thread only.

#include "app/navigation/URLViewModel.h"
#include "app/ui/Appearance.h"
#include "app/ui/ProblemNotice.h"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>

namespace kv::app {

class URLView : public Gtk::Box {
public:
    static constexpr const char* placeholder = "Search or enter URL";

    URLView(std::shared_ptr<Browser> browser, WindowVariables& windowVariables, AppearanceSource& appearance,
            SearchEngineSource searchEngine);
    ~URLView() override;

    URLViewModel& model() { return model_; }
    Gtk::Entry& field() { return field_; }
    bool lockShown() const { return lock_->get_visible(); }
    const ProblemNotice& problem() const { return problem_; }

private:
    void showText(const std::string& text);
    void applyFocus(bool focused);
    void applyAppearance();

    URLViewModel model_;
    AppearanceSource& appearance_;
    Gtk::Image* lock_;
    Gtk::Entry field_;
    ProblemNotice problem_{field_};
    bool started_ = false;
    bool writingField_ = false;
    sigc::connection text_;
    sigc::connection focus_;
    sigc::connection appearanceChanged_;
    sigc::connection problems_;
};

} // namespace kv::app
