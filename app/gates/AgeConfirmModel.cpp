/*
 * Holds the ticks, the selected address and the problem text, and emits changed_ so that a view
 * can read them again. Setting a tick or an address that is already there returns without a
 * signal, so a listener may write a value back without starting a loop. A change of the user
 * clears everything through reset.
 */
#include "app/gates/AgeConfirmModel.h"

namespace kv::app {

AgeConfirmModel::AgeConfirmModel(std::optional<WebSitePages> pages,
                                 platform::Published<std::optional<KevoltaUser>>& user)
    : pages_(std::move(pages)) {
    // The slot holds this while user belongs to someone else, so the destructor has to disconnect
    // it.
    userChanged_ = user.changed().connect([this](const std::optional<KevoltaUser>&) { reset(); });
}

AgeConfirmModel::~AgeConfirmModel() {
    userChanged_.disconnect();
}

bool AgeConfirmModel::ticked(AgeConfirmBox box) const {
    switch (box) {
    case AgeConfirmBox::over18:
        return over18_;
    case AgeConfirmBox::termsOfUse:
        return terms_;
    case AgeConfirmBox::privacyPolicy:
        return privacy_;
    }
    return false;
}

void AgeConfirmModel::setTicked(AgeConfirmBox box, bool ticked) {
    bool& field = box == AgeConfirmBox::over18       ? over18_
                  : box == AgeConfirmBox::termsOfUse ? terms_
                                                     : privacy_;
    if (field == ticked)
        return;
    field = ticked;
    changed_.emit();
}

void AgeConfirmModel::show(SitePage page) {
    if (!pages_) {
        const std::string name = page == SitePage::termsOfUse ? "Terms of Use" : "Privacy Policy";
        problem_ = "The " + name +
                   " cannot be shown here: your back end has no page to show. Ask whoever "
                   "runs your back end for the " +
                   name + ".";
        changed_.emit();
        return;
    }
    std::string url = page == SitePage::termsOfUse ? pages_->termsURL() : pages_->privacyURL();
    // An empty selectedURL_ equals no string, so the first link always gets through.
    if (selectedURL_ == url)
        return;
    selectedURL_ = std::move(url);
    changed_.emit();
}

void AgeConfirmModel::reset() {
    over18_ = terms_ = privacy_ = false;
    selectedURL_.reset();
    problem_.reset();
    changed_.emit();
}

} // namespace kv::app
