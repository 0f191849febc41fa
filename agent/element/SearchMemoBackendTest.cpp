/*
 * Checks what the memo backend remembers by running it over a small fake tree. The tests count the
 * live reads that get through, change an attribute underneath the memory, or make one fail, then
 * compare what the memo answers. Every case builds its own tree and memo, so nothing remembered
 * carries over from one to the next.
 */
#include "agent/element/SearchMemoBackend.h"

#include "platform/accessibility/ActionNamesAttribute.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// A group holding a button with two actions and a text with a link target but no actions. Neither
// child has what the other is asked for, so tests can check present and absent answers on one
// tree.
std::shared_ptr<FakeAccessibilityBackend> page() {
    auto made = FakeAccessibilityBackend::fromJson(R"({"apps": [{"pid": 1, "root": {
        "id": "root", "attributes": {"AXRole": "AXGroup"}, "children": [
          {"id": "button", "actions": ["AXPress", "AXShowMenu"], "attributes": {"AXRole": "AXButton"}},
          {"id": "text", "attributes": {"AXRole": "AXStaticText", "AXURL": "https://example.test/"}}]}}]})");
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
}

// Action names come from the bulk read when it carried them, and from the live tree otherwise.
TEST(SearchMemoBackendTest, ActionNamesComeFromTheBulkReadThatCarriedThem) {
    enum class After { nothing, seal };
    struct Case {
        const char* name;
        std::vector<std::string> bulk;
        After after;
        std::size_t liveReadsPerElement;
    };
    const Case cases[] = {
        {"carried", {"AXRole", platform::kActionNamesAttribute}, After::nothing, 0},
        {"not asked for", {"AXRole"}, After::nothing, 1},
        {"carried, then sealed", {"AXRole", platform::kActionNamesAttribute}, After::seal, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = page();
        SearchMemoBackend memo(fake);
        memo.prefetch(fake->node("root"), c.bulk);
        if (c.after == After::seal)
            memo.seal();
        // Reset after the prefetch, so that only reads made by the actionNames calls below are
        // counted.
        fake->resetCounters();
        EXPECT_EQ(memo.actionNames(fake->node("button")),
                  (std::vector<std::string>{"AXPress", "AXShowMenu"}));
        // The text has no actions. In the carried case no live read is allowed, so an empty list
        // from the bulk read must count as an answer and not as a missing one.
        EXPECT_EQ(memo.actionNames(fake->node("text")), std::vector<std::string>{});
        // Two elements are asked, the button and the text: one live read each gives 2, none gives
        // 0.
        EXPECT_EQ(fake->totalLiveReads(), 2 * c.liveReadsPerElement);
    }
}

// A link target asked for in bulk is answered from memory like any attribute.
TEST(SearchMemoBackendTest, LinkTargetsComeFromTheBulkRead) {
    auto fake = page();
    SearchMemoBackend memo(fake);
    const std::vector<std::string> names{"AXRole", "AXURL"};
    memo.prefetch(fake->node("root"), names);
    fake->resetCounters();
    EXPECT_EQ(memo.attribute(fake->node("text"), "AXURL"), platform::AxValue("https://example.test/"));
    // The button has no link target. The error the bulk read got for it is remembered as well,
    // which is why the live count below stays at zero.
    EXPECT_EQ(
        memo.attribute(fake->node("button"), "AXURL"),
        platform::AxResult<platform::AxValue>(std::unexpected(platform::AxError::attributeUnsupported)));
    EXPECT_EQ(fake->totalLiveReads(), 0u);
}

// A bulk read replaces what an earlier one remembered of the same nodes, and what single reads
// remembered; a single read never replaces what a bulk read remembered.
TEST(SearchMemoBackendTest, ALaterBulkReadReplacesWhatWasRemembered) {
    enum class First { bulk, single };
    struct Case {
        const char* name;
        First first;
        bool bulkAfterChange;
        const char* expected;
    };
    const Case cases[] = {
        {"bulk, then bulk", First::bulk, true, "AXLink"},
        {"single, then bulk", First::single, true, "AXLink"},
        {"bulk, then a single read", First::bulk, false, "AXButton"},
    };
    const std::vector<std::string> role{"AXRole"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = page();
        SearchMemoBackend memo(fake);
        const platform::NodeHandle button = fake->node("button");
        // This first bulk read skips text runs and the later one includes them, so the two differ
        // in spec and replacement must not depend on equal specs.
        if (c.first == First::bulk)
            memo.prefetch(fake->node("root"), role, platform::PrefetchSpec::TextRuns::skip);
        else
            (void)memo.attribute(button, "AXRole");
        // Set on the fake directly and not through the memo, whose setAttribute would forget the
        // remembered role.
        fake->set("button", "AXRole", platform::AxValue("AXLink"));
        if (c.bulkAfterChange)
            memo.prefetch(fake->node("root"), role);
        // In the last case the tree already says AXLink, yet AXButton is expected: the name is
        // found in memory and no read goes out.
        EXPECT_EQ(memo.attribute(button, "AXRole"), platform::AxValue(c.expected));
    }
}

// A read that timed out, failed in the application or was cancelled is remembered as unanswered,
// whether the bulk read, a single read or a batch made it; "no value" and "not supported" are answers.
TEST(SearchMemoBackendTest, RemembersTheFirstReadThatGotNoAnswer) {
    using platform::AxError;
    // The three ways a value enters the memory: prefetch, attribute, and fill, which goes through
    // attributesOfNodes. Each notes errors at its own place in the code, so each needs a case.
    enum class Read { bulk, single, batch };
    struct Case {
        const char* name;
        std::optional<AxError> titleFails; // how reading the button's title fails
        Read read;
        std::optional<AxError> expected;
    };
    const Case cases[] = {
        {"every read answered", std::nullopt, Read::bulk, std::nullopt},
        {"bulk read timed out", AxError::cannotComplete, Read::bulk, AxError::cannotComplete},
        {"single read cancelled", AxError::cancelled, Read::single, AxError::cancelled},
        {"batch read failed in the application", AxError::failure, Read::batch, AxError::failure},
        {"no value is an answer", AxError::noValue, Read::single, std::nullopt},
        {"not supported is an answer", AxError::attributeUnsupported, Read::batch, std::nullopt},
        {"a vanished element is an answer", AxError::invalidElement, Read::bulk, std::nullopt},
    };
    const std::vector<std::string> title{"AXTitle"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = page();
        // Set before any read, because the memo would otherwise go on answering with the value it
        // had remembered.
        if (c.titleFails)
            fake->fail("button", "AXTitle", *c.titleFails);
        SearchMemoBackend memo(fake);
        const platform::NodeHandle button = fake->node("button");
        switch (c.read) {
        case Read::bulk:
            memo.prefetch(fake->node("root"), title);
            break;
        case Read::single:
            (void)memo.attribute(button, "AXTitle");
            break;
        case Read::batch:
            // A batch of one node. fill throws the values away, so its effect is seen only through
            // what the memo noted.
            memo.fill(std::span(&button, 1), title);
            break;
        }
        // Only the button is made to fail; the titles missing on the other nodes in a bulk read
        // must not show up here.
        EXPECT_EQ(memo.unansweredRead(), c.expected);
    }
}

} // namespace
} // namespace kv::agent
