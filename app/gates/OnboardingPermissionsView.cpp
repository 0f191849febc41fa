#include "app/gates/OnboardingPermissionsView.h"

#include "app/gates/OnboardingFlow.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {

OnboardingPermissionsView::OnboardingPermissionsView(GlobalVariables& globalVariables,
                                                     std::function<void()> allow)
    : OnboardingPage("Kevolta requires a quick setup", "One step, and you\u2019re good to go!"),
      globalVariables_(globalVariables), allowAction_(std::move(allow)),
      icon_(FittedImage::Options{.image = NamedImage::accessabilityIcon, .height = 35}),
      permission_("Accessibility Permission"),
      detail_(
          "Just a few clicks, and you\u2019re all set! Rest assured, we don\u2019t store any of your data."),
      without_("Without it the agent cannot read or use pages and windows. To turn it on later, use "
               "your desktop\u2019s accessibility settings; the package at-spi2-core provides it."),
      next_(NamedImage::next, 45, "Next"), continueWithout_("Continue without accessibility") {
    set_name("Onboarding permissions");
    subtitle().set_margin_bottom(40);
    icon_.set_valign(Gtk::ALIGN_START);
    for (auto* label : {&permission_, &detail_}) {
        label->set_xalign(0);
        label->set_line_wrap(true);
        label->set_max_width_chars(40);
    }
    permission_.get_style_context()->add_class("kv-permission-title");
    detail_.get_style_context()->add_class("kv-permission-detail");
    texts_.set_valign(Gtk::ALIGN_CENTER);
    texts_.pack_start(permission_, Gtk::PACK_SHRINK);
    texts_.pack_start(detail_, Gtk::PACK_SHRINK);
    allow_.set_relief(Gtk::RELIEF_NONE);
    allow_.get_style_context()->add_class("kv-allow-button");
    allow_.set_size_request(90, 35);
    allow_.set_valign(Gtk::ALIGN_START);
    row_.set_valign(Gtk::ALIGN_START);
    row_.pack_start(icon_, Gtk::PACK_SHRINK);
    row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
    row_.pack_end(allow_, Gtk::PACK_SHRINK);
    content().pack_start(row_, Gtk::PACK_SHRINK);
    without_.set_xalign(0);
    without_.set_line_wrap(true);
    without_.set_max_width_chars(40);
    without_.set_margin_top(20);
    without_.get_style_context()->add_class("kv-permission-detail");
    content().pack_start(without_, Gtk::PACK_SHRINK);
    buttonRow().pack_start(next_, Gtk::PACK_SHRINK);
    continueWithout_.get_style_context()->add_class("kv-site-link");
    continueWithout_.set_margin_start(20);
    buttonRow().pack_start(continueWithout_, Gtk::PACK_SHRINK);
    // Shown by follow() alone.
    without_.set_no_show_all(true);
    continueWithout_.set_no_show_all(true);

    allow_.signal_clicked().connect([this] {
        if (allowAction_)
            allowAction_();
    });
    next_.signal_clicked().connect([this] { finishOnboarding(globalVariables_); });
    continueWithout_.signal_clicked().connect([this] { finishOnboarding(globalVariables_); });
    accessChanged_ = globalVariables_.hasAccessibilityAccess.changed().connect(
        [this](const bool& hasAccess) { follow(hasAccess); });
    follow(globalVariables_.hasAccessibilityAccess.get());
    show_all();
}

OnboardingPermissionsView::~OnboardingPermissionsView() {
    accessChanged_.disconnect();
}

void OnboardingPermissionsView::follow(bool hasAccess) {
    const std::string label(allowLabel(hasAccess));
    if (allow_.get_label() != label)
        allow_.set_label(label);
    next_.set_sensitive(hasAccess);
    without_.set_visible(!hasAccess);
    continueWithout_.set_visible(!hasAccess);
}

} // namespace kv::app
