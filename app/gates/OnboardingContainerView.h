#pragma once
// The frame of the onboarding: the page that the shared onboardingPage names, in a row that fills
// the container (each page centres its own column), and behind it, only in the dark appearance, the
// "Theme-Cold-Dark" picture turned by 45 degrees so that it covers the row's area (its size plus 20 each way)
// and, above that, the "Onboarding Stars Background" stretched over the same area. In the light appearance
// the pages sit on the plain window background. Every window has its own container over the one
// GlobalVariables, so all show the same page and leave together. Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/frame/FrameRules.h"
#include "app/frame/ThemeBackdrop.h"
#include "app/gates/OnboardingFlow.h"
#include "app/services/GlobalVariables.h"
#include "app/ui/Appearance.h"
#include "platform/secrets/SessionSecretStore.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>

namespace kv::app {

struct OnboardingServices {
    GlobalVariables& globalVariables;
    AuthenticationManager& authenticationManager;
    AppearanceSource& appearance;
    std::function<void()> allowAccessibility; // the permission page's "Allow"
    // The program's secret store, asked whether a keyring keeps the sign-in; none: not asked.
    platform::SessionSecretStore* sessionSecrets = nullptr;
};

class OnboardingContainerView : public Gtk::Overlay {
public:
    static constexpr int selfSizeMargin = 20;

    explicit OnboardingContainerView(OnboardingServices services);
    ~OnboardingContainerView() override;

    // Empty before the first page.
    std::optional<OnboardingPageView> shownPage() const { return shown_; }
    Gtk::Widget* page() { return page_.get(); }
    // The row's size plus the margin, as last allocated.
    FrameSize selfSize() const { return selfSize_; }

private:
    void showPage();
    bool drawBackground(const Cairo::RefPtr<Cairo::Context>& cr);

    OnboardingServices services_;
    Gtk::DrawingArea background_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::unique_ptr<Gtk::Widget> page_;
    std::optional<OnboardingPageView> shown_;
    FrameSize selfSize_;
    ThemeBackdrop theme_;
    Glib::RefPtr<Gdk::Pixbuf> stars_;
    sigc::connection pageChanged_;
    sigc::connection appearanceChanged_;
};

} // namespace kv::app
