#pragma once
// A small window for the element primitives' tests: two text fields and a 2 x 2 table whose cell
// texts sit on descendants, installed as the front application of the fake desktop.

#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::agent::test {

// window
//   name  text field "alice" at (10, 20, 300, 40), title "Name"
//   note  text field "x", no title, disabled
//   table
//     row1: B1 (x 200) before A1 (x 100); A1's text "Name" on a child, B1's "Age" on a grandchild
//     row2: A2 "Ann" (own value ""), B2 "" (empty)
//   deep  cell whose value sits 60 elements down a chain
constexpr const char* kFakeTableTree = R"({
  "apps": [{"pid": 7, "root": {"id": "app", "attributes": {"AXRole": "AXApplication",
                                                            "AXFocusedWindow": {"node": "window"}}, "children": [
    {"id": "window", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow", "AXTitle": "Sheet"}, "children": [
      {"id": "name", "frame": [10, 20, 300, 40],
       "attributes": {"AXRole": "AXTextField", "AXValue": "alice", "AXTitle": "Name", "AXEnabled": true}},
      {"id": "note", "frame": [10, 70.5, 300, 40],
       "attributes": {"AXRole": "AXTextField", "AXValue": "x", "AXEnabled": false}},
      {"id": "table", "frame": [0, 200, 400, 100], "attributes": {"AXRole": "AXTable"}, "children": [
        {"id": "row1", "frame": [0, 200, 400, 50], "attributes": {"AXRole": "AXRow"}, "children": [
          {"id": "B1", "frame": [200, 200, 100, 50], "attributes": {"AXRole": "AXCell", "AXDescription": "B1",
                                                                  "AXRowIndexRange": {"range": [0, 1]},
                                                                  "AXColumnIndexRange": {"range": [1, 1]}},
           "children": [{"id": "B1g", "attributes": {"AXRole": "AXGroup"}, "children": [
             {"id": "B1t", "attributes": {"AXRole": "AXStaticText", "AXValue": "Age"}}]}]},
          {"id": "A1", "frame": [100, 200, 100, 50], "attributes": {"AXRole": "AXCell", "AXDescription": "A1",
                                                                  "AXRowIndexRange": {"range": [0, 1]},
                                                                  "AXColumnIndexRange": {"range": [0, 1]}},
           "children": [{"id": "A1t", "attributes": {"AXRole": "AXStaticText", "AXValue": "Name"}}]},
          {"id": "nf", "attributes": {"AXRole": "AXCell"}}]},
        {"id": "row2", "frame": [0, 250, 400, 50], "attributes": {"AXRole": "AXRow"}, "children": [
          {"id": "A2", "frame": [100, 250, 100, 50], "attributes": {"AXRole": "AXCell", "AXDescription": "A2",
                                                                  "AXValue": ""},
           "children": [{"id": "A2t", "attributes": {"AXRole": "AXStaticText", "AXValue": "Ann"}}]},
          {"id": "B2", "frame": [200, 250, 100, 50], "attributes": {"AXRole": "AXCell", "AXDescription": "B2"}}]}]},
      {"id": "deep", "frame": [500, 200, 10, 10], "attributes": {"AXRole": "AXCell", "AXDescription": "Z9"},
       "children": [DEEP]}
    ]}]}}]
})";

// A chain of 60 groups below "deep", the last one holding the value "far".
inline std::string fakeTableJson() {
    std::string chain = R"({"id": "d60", "attributes": {"AXRole": "AXStaticText", "AXValue": "far"}})";
    for (int i = 59; i >= 1; --i)
        chain = R"({"id": "d)" + std::to_string(i) +
                R"(", "attributes": {"AXRole": "AXGroup"}, "children": [)" + chain + "]}";
    std::string tree = kFakeTableTree;
    tree.replace(tree.find("DEEP"), 4, chain);
    return tree;
}

// Installs the tree as the front application and a resolver that knows all its elements.
struct FakeTable {
    testing::FakeEnvironment environment{testing::WithDevices::no};
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    std::shared_ptr<StaticDesktopApplications> desktop = std::make_shared<StaticDesktopApplications>();
    KnownElements known;
    PrimitiveEnvironment env;

    FakeTable() {
        auto made = platform::FakeAccessibilityBackend::fromJson(fakeTableJson());
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(std::move(*made));
        environment->accessibility = fake;
        desktop->front = RunningApplication{7, "Sheet", "org.example.sheet", false};
        desktop->running = {*desktop->front};
        environment->workspace = desktop;
        std::vector<UIElement> all;
        collectDescendants(at("app"), 0, all);
        known.add(all);
        env.acting = environment.environment;
        env.resolveElement = known.resolver();
    }
    UIElement at(const char* id) const { return UIElement(fake, environment.environment, fake->node(id)); }
    Value element(const char* id) const { return elementValue(at(id)); }
    Value elements(std::initializer_list<const char*> ids) const {
        std::vector<UIElement> list;
        for (const char* id : ids)
            list.push_back(at(id));
        return elementListValue(list);
    }
    // The fake ids of an element list value.
    std::vector<std::string> ids(const Value& value) const {
        std::vector<std::string> out;
        if (const List* list = value.list())
            for (const auto& item : *list)
                if (auto e = known.resolve(*item.get<ElementPtr>()))
                    out.push_back(fake->idOf(e->node()));
        return out;
    }
};

} // namespace kv::agent::test
