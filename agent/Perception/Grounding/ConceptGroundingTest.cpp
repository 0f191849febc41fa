/*
 * Runs concept searches, their retries, text recognition and the focused-window and description
 * helpers against a fixture with a fake accessibility tree, clock, screens and recogniser. A test
 * first bends the fixture, by failing a read, swapping the recogniser or moving the pointer, then
 * searches, then compares element ids or looks at what the fakes and the log recorded. A replaced
 * recogniser has to be in place, and a log capture alive, before the search starts. The searches
 * have two ways to find nothing, nullopt and an empty list, and the tests keep them apart.
 */
#include "agent/Perception/Grounding/ConceptGrounding.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/FocusedWindow.h"
#include "agent/Perception/Grounding/Perception.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"
#include "agent/element/SearchMemoBackend.h"
#include "llm/Log.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

namespace kv::agent {
namespace {

using platform::RecognizedText;
using Ids = std::vector<std::string>;

// Turns the found elements into fixture ids, so that a case can state its result as plain strings.
// nullopt is passed on rather than turned into an empty list, because the retry treats the two
// differently.
std::optional<Ids> ground(GroundingFixture& f, const std::string& conceptText,
                          SpatialRelationMap relations = {}, std::optional<UIElement> anchor = std::nullopt,
                          const ConceptSearchOptions& options = {}) {
    auto found = getElementsForConcept(*f.environment, conceptText, relations, anchor, options);
    if (!found)
        return std::nullopt;
    return f.idsOf(*found);
}

// The box is in fractions of the image, with y counted from the bottom. The default box has its
// top at 1 - 0.5 - 0.1 = 0.4 of the height, which is y 320 on a screen 800 high.
RecognizedText line(std::string text, double confidence, Rect normalizedBox = Rect(0.25, 0.5, 0.25, 0.1)) {
    RecognizedText t;
    t.text = std::move(text);
    t.confidence = confidence;
    t.boundingBox = normalizedBox;
    return t;
}

// The tolerance absorbs rounding in the conversion from fractions to points. A missing rectangle
// ends only this helper, before it is dereferenced; the calling test goes on.
void expectNear(const std::optional<Rect>& actual, const Rect& expected, const char* what) {
    ASSERT_TRUE(actual.has_value()) << what;
    EXPECT_NEAR(actual->minX(), expected.minX(), 1e-6) << what;
    EXPECT_NEAR(actual->minY(), expected.minY(), 1e-6) << what;
    EXPECT_NEAR(actual->width(), expected.width(), 1e-6) << what;
    EXPECT_NEAR(actual->height(), expected.height(), 1e-6) << what;
}

// Reads "Export" in images of one size only (the icons), nothing elsewhere, and records sizes.
class IconReader final : public platform::TextRecognizer {
public:
    explicit IconReader(std::pair<int, int> iconSize, double confidence = 0.95)
        : icon(iconSize), confidence(confidence) {}
    platform::RecognitionResult recognize(const platform::Image& image, platform::RecognitionLevel level,
                                          const platform::CancellationToken&) override {
        // Guards the recorded sizes and level should recognitions overlap. The tests read them
        // without the lock, after the search has returned.
        std::lock_guard lock(mutex);
        sizes.emplace_back(image.width(), image.height());
        lastLevel = level;
        // Sizes are compared in pixels, so the same icon needs another size here when the capture
        // scale changes.
        if (std::make_pair(image.width(), image.height()) == icon)
            return std::vector<RecognizedText>{line("Export", confidence)};
        return std::vector<RecognizedText>{};
    }
    std::pair<int, int> icon;
    double confidence;
    std::mutex mutex;
    std::vector<std::pair<int, int>> sizes;
    std::optional<platform::RecognitionLevel> lastLevel;
};

// The cast holds only while the fixture's own recogniser is installed. A test that puts an
// IconReader or a HangingRecognizer in its place must keep its own pointer instead.
platform::FakeTextRecognizer& recognizer(GroundingFixture& f) {
    return static_cast<platform::FakeTextRecognizer&>(*f.environment->textRecognizer);
}

TEST(ConceptGroundingTest, SearchTable) {
    struct Case {
        const char* name;
        // Each case gets the fixture itself, not just a search text, so that it can look up an
        // anchor or change the workspace before it searches.
        std::function<std::optional<Ids>(GroundingFixture&)> run;
        std::optional<Ids> expected;
    };
    const std::vector<Case> cases = {
        {"a titled button", [](auto& f) { return ground(f, "Save"); }, Ids{"save"}},
        {"all concept words inside a longer description", [](auto& f) { return ground(f, "close results"); },
         Ids{"close"}},
        {"half the words do not match", [](auto& f) { return ground(f, "Save everything"); }, std::nullopt},
        {"absent concept", [](auto& f) { return ground(f, "Nonexistent thing"); }, std::nullopt},
        {"candidates filtered away give an empty list",
         [](auto& f) {
             // The word matches the Close button, but that does not lie below Cancel. The relation
             // drops it after the match, which gives an empty list instead of nullopt.
             return ground(f, "Close", {{SpatialRelationType::positional, SpatialRelation::below}},
                           f.at("cancel"));
         },
         Ids{}},
        {"relation towards an anchor",
         [](auto& f) {
             return ground(f, "Duplicate Label", {{SpatialRelationType::positional, SpatialRelation::below}},
                           f.at("close"));
         },
         Ids{"duptop"}},
        {"zero-width subtree is skipped", [](auto& f) { return ground(f, "Hidden child"); }, std::nullopt},
        {"zero-width subtree with includeInvisible",
         [](auto& f) { return ground(f, "Hidden child", {}, std::nullopt, {.includeInvisible = true}); },
         Ids{"hiddenchild"}},
        {"duplicate label without prior: the first in walk order",
         [](auto& f) { return ground(f, "Duplicate Label"); }, Ids{"duptop"}},
        {"duplicate label, prior top",
         [](auto& f) {
             return ground(f, "Duplicate Label", {}, std::nullopt, {.prior = ConceptLocationPrior::top});
         },
         Ids{"duptop"}},
        {"duplicate label, prior bottom",
         [](auto& f) {
             return ground(f, "Duplicate Label", {}, std::nullopt, {.prior = ConceptLocationPrior::bottom});
         },
         Ids{"dupbottom"}},
        {"findFirst keeps the first passing element",
         [](auto& f) {
             // The same prior without findFirst gives dupbottom, so this shows that findFirst wins
             // over the prior.
             return ground(f, "Duplicate Label", {}, std::nullopt,
                           {.prior = ConceptLocationPrior::bottom, .findFirst = true});
         },
         Ids{"duptop"}},
        {"no front application",
         [](auto& f) {
             f.staticWorkspace->front.reset();
             return ground(f, "Save");
         },
         std::nullopt},
        {"a secure field is found by its label, never its value",
         [](auto& f) { return ground(f, "hunter2"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new fixture for every case, since one of them clears the front application and would
        // spoil those after it.
        GroundingFixture f;
        EXPECT_EQ(c.run(f), c.expected) << c.name;
    }
}

// What lies in a subtree without a size (a folded panel) is left out however deep it lies, the
// element without a size itself too, unless the search includes the invisible. Frames are read for
// the matches and what holds them, so no bulk read of the search asks for every frame.
TEST(ConceptGroundingTest, ZeroSizeSubtreesAreLeftOutAtAnyDepth) {
    struct Case {
        const char* name;
        const char* conceptText;
        bool includeInvisible;
        std::optional<Ids> expected;
    };
    // The first two rows differ only in the flag, which shows that the element is there to be
    // found and that its folded ancestor is what hides it.
    const Case cases[] = {
        {"two levels inside a zero-height panel", "Deep", false, std::nullopt},
        {"the same, invisible included", "Deep", true, Ids{"deep"}},
        {"the zero-height panel itself", "Folded panel", false, std::nullopt},
        {"a zero-width button itself", "Flat", false, std::nullopt},
        {"the namesake outside the panel, not the one inside", "Twin", false, Ids{"twinshown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GroundingFixture f("folded-tree.json");
        EXPECT_EQ(ground(f, c.conceptText, {}, std::nullopt, {.includeInvisible = c.includeInvisible}),
                  c.expected);
        // Checks every bulk read the search made, whether or not it found something: a request for
        // AXFrame in one of them would fetch the frame of each node it covers.
        for (const auto& spec : f.fake->bulkReads())
            EXPECT_EQ(std::count(spec.attributes.begin(), spec.attributes.end(), "AXFrame"), 0);
    }
}

// A window without a page is walked once: the read of its roles holds its tree, and its nodes'
// descriptions are read for those nodes, not by a second walk of the whole window.
TEST(ConceptGroundingTest, AWindowWithoutAPageIsWalkedOnce) {
    GroundingFixture f;
    // One search matches a title and the other a description, so both kinds of text are covered by
    // the walk count below.
    EXPECT_EQ(ground(f, "Save"), Ids{"save"});
    EXPECT_EQ(ground(f, "close results"), Ids{"close"});
    std::size_t walks = 0;
    for (const auto& spec : f.fake->bulkReads()) {
        // Names may still be read node by node; only asking for them in bulk is ruled out.
        EXPECT_EQ(std::count(spec.attributes.begin(), spec.attributes.end(), "AXTitle"), 0)
            << "a bulk read of every name in the window";
        walks += spec.maxDepth > 2 ? 1 : 0; // the open menu's search reads two levels
    }
    // Two searches ran, so two deep reads are expected. A third would mean that a search walked
    // the window again.
    EXPECT_EQ(walks, 2u) << "one walk of the window per search";
}

TEST(ConceptGroundingTest, CandidateLineShowsTheScore) {
    GroundingFixture f;
    llm::ScopedLogCapture capture;
    ground(f, "Save");
    // The score is 1.0 although the description has four words and the query one: words of the
    // description that the query lacks cost nothing.
    EXPECT_TRUE(capture.contains(
        "Candidate description {button Save under toolbar} matches query {Save} with score: 1.0"));
}

// The found element has to carry a backup that remembers its parent, and estrangedParent must lead
// to the same node, docs.
TEST(ConceptGroundingTest, ElementWithoutParentGetsASnapshot) {
    GroundingFixture f;
    auto found = getElementsForConcept(*f.environment, "Orphan Option", {}, std::nullopt);
    ASSERT_TRUE(found && found->size() == 1);
    const UIElement& orphan = found->front();
    // Must be an ASSERT, as the next line dereferences the backup.
    ASSERT_TRUE(orphan.hasBackup());
    EXPECT_EQ(f.idOf(*orphan.backup()->parent), "docs");
    EXPECT_EQ(f.idOf(*orphan.estrangedParent()), "docs");
}

TEST(ConceptGroundingTest, TinyFrameIsReplacedByTheRecognisedLine) {
    GroundingFixture f;
    // On the 1280 x 800 screen the box (0.25, 0.5)-(0.5, 0.6) is x 320, y 320, 320 x 80.
    recognizer(f).setLines({line("Something else", 0.99), line("Tiny Target", 0.99)});
    auto found = getElementsForConcept(*f.environment, "Tiny Target", {}, std::nullopt);
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ(f.idOf(found->front()), "tiny");
    expectNear(found->front().newFrame(), Rect(320, 320, 320, 80), "frame from the recognised line");
    // Replacing a tiny frame uses the fast level, while the search for textless buttons below
    // expects the accurate one.
    EXPECT_EQ(recognizer(f).lastLevel(), platform::RecognitionLevel::fast);
}

TEST(ConceptGroundingTest, TinyFrameKeepsItsOwnFrameWhenNothingIsRecognised) {
    GroundingFixture f;
    auto found = getElementsForConcept(*f.environment, "Tiny Target", {}, std::nullopt);
    ASSERT_TRUE(found && found->size() == 1);
    // The element is still found by its own text; only the replacement frame stays unset.
    EXPECT_EQ(found->front().newFrame(), std::nullopt);
}

TEST(ConceptGroundingTest, RecognisedTextFallbackOnTextlessButtons) {
    struct Case {
        const char* concept_;
        std::optional<Ids> expected;
    };
    // Every case reads the same word from the same icons. The last one shows that recognised text
    // still has to match the concept before its button counts.
    const Case cases[] = {
        {"Export", Ids{"toolicon"}}, // both icons read "Export"; the shorter description wins
        {"export under search results", Ids{"searchicon"}}, // the "under" rule picks the targets
        {"Import", std::nullopt},
    };
    for (const auto& c : cases) {
        GroundingFixture f;
        // Icons of 30 x 30 points are also 30 x 30 pixels here, as the capture scale is left
        // alone. The pointer is kept so that the level can be checked afterwards.
        auto reader = std::make_shared<IconReader>(std::make_pair(30, 30));
        f.environment->textRecognizer = reader;
        EXPECT_EQ(ground(f, c.concept_, {}, std::nullopt, {.withOCR = true}), c.expected) << c.concept_;
        EXPECT_EQ(reader->lastLevel, platform::RecognitionLevel::accurate) << c.concept_;
    }
}

// The counterpart of the test above, where the same icons match with the default confidence of
// 0.95. Only the confidence differs, so it alone decides the result.
TEST(ConceptGroundingTest, LowConfidenceWordsAreNotAppended) {
    GroundingFixture f;
    f.environment->textRecognizer =
        std::make_shared<IconReader>(std::make_pair(30, 30), 0.9); // 0.9 as a float: not above it
    EXPECT_EQ(ground(f, "Export", {}, std::nullopt, {.withOCR = true}), std::nullopt);
}

TEST(ConceptGroundingTest, CropsUseTheCapturedImagesScale) {
    GroundingFixture f;
    auto reader = std::make_shared<IconReader>(std::make_pair(60, 60));
    f.environment->textRecognizer = reader;
    f.devices->captureScale = 2; // a screen with two pixels per point
    // The 30 x 30 point icons are cut as 60 x 60 pixels, so they read "Export".
    EXPECT_EQ(ground(f, "Export", {}, std::nullopt, {.withOCR = true}), Ids{"toolicon"});
    // A second size with unequal sides, 60 x 30 points doubled to 120 x 60 pixels, shows that
    // width and height are both scaled. It also shows that the button was handed to the recogniser
    // although it has a title.
    EXPECT_NE(std::find(reader->sizes.begin(), reader->sizes.end(), std::make_pair(120, 60)),
              reader->sizes.end())
        << "the 60 x 30 point Save button";
}

// Never answers until released: a recognition that hangs.
class HangingRecognizer final : public platform::TextRecognizer {
public:
    platform::RecognitionResult recognize(const platform::Image&, platform::RecognitionLevel,
                                          const platform::CancellationToken& token) override {
        std::unique_lock lock(mutex);
        // Counted before the wait, so calls that are still blocked are included.
        ++calls;
        // The wait gives up the mutex, so that releaseAll and further calls can take it.
        // Cancelling the token does not notify, so a call that is already waiting notices it only
        // when something else wakes it.
        released.wait(lock, [&] { return release || token.isCancelled(); });
        return std::vector<RecognizedText>{line("Export", 0.99)};
    }
    void releaseAll() {
        std::lock_guard lock(mutex);
        // The flag stays set, so a recognition that starts after the release returns at once
        // instead of blocking.
        release = true;
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    int calls = 0;
};

TEST(ConceptGroundingTest, RecognitionThatNeverFinishesDoesNotHangTheSearch) {
    GroundingFixture f;
    auto hanging = std::make_shared<HangingRecognizer>();
    f.environment->textRecognizer = hanging;
    // Short, so that giving up on each recognition costs the test little time next to the 30
    // seconds allowed below.
    f.devices->timeout = std::chrono::milliseconds(30);
    // The search runs on its own thread so that a hang becomes a failed test instead of a stuck
    // test run. It holds the fixture by reference, which works because the future is declared
    // later and so is destroyed, and waited for, first.
    auto search = std::async(std::launch::async, [&] {
        auto elements = ground(f, "Export", {}, std::nullopt, {.withOCR = true});
        auto frame = getElementFrameByOCR(*f.environment, "Export");
        return std::make_pair(elements, frame);
    });
    const bool finished = search.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Has to come before the ASSERT. A future from std::async waits for its thread when it is
    // destroyed, so leaving the test early with the recognition still blocked would hang it for
    // good.
    hanging->releaseAll();
    ASSERT_TRUE(finished) << "the search waited for a recognition that never finished";
    auto [elements, frame] = search.get();
    EXPECT_EQ(elements, std::nullopt);
    EXPECT_EQ(frame, std::nullopt);
    // At least one call from the search with recognition and one from the frame lookup, which
    // shows that both really met the hanging recogniser.
    EXPECT_GE(hanging->calls, 2);
}

TEST(ConceptGroundingTest, RecognitionFailureGivesNoCandidate) {
    GroundingFixture f;
    recognizer(f).setFailure(platform::OcrFailure{platform::OcrError::recognitionFailed, "bad image"});
    llm::ScopedLogCapture capture;
    // A failed recognition looks to the caller like an absent concept; the log line checked next
    // is what tells the two apart.
    EXPECT_EQ(ground(f, "Export", {}, std::nullopt, {.withOCR = true}), std::nullopt);
    EXPECT_TRUE(capture.contains("OCR Error: "));
}

TEST(ConceptGroundingTest, RetryDoublesItsPausesAndGivesUp) {
    GroundingFixture f;
    auto found = getElementForConceptRetry(*f.environment, "Nonexistent", {}, std::nullopt, {}, 5, 100000000);
    EXPECT_EQ(found, std::nullopt);
    using std::chrono::milliseconds;
    const std::vector<platform::Clock::Duration> expected = {
        milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800), milliseconds(1600)};
    // Five pauses for five attempts: one before each search, none after the last. Comparing the
    // whole list checks the count, the order and the doubling together.
    EXPECT_EQ(f.environment.clock->sleeps(), expected);
}

TEST(ConceptGroundingTest, RetryStopsAtAnEmptyList) {
    GroundingFixture f;
    auto found = getElementForConceptRetry(*f.environment, "Close",
                                           {{SpatialRelationType::positional, SpatialRelation::below}},
                                           f.at("cancel"), {}, 5, 100000000);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->empty());
    // One pause means one search. Although five attempts were allowed, the empty list counted as a
    // result and ended the retry.
    EXPECT_EQ(f.environment.clock->sleeps().size(), 1u);
}

// Two texts read "Duplicate Label": the first in walk order (duptop) is the match. A read of its text
// that got no answer must not hand out the other one.
TEST(ConceptGroundingTest, AReadWithoutAnAnswerFailsTheSearchAndTheRetryMakesItAgain) {
    using platform::AxError;
    // Says whether the injected error lasts through all searches or is replaced by a real value
    // before the second one.
    enum class Heals { never, afterTheFirstSearch };
    struct Case {
        const char* name;
        const char* attribute;
        AxError error;
        Heals heals;
        std::optional<Ids> expected;
        // Compared with the number of recorded pauses, which equals the number of searches because
        // the retry sleeps once before each.
        std::size_t searches;
    };
    // The three outcomes: an error that goes away costs one more search, an error that stays uses
    // up all 3 attempts, and an unsupported attribute does not disturb the first search.
    const Case cases[] = {
        {"the match's text timed out once", "AXValue", AxError::cannotComplete, Heals::afterTheFirstSearch,
         Ids{"duptop"}, 2},
        {"the match's text read is cancelled every time", "AXValue", AxError::cancelled, Heals::never,
         std::nullopt, 3},
        {"an unsupported attribute is an answer", "AXHelp", AxError::attributeUnsupported, Heals::never,
         Ids{"duptop"}, 1},
    };
    for (const auto& c : cases) {
        GroundingFixture f;
        f.fake->fail("duptop", c.attribute, c.error);
        // The retry sleeps before every search: the second sleep comes after the first search.
        f.environment.clock->setOnSleep([&] {
            // The current pause is already in the list when this runs, so a size of 2 means the
            // second pause: the first search has failed and the next one will read the new value.
            if (c.heals == Heals::afterTheFirstSearch && f.environment.clock->sleeps().size() == 2)
                f.fake->set("duptop", c.attribute, platform::AxValue("Duplicate Label"));
        });
        llm::ScopedLogCapture capture;
        auto found =
            getElementForConceptRetry(*f.environment, "Duplicate Label", {}, std::nullopt, {}, 3, 100000000);
        EXPECT_EQ(found ? std::optional(f.idsOf(*found)) : std::nullopt, c.expected) << c.name;
        EXPECT_EQ(f.environment.clock->sleeps().size(), c.searches) << c.name;
        // The log line is expected even where the retry succeeds in the end, since the first
        // search had already failed and logged it.
        const bool unanswered = c.error != AxError::attributeUnsupported;
        EXPECT_EQ(capture.contains("Cannot ground Duplicate Label: a read of its window got no answer, " +
                                   platform::toString(c.error)),
                  unanswered)
            << c.name;
    }
}

TEST(ConceptGroundingTest, TextRecognitionNeverStandsInForAnUnansweredRead) {
    GroundingFixture f;
    f.environment->textRecognizer = std::make_shared<IconReader>(std::make_pair(30, 30));
    // Only one icon's description fails, while the recogniser would read "Export" on both. The
    // search must still give nullopt, not settle for the other icon.
    f.fake->fail("toolicon", "AXDescription", platform::AxError::cannotComplete);
    llm::ScopedLogCapture capture;
    EXPECT_EQ(ground(f, "Export", {}, std::nullopt, {.withOCR = true}), std::nullopt);
    EXPECT_FALSE(capture.contains("OCR:matched")) << "the pixels were read in place of the element";
}

TEST(ConceptGroundingTest, ConceptPresenceWithAnAnchorConcept) {
    using platform::AxError;
    struct Case {
        const char* name;
        const char* concept_;
        std::optional<std::string> relation, anchor, prior;
        // When set, the title read of this node fails in every search of the case, so the retries
        // cannot get past it.
        std::optional<std::pair<const char*, AxError>> unansweredTitle; // (id, error)
        // Keeps three answers apart: present, absent, and unknown because a read failed. The last
        // must carry the same error that was injected, not turn into false.
        platform::AxResult<bool> expected;
    };
    // A missing anchor gives plain false, while an anchor whose read fails gives the error. The
    // two rows with an injected error use different codes, so a fixed error code would not pass
    // both.
    const std::vector<Case> cases = {
        {"above its anchor", "Close", "above", "Cancel", std::nullopt, std::nullopt, true},
        {"not below its anchor", "Close", "below", "Cancel", std::nullopt, std::nullopt, false},
        {"no such anchor", "Close", "above", "Nothing here", std::nullopt, std::nullopt, false},
        {"with a prior", "Duplicate Label", std::nullopt, std::nullopt, "bottom", std::nullopt, true},
        {"the concept's read never answers", "Close", std::nullopt, std::nullopt, std::nullopt,
         std::pair("close", AxError::cannotComplete), std::unexpected(AxError::cannotComplete)},
        {"the anchor's read never answers", "Close", "above", "Cancel", std::nullopt,
         std::pair("cancel", AxError::failure), std::unexpected(AxError::failure)},
    };
    for (const auto& c : cases) {
        GroundingFixture f;
        if (c.unansweredTitle)
            f.fake->fail(c.unansweredTitle->first, "AXTitle", c.unansweredTitle->second);
        EXPECT_EQ(conceptIsPresent(*f.environment, c.concept_, c.relation, c.anchor, c.prior), c.expected)
            << c.name;
    }
}

TEST(FocusedWindowTest, CheckInFocusedWindowTable) {
    // One fixture serves all the cases, as they only read from it.
    GroundingFixture f;
    struct Case {
        const char* name;
        std::string id;
        Point point;
        bool inside;
        std::optional<Rect> region;
    };
    const Rect window(0, 0, 800, 600);
    // The returned region differs between the refusals: a point on the window's edge gets none,
    // while a point below the window or an element that is too low gets the whole window.
    const std::vector<Case> cases = {
        {"point on the left edge", "save", {0, 20}, false, std::nullopt},
        {"element lower than 2 points", "tiny", {400, 250}, false, window},
        {"point below the window", "save", {20, 700}, false, window},
        {"no scroll container", "save", {20, 20}, true, window},
    };
    for (const auto& c : cases) {
        auto [inside, region] = checkInFocusedWindow(f.at(c.id), c.point);
        EXPECT_EQ(inside, c.inside) << c.name;
        EXPECT_EQ(region, c.region) << c.name;
    }
}

TEST(FocusedWindowTest, ScrollAreaClipsThePoint) {
    GroundingFixture f;
    // Turns the group around the Close button into a scroll container; the window alone would
    // otherwise be the region.
    f.fake->set("search", "AXRole", platform::AxValue("AXScrollArea"));
    auto [inside, region] = checkInFocusedWindow(f.at("close"), {730, 60});
    EXPECT_TRUE(inside);
    // The container's frame (0, 40, 800, 200) shrunk by one point on each side: x 0 + 1, y 40 + 1,
    // width 800 - 2, height 200 - 2.
    EXPECT_EQ(region, Rect(1, 41, 798, 198));
    // The container ends at y 240 and the shrunk region at 239, so 239.5 lies in the margin
    // between them. The point is refused, and the region returned is then the full frame.
    auto [outside, full] = checkInFocusedWindow(f.at("close"), {730, 239.5});
    EXPECT_FALSE(outside);
    EXPECT_EQ(full, Rect(0, 40, 800, 200));
}

TEST(FocusedWindowTest, GroupAroundCursor) {
    GroundingFixture f;
    f.devices->pointer = Point{730, 60}; // over "Close"
    // The group is made up of the elements beside the one under the pointer, that one included,
    // and the comparison also fixes their order.
    EXPECT_EQ(f.idsOf(getElemsFromGroupAroundCursor(*f.environment)),
              (Ids{"namelabel", "namefield", "password", "close", "searchicon"}));
    f.devices->pointer = Point{5000, 5000}; // over nothing
    EXPECT_TRUE(getElemsFromGroupAroundCursor(*f.environment).empty());
}

// Within a search, the group under the pointer comes from what the search read of its window: only the
// hit test goes to the application.
TEST(FocusedWindowTest, GroupAroundCursorReadsThroughTheSearch) {
    GroundingFixture f;
    auto memo = std::make_shared<SearchMemoBackend>(f.fake);
    // Loads the window into the memo beforehand, so that the lookups below can be answered from
    // it.
    memo->prefetch(f.fake->node("win"));
    struct Case {
        Point pointer;
        Ids group;
    };
    // The first point lies in the search group; the second gives a group made of the window's
    // larger parts, so two levels of the tree are covered.
    for (const Case& c : {Case{{730, 60}, {"namelabel", "namefield", "password", "close", "searchicon"}},
                          Case{{15, 565}, {"toolbar", "search", "docs", "dupbottom", "bare"}}}) {
        // Reset after the prefetch and before each case, so that only the reads of this one lookup
        // are counted.
        f.fake->resetCounters();
        f.devices->pointer = c.pointer;
        EXPECT_EQ(f.idsOf(getElemsFromGroupAroundCursor(*f.environment, nullptr, memo)), c.group);
        // Equal totals mean that every read reaching the application went to the system-wide node,
        // which is where the hit test is made.
        EXPECT_EQ(f.fake->totalLiveReads(), f.fake->liveReads(platform::NodeHandle::systemWide()))
            << "at " << platform::toString(c.pointer) << ": a read besides the hit test";
    }
}

TEST(PerceptionTest, UniquenessAndNearestAnchor) {
    GroundingFixture f;
    Perception perception;
    const RunningApplication app = *f.staticWorkspace->front;
    EXPECT_EQ(perception.uniqueDescription(f.at("save"), app),
              std::make_pair(true, std::string("button Save under toolbar")));
    auto [unique, text] = perception.uniqueDescription(f.at("duptop"), app);
    EXPECT_TRUE(unique);
    // Another element has the same text, so the description is made unique by naming a nearby
    // element and the side on which the label lies.
    EXPECT_EQ(text, "\"statictext text Duplicate Label\" closest to and on the left of \"button Cancel\"");
    // These calls name no application: they rely on the descriptions that the uniqueDescription
    // calls above gathered in the same object, so they must come after them.
    EXPECT_FALSE(perception.isDescriptionUnique("statictext text Duplicate Label", true));
    EXPECT_FALSE(perception.isDescriptionUnique("button", false)); // a subset of several keys
    // Words that match no description count as unique: the check rules out several matches, it
    // does not ask for one.
    EXPECT_TRUE(perception.isDescriptionUnique("no such words", false));
}

TEST(PerceptionTest, FrontApplicationQueries) {
    GroundingFixture f;
    EXPECT_EQ(mainWindowFrame(*f.environment), Rect(0, 0, 800, 600));
    // The fixture's application is not one of the file managers, so it has no location, just like
    // a missing application on the next line.
    EXPECT_EQ(appLocation(*f.environment, f.staticWorkspace->front), std::nullopt);
    EXPECT_EQ(appLocation(*f.environment, std::nullopt), std::nullopt);
    // The order is part of the result: bottom left, bottom right, top right, top left, with y
    // growing downwards on the 1280 x 800 screen.
    EXPECT_EQ(mainScreenCorners(*f.environment),
              (std::vector<Point>{{0, 800}, {1280, 800}, {1280, 0}, {0, 0}}));
    f.devices->screenList.clear();
    EXPECT_TRUE(mainScreenCorners(*f.environment).empty());
}

// A file manager's folder is the location its window's first location entry holds.
TEST(PerceptionTest, FileManagerLocation) {
    struct Case {
        const char* application;
        const char* entry;
        std::optional<std::string> expected;
    };
    // A trailing slash is dropped from a local path, but the root stays "/". A file address
    // becomes a path with %20 decoded to a space, while an address of another scheme is kept
    // whole, slash included.
    const Case cases[] = {
        {"Thunar", "/home/me/Documents/", "/home/me/Documents"},
        {"org.gnome.Nautilus", "file:///tmp/two%20words", "/tmp/two words"},
        {"nemo", "smb://server/share/", "smb://server/share/"},
        {"caja", "/", "/"},
        {"Thunar", "quarterly", std::nullopt}, // a search being typed
        {"kv-fixture", "/home/me", std::nullopt},
    };
    for (const auto& c : cases) {
        GroundingFixture f;
        // The fixture's name field stands in for the location entry, as the first one in the
        // window.
        f.fake->set("namefield", "AXValue", platform::AxValue(std::string(c.entry)));
        RunningApplication app = *f.staticWorkspace->front;
        // Changes a copy, so the workspace still reports the fixture's own application as the
        // front one.
        app.bundleIdentifier = c.application;
        EXPECT_EQ(appLocation(*f.environment, app), c.expected) << c.application << " " << c.entry;
    }
}

TEST(RecognisedTextSearchTest, FrameConversionAndAugmentedText) {
    GroundingFixture f;
    // Another screen size than the fixture's, so the expected frame holds only if the conversion
    // takes the size from the screen list.
    f.devices->screenList = {{"main", Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 900), 1.0, true}};
    // Both lines contain "file", but only the second also has "save", and its words need not be
    // adjacent. Its box gives x 0.25 * 1440 = 360, y (1 - 0.4 - 0.2) * 900 = 360, width 360 and
    // height 0.2 * 900 = 180.
    recognizer(f).setLines(
        {line("Open file", 0.99), line("Save the file now", 0.99, Rect(0.25, 0.4, 0.25, 0.2))});
    expectNear(getElementFrameByOCR(*f.environment, "save file"), Rect(360, 360, 360, 180), "second line");
    EXPECT_EQ(getElementFrameByOCR(*f.environment, "close"), std::nullopt);

    platform::RecognitionResult result =
        std::vector<RecognizedText>{line("Export", 0.95), line("noise", 0.5)};
    // The accepted word is put in lower case between the role and the rest of the description; the
    // line with confidence 0.5 is left out.
    EXPECT_EQ(ocrAugmentedDescription(result, "button", "under toolbar"), "button export under toolbar");
    platform::RecognitionResult failed =
        std::unexpected(platform::OcrFailure{platform::OcrError::recognitionFailed, ""});
    auto error = ocrAugmentedDescription(failed, "button", "");
    // Stops the test before error() is called on a result that holds a value, which is undefined.
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().message,
              "OCR Error: " + platform::toString(platform::OcrError::recognitionFailed));
    // The recogniser still holds the two lines set above, yet neither shows up: a button with a
    // title keeps its own description.
    EXPECT_EQ(ocrAugmentedDescription(*f.environment, std::optional<UIElement>(f.at("save")), std::nullopt),
              "button Save under toolbar");
}

} // namespace
} // namespace kv::agent
