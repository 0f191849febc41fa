#include "agent/Kevolax/SubtreeText.h"

#include "agent/Kevolax/SimpleTree.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// tests/golden/accessibility/<name>.txt; KV_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const std::string& name, const std::string& actual) {
    kv::test::expectGolden("accessibility/" + name + ".txt", actual);
}

struct SubtreeFixture {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    SubtreeFixture() {
        auto made = FakeAccessibilityBackend::fromFile(
            kv::test::goldenPath("accessibility/fixture-tree.json").string());
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
    }
    UIElement at(const char* id) const { return UIElement(fake, fake->node(id)); }
};

TEST(SubtreeTextTest, FiveFormatsMatchGoldens) {
    SubtreeFixture f;
    for (auto format :
         {SubtreeDescriptionFormat::json, SubtreeDescriptionFormat::xml, SubtreeDescriptionFormat::xmlSlim,
          SubtreeDescriptionFormat::flat, SubtreeDescriptionFormat::flatFull}) {
        const std::string text = subtreeDescription(f.at("win"), format);
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << "secure value leaked into " << toString(format);
        expectGolden(std::string("format-") + std::string(toString(format)), text);
    }
}

TEST(SubtreeTextTest, EveryFormatComesFromOneBulkRead) {
    SubtreeFixture f;
    // The bulk read of the subtree touches each node once; a format that read an element again
    // (live, attribute by attribute) would touch it more often.
    f.fake->resetCounters();
    (void)f.fake->prefetchSubtree(f.fake->node("win"), {});
    const std::size_t oneBulkRead = f.fake->totalLiveReads();
    for (auto format :
         {SubtreeDescriptionFormat::json, SubtreeDescriptionFormat::xml, SubtreeDescriptionFormat::xmlSlim,
          SubtreeDescriptionFormat::flat, SubtreeDescriptionFormat::flatFull}) {
        f.fake->resetCounters();
        (void)subtreeDescription(f.at("win"), format);
        EXPECT_EQ(f.fake->totalLiveReads(), oneBulkRead) << toString(format);
    }
}

TEST(SubtreeTextTest, TagWalksComeFromOneBulkRead) {
    SubtreeFixture f;
    f.fake->resetCounters();
    (void)f.fake->prefetchSubtree(f.fake->node("win"), {});
    const std::size_t oneBulkRead = f.fake->totalLiveReads();
    long long counter = 0;
    std::map<long long, BoundingBox> boxes;
    std::string focused;
    struct Case {
        const char* name;
        std::function<void()> walk;
    };
    const Case cases[] = {
        {"numbered", [&] { (void)subtreeWithClickableID(f.at("win"), counter, boxes, focused, true, 0); }},
        {"links", [&] { (void)subtreeWithLinks(f.at("win"), false, 0); }},
    };
    for (const auto& c : cases) {
        f.fake->resetCounters();
        c.walk();
        // Action names and link targets come with the bulk read: nothing is read element by element.
        EXPECT_EQ(f.fake->totalLiveReads(), oneBulkRead) << c.name;
    }
    EXPECT_GT(counter, 0);
}

TEST(SubtreeTextTest, NumberedTagsAcrossTwoRoots) {
    SubtreeFixture f;
    long long counter = 0;
    std::map<long long, BoundingBox> boxes;
    std::string focused;
    std::string text = subtreeWithClickableID(f.at("toolbar"), counter, boxes, focused, true, 0);
    text += "\n" + subtreeWithClickableID(f.at("content"), counter, boxes, focused, true, 0);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    text += "\n--- boxes:";
    for (const auto& [id, box] : boxes)
        text += " " + std::to_string(id) + "=" + f.fake->idOf(box.element->node());
    text += "\n--- focused: " + focused + "\n";
    expectGolden("tags-numbered", text);
    EXPECT_EQ(boxes.size(), size_t(counter));
    EXPECT_EQ(boxes.at(0).color, BoxColor::redColor());
}

TEST(SubtreeTextTest, LinkTags) {
    SubtreeFixture f;
    expectGolden("tags-links", subtreeWithLinks(f.at("win"), false, 0) + "\n");
}

TEST(SubtreeTextTest, LineRulesAndFormatNames) {
    struct Case {
        const char* line;
        bool empty;
    } cases[] = {
        {"  <null> </null>", true},
        {"  <group>   </group>+", true},
        {"  <text>Hello </text>", false},
        {"<a><b></b></a>", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isEmptyXmlLine(c.line), c.empty) << c.line;
    EXPECT_EQ(subtreeDescriptionFormatFromString("XML"), std::nullopt);
    EXPECT_EQ(subtreeDescriptionFormatFromString("xmlSlim"), SubtreeDescriptionFormat::xmlSlim);
}

TEST(SubtreeTextTest, SimpleTreeAndCache) {
    SubtreeFixture f;
    // A single-child group chain collapses to the button; maxDepth 0 gives one bare node.
    auto tree = Kevolax::buildSimpleTree(f.at("single"), 0, 20);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->description, "button OK");
    EXPECT_EQ(encodeSimpleTree(*Kevolax::buildSimpleTree(f.at("link"), 0, 0)),
              R"({"description":"link docs\/guide","children":[]})");
    EXPECT_EQ(Kevolax::buildSimpleTree(f.at("link"), 0, -1), nullptr);

    Kevolax::SubtreeDescription cache(f.at("press"));
    EXPECT_EQ(cache.treeDescriptions.size(), 2u);
    // The by-element lookup uses the key the cache was filled with.
    EXPECT_EQ(cache.getDescription(f.at("presslabel")),
              cache.getDescription(f.at("presslabel").overallDescription()));
    EXPECT_TRUE(cache.getDescription(f.at("press")).has_value());
}

} // namespace
} // namespace kv::agent
