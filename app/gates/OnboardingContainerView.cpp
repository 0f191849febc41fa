#include "app/gates/OnboardingContainerView.h"

#include "app/gates/OnboardingIntroView.h"
#include "app/gates/OnboardingPermissionsView.h"
#include "app/gates/OnboardingSignInView.h"

#include <gdkmm/general.h>

#include <cmath>

namespace kv::app {

OnboardingContainerView::OnboardingContainerView(OnboardingServices services)
    : services_(std::move(services)) {
    set_name("Onboarding");
    background_.signal_draw().connect(sigc::mem_fun(*this, &OnboardingContainerView::drawBackground), false);
    add(background_);
    // The pages fill the window's height, their content centred by their own columns.
    row_.set_valign(Gtk::ALIGN_FILL);
    row_.set_halign(Gtk::ALIGN_FILL);
    add_overlay(row_);
    row_.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
        const FrameSize next{double(allocation.get_width() + selfSizeMargin),
                             double(allocation.get_height() + selfSizeMargin)};
        if (next.width != selfSize_.width || next.height != selfSize_.height) {
            selfSize_ = next;
            background_.queue_draw();
        }
    });
    pageChanged_ = services_.globalVariables.onboardingPage.changed().connect(
        [this](const GlobalVariables::OnboardingPage&) { showPage(); });
    appearanceChanged_ = services_.appearance.changed().connect([this] { background_.queue_draw(); });
    showPage();
    show_all();
}

OnboardingContainerView::~OnboardingContainerView() {
    pageChanged_.disconnect();
    appearanceChanged_.disconnect();
}

void OnboardingContainerView::showPage() {
    const OnboardingPageView next = onboardingPageView(services_.globalVariables.onboardingPage.get());
    if (next == shown_ && page_)
        return;
    if (page_)
        row_.remove(*page_);
    page_.reset();
    shown_ = next;
    switch (next) {
    case OnboardingPageView::intro:
        page_ = std::make_unique<OnboardingIntroView>(services_.globalVariables);
        break;
    case OnboardingPageView::signin:
        page_ = std::make_unique<OnboardingSignInView>(
            services_.globalVariables, services_.authenticationManager, services_.sessionSecrets);
        break;
    case OnboardingPageView::permissions:
        page_ = std::make_unique<OnboardingPermissionsView>(services_.globalVariables,
                                                            services_.allowAccessibility);
        break;
    }
    row_.pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
    page_->show();
    background_.queue_draw();
}

bool OnboardingContainerView::drawBackground(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (services_.appearance.current() != Appearance::dark)
        return false;
    const int width = int(std::lround(selfSize_.width));
    const int height = int(std::lround(selfSize_.height));
    if (width <= 0 || height <= 0)
        return false;
    // Both pictures are centred on the container.
    cr->translate((background_.get_allocated_width() - width) / 2.0,
                  (background_.get_allocated_height() - height) / 2.0);
    theme_.paint(cr, width, height, resourcePath(NamedImage::themeColdDark));
    if (!stars_ || stars_->get_width() != width || stars_->get_height() != height) {
        try {
            stars_ = Gdk::Pixbuf::create_from_resource(resourcePath(NamedImage::onboardingStarsBackground),
                                                       width, height, false);
        } catch (const Glib::Error&) {
            stars_.reset();
        }
    }
    if (stars_) {
        Gdk::Cairo::set_source_pixbuf(cr, stars_, 0, 0);
        cr->paint();
    }
    return false;
}

} // namespace kv::app
