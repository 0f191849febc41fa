#include "app/gates/OnboardingIntroView.h"

#include "app/gates/OnboardingFlow.h"

namespace kv::app {

OnboardingIntroView::OnboardingIntroView(GlobalVariables& globalVariables)
    : OnboardingPage("Kevolta for Linux",
                     "Let your computer browse the internet for you. Surf the web like a pro."),
      globalVariables_(globalVariables), logo_(FittedImage::Options{.image = NamedImage::logo, .height = 60}),
      getStarted_(NamedImage::getStarted, 45, "Get Started") {
    set_name("Onboarding introduction");
    logo_.set_halign(Gtk::ALIGN_START);
    logo_.set_margin_bottom(48);
    header().pack_start(logo_, Gtk::PACK_SHRINK);
    buttonRow().pack_start(getStarted_, Gtk::PACK_SHRINK);
    getStarted_.signal_clicked().connect([this] { openAccountStep(globalVariables_); });
    show_all();
}

} // namespace kv::app
