/*
 * Drives the model as a view would, through setTicked and show, and publishes users to trigger its
 * reset. Most tests use a Fixture, which owns the published user and the model and counts the
 * change signals; the test without a configured site builds its own pair.
 */
#include "app/gates/AgeConfirmModel.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv::app {
namespace {

using Box = AgeConfirmBox;

const WebSitePages pages{"www.site.test"};

// The model reacts to the change of user and reads nothing from it, so two fields are enough.
KevoltaUser someUser() {
    KevoltaUser user;
    user.id = "user-1";
    user.email = "ada@example.org";
    return user;
}

// The order of the members matters: model connects to user in its constructor, so user must exist
// first. The counter is connected after that and sees only what a test does.
struct Fixture {
    platform::Published<std::optional<KevoltaUser>> user{std::nullopt};
    AgeConfirmModel model{pages, user};
    int changes = 0;
    Fixture() {
        model.changed().connect([this] { ++changes; });
    }
    // Sets all three boxes, so false also unticks one ticked earlier. A box that already has the
    // value emits nothing.
    void tick(bool over18, bool terms, bool privacy) {
        model.setTicked(Box::over18, over18);
        model.setTicked(Box::termsOfUse, terms);
        model.setTicked(Box::privacyPolicy, privacy);
    }
};

TEST(AgeConfirmModelTest, TheSignInButtonIsOfferedOnlyWithAllThreeBoxesTicked) {
    struct Case {
        bool over18, terms, privacy;
        bool offered;
    };
    // Each box is the only one missing in one row, so an offer that forgot to ask for any one of
    // them would fail here.
    const Case cases[] = {
        {false, false, false, false}, {false, true, true, false}, {true, false, true, false},
        {true, true, false, false},   {true, true, true, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.tick(c.over18, c.terms, c.privacy);
        EXPECT_EQ(f.model.signInOffered(), c.offered) << c.over18 << c.terms << c.privacy;
        EXPECT_EQ(f.model.ticked(Box::over18), c.over18);
        EXPECT_EQ(f.model.ticked(Box::termsOfUse), c.terms);
        EXPECT_EQ(f.model.ticked(Box::privacyPolicy), c.privacy);
    }
}

TEST(AgeConfirmModelTest, UntickingAnyBoxTakesTheOfferBack) {
    // Every round starts from a fresh fixture with the offer standing, so each box is tested
    // alone.
    for (Box box : {Box::over18, Box::termsOfUse, Box::privacyPolicy}) {
        Fixture f;
        f.tick(true, true, true);
        f.model.setTicked(box, false);
        EXPECT_FALSE(f.model.signInOffered());
    }
}

TEST(AgeConfirmModelTest, LinksShowOnePageAtATimeOverHttps) {
    Fixture f;
    EXPECT_FALSE(f.model.selectedURL());
    f.model.show(SitePage::termsOfUse);
    EXPECT_EQ(f.model.selectedURL(), "https://www.site.test/browser/terms");
    f.model.show(SitePage::privacyPolicy);
    EXPECT_EQ(f.model.selectedURL(), "https://www.site.test/browser/privacy");
    // The two pages shown so far make this 2; the repeated link must leave it there.
    const int changes = f.changes;
    f.model.show(SitePage::privacyPolicy);
    EXPECT_EQ(f.changes, changes) << "the same page again changes nothing";
    // Ticking leaves the page where it is.
    f.tick(true, false, false);
    EXPECT_EQ(f.model.selectedURL(), "https://www.site.test/browser/privacy");
}

TEST(AgeConfirmModelTest, WithoutAConfiguredSiteALinkSaysWhyItShowsNoPage) {
    platform::Published<std::optional<KevoltaUser>> user{std::nullopt};
    AgeConfirmModel model{std::nullopt, user};
    model.show(SitePage::termsOfUse);
    EXPECT_FALSE(model.selectedURL());
    EXPECT_EQ(model.problem(),
              "The Terms of Use cannot be shown here: your back end has no page to show. Ask whoever "
              "runs your back end for the Terms of Use.");
    // The second link replaces the first one's text, so the problem names the page asked for last.
    model.show(SitePage::privacyPolicy);
    EXPECT_TRUE(model.problem()->starts_with("The Privacy Policy cannot be shown")) << *model.problem();
    // Going from no user to one runs the model's reset, which drops the problem along with the
    // ticks.
    user.set(someUser());
    EXPECT_FALSE(model.problem()) << "a new user starts over";
}

TEST(AgeConfirmModelTest, ASignInAndASignOutStartOverWithFreshBoxesAndNoPage) {
    Fixture f;
    f.tick(true, true, true);
    f.model.show(SitePage::termsOfUse);
    f.user.set(someUser());
    EXPECT_FALSE(f.model.signInOffered());
    // Only two boxes this time, so the offer is already off before the sign-out. The loop over the
    // single boxes below is what shows that the sign-out cleared them.
    f.tick(true, true, false);
    f.model.show(SitePage::privacyPolicy);
    f.user.set(std::nullopt);
    for (Box box : {Box::over18, Box::termsOfUse, Box::privacyPolicy})
        EXPECT_FALSE(f.model.ticked(box));
    EXPECT_FALSE(f.model.selectedURL());
    EXPECT_FALSE(f.model.signInOffered());
}

} // namespace
} // namespace kv::app
