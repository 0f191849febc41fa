#include "app/gates/OnboardingPage.h"

#include "app/gates/GatesStyle.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {
namespace {

constexpr int columnPadding = 60;
constexpr int rightSideReferenceHeight = 480;

void leftAligned(Gtk::Label& label, const char* styleClass) {
    label.set_xalign(0);
    label.set_line_wrap(true);
    label.set_max_width_chars(40);
    label.set_hexpand(true);
    label.get_style_context()->add_class(styleClass);
}

} // namespace

OnboardingPage::OnboardingPage(const std::string& title, const std::string& subtitle)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), title_(title), subtitle_(subtitle),
      rightSide_(FittedImage::Options{.image = NamedImage::onboardingRightSide,
                                      .referenceHeight = rightSideReferenceHeight}) {
    installGatesStyle();
    set_valign(Gtk::ALIGN_FILL);
    column_.set_margin_top(columnPadding);
    column_.set_margin_bottom(columnPadding);
    column_.set_margin_start(columnPadding);
    column_.set_margin_end(columnPadding);
    column_.set_valign(Gtk::ALIGN_FILL);
    leftAligned(title_, "kv-onboarding-title");
    title_.set_margin_bottom(14);
    leftAligned(subtitle_, "kv-onboarding-subtitle");
    column_.pack_start(header_, Gtk::PACK_SHRINK);
    column_.pack_start(title_, Gtk::PACK_SHRINK);
    column_.pack_start(subtitle_, Gtk::PACK_SHRINK);
    column_.pack_start(content_, Gtk::PACK_SHRINK);
    auto* space = Gtk::make_managed<Gtk::Box>();
    column_.pack_start(*space, Gtk::PACK_EXPAND_WIDGET);
    buttonRow_.set_valign(Gtk::ALIGN_CENTER);
    column_.pack_start(buttonRow_, Gtk::PACK_SHRINK);
    pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(rightSide_, Gtk::PACK_SHRINK);
}

} // namespace kv::app
