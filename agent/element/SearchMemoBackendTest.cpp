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
        fake->resetCounters();
        EXPECT_EQ(memo.actionNames(fake->node("button")),
                  (std::vector<std::string>{"AXPress", "AXShowMenu"}));
        EXPECT_EQ(memo.actionNames(fake->node("text")), std::vector<std::string>{});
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
    EXPECT_EQ(
        memo.attribute(fake->node("button"), "AXURL"),
        platform::AxResult<platform::AxValue>(std::unexpected(platform::AxError::attributeUnsupported)));
    EXPECT_EQ(fake->totalLiveReads(), 0u);
}

} // namespace
} // namespace kv::agent
