// Action records: the text of every record type, the stored arguments and their defaults, the
// initialiser's handling of child lists and repeated keys, and shared children.

#include "agent/ActionSpace/Foreground/PrimitivesAction.h"
#include "agent/Core/AgentEnvironment.h"

#include <gtest/gtest.h>

namespace kv::agent::Primitives {
namespace {

using K = ActionArgKey;

// Builds a short one-line child for the composite cases. Its text is always `Output(message:
// "...")`, so it is easy to spot inside a parent's expected string.
ActionPtr output(const char* text) {
    return setOutputStr(std::string(text), 0.5);
}

// Table test for the text form. Records fall into two groups: types with a format of their own
// (Move, Click, If, Assign and so on), which read only the keys they need, and the rest, which
// print the case name followed by their stored arguments in brackets. The bracketed form also
// shows how each argument was stored, since optionals print as `Optional(...)` or `nil` and plain
// values print bare.
TEST(PrimitivesActionTest, Descriptions) {
    struct Case {
        const char* label;
        ActionPtr action;
        std::string expected;
    };
    // Prepared before the table because no constructor stores a trigger on a keyboard record; it
    // has to be added by hand afterwards.
    auto keyboardWithTrigger = keyboard("abc", false, std::nullopt, 0.5);
    // `insert_or_assign` is needed here: `operator[]` would not compile, because the default
    // constructor of ArgValue is private.
    keyboardWithTrigger->mutableArgs().insert_or_assign(K::trigger, Trigger::key);
    // In the bracketed rows the order follows the declaration order of ActionArgKey, not the
    // parameter order. For example, tapKey takes key, flags, message, but message is declared
    // before key and keyFlags, so the text starts with `.message`. The flag value 0x100000 appears
    // in decimal as 1048576. Reordering the enum would change these strings.
    const std::vector<Case> cases = {
        // Sequences
        {"two children",
         sequential({moveTo("Search", "Go to search", 1), keyboard("hi", true, std::nullopt, 1)}),
         "Move(to: \"Search\", message: \"Go to search\")\nKeyboard(text: \"hi\", withReturn: true)"},
        {"no children", sequential({}), ""},
        {"plain sequence", sequential(), ""},
        // Elementary steps
        {"click",
         clickAt("OK", {.prior = ConceptLocationPrior::top,
                        .moveDirectly = true,
                        .message = "Press OK",
                        .waitAfter = 1}),
         "Click(at: \"OK\", message: \"Press OK\")"},
        {"click without message", clickAt("OK", {.waitAfter = 1}), ""},
        {"move", moveTo("Search field", "Moving", 0.5), "Move(to: \"Search field\", message: \"Moving\")"},
        {"move without message", moveTo("Search field", std::nullopt, 0.5), ""},
        {"move with an empty message", moveTo("Search field", "", 0.5),
         "Move(to: \"Search field\", message: \"\")"},
        {"scroll", scrollTo("Footer", "down", 0.5), "Scroll(to: \"Footer\", message: \"down\")"},
        {"keyboard", keyboard("abc", false, std::nullopt, 0.5), "Keyboard(text: \"abc\", withReturn: false)"},
        {"keyboard ignores keys it does not read", keyboardWithTrigger,
         "Keyboard(text: \"abc\", withReturn: false)"},
        {"robust typing", robustTyping("a \"b\"", true, "m", 0.5),
         "RobustTyping(text: \"a \"b\"\", withReturn: true)"},
        {"open app", openApp("Notes", std::nullopt, 2), "Open(app: \"Notes\", waitAfter: 2.0)"},
        {"open app short pause", openApp("Notes", "x", 0.1), "Open(app: \"Notes\", waitAfter: 0.1)"},
        {"wait for a right click", waitUser(Trigger::rightClick, "Right-click to go on"),
         "WaitUser(trigger: rightClick, message: \"Right-click to go on\")"},
        {"wait for a key", waitUser(Trigger::key, "Press any key"),
         "WaitUser(trigger: key, message: \"Press any key\")"},
        {"wait without message", waitUser(Trigger::leftClick, std::nullopt), ""},
        {"output", output("done"), "Output(message: \"done\")"},
        {"output without value", setOutputStr(std::nullopt, 0.5), ""},
        // Assignments
        {"assign text", assign("v", Value("x")), "Assign(variable: \"v\", value: \"x\")"},
        {"assign digits as text", assign("v", Value("3")), "Assign(variable: \"v\", value: \"3\")"},
        {"assign integer", assign("v", Value(3)), "Assign(variable: \"v\", value: 3)"},
        {"assign Boolean", assign("v", Value(true)), "Assign(variable: \"v\", value: true)"},
        {"assign whole double", assign("v", Value(3.0)), "Assign(variable: \"v\", value: 3.0)"},
        {"assign double", assign("v", Value(2.5)), "Assign(variable: \"v\", value: 2.5)"},
        {"assign list", assign("v", Value(List::strings({"a", "b"}))),
         "Assign(variable: \"v\", value: [\"a\", \"b\"])"},
        // Conditions
        {"condition true", ifElse({.condition = Value(true)}), "If(Optional(true),\n)"},
        {"condition text", ifElse({.condition = Value("yes")}), "If(Optional(\"yes\"),\n)"},
        {"no condition", ifElse({}), "If(nil,\n)"},
        {"concept condition", ifElse({.condition = Value(true), .conceptName = "Login"}),
         "If(findConcept: \"Login\",\n)"},
        {"variable condition", ifElse({.conceptName = "Login", .variable = "count", .value = Value(3)}),
         "If(variable: \"count\", value: 3,\n)"},
        {"variable with an absent value", ifElse({.conceptName = "Login", .variable = "count"}),
         "If(variable: \"count\", value: nil,\n)"},
        {"both branches",
         ifElse({.conceptName = "Login",
                 .ifTrue = clickAt("Login", {.message = "go", .waitAfter = 1}),
                 .ifFalse = output("no login")}),
         "If(findConcept: \"Login\",\n         ifTrue: Click(at: \"Login\", message: \"go\"),\n"
         "         ifFalse: Output(message: \"no login\")\n)"},
        {"only the false branch", ifElse({.ifFalse = output("no")}),
         "If(nil,\n         ifFalse: Output(message: \"no\")\n)"},
        // The argument list of every other type
        {"tap key", tapKey({36}, {0x100000}, "Return", 0.5),
         "tapKey: [.message: Optional(\"Return\"), .key: 36, .keyFlags: KeyFlags(rawValue: 1048576)]"},
        {"tap key without message", tapKey({53}, {0}, std::nullopt, 0.5),
         "tapKey: [.message: nil, .key: 53, .keyFlags: KeyFlags(rawValue: 0)]"},
        {"cancel", cancel(std::nullopt), "cancel: [.message: nil]"},
        {"user text is kept whole", cancel("see ActionArgKey and KevoltaAgent.Primitives.x"),
         "cancel: [.message: Optional(\"see ActionArgKey and KevoltaAgent.Primitives.x\")]"},
        {"try", tryCatch(output("a"), output("b")),
         "tryCatch: [.tryAction: Output(message: \"a\"), .catchError: Output(message: \"b\")]"},
        {"retry", retry(keyboard("x", false, std::nullopt, 1), "again"),
         "retry: [.action: Keyboard(text: \"x\", withReturn: false), .message: Optional(\"again\")]"},
        {"for each", forEach(List({Value("a"), Value(1)}), output("x"), 3, std::nullopt),
         "forEach: [.iterable: Optional([\"a\", 1]), .loopAction: Optional(Output(message: \"x\")), "
         ".maxIter: Optional(3), .message: nil]"},
        {"for each without anything", forEach(std::nullopt, nullptr, std::nullopt, std::nullopt),
         "forEach: [.iterable: nil, .loopAction: nil, .maxIter: nil, .message: nil]"},
        {"set text", setText("hello", false, std::nullopt, 0.5),
         "setText: [.text: \"hello\", .message: Optional(\"Typing: hello\"), .withReturn: false]"},
        {"move by", moveMouseBy(10, -5.5, {.click = true, .waitAfter = 0.5}),
         "moveMouseBy: [.withCommand: false, .dx: 10.0, .dy: -5.5, .click: true]"},
        {"move to location", moveToLocation(platform::Point{10, 20}, std::nullopt, 0.5),
         "moveToLocation: [.location: Optional((10.0, 20.0)), .message: nil]"},
        {"wait for app start", waitAppStart(std::nullopt, 3),
         "waitAppStart: [.message: \"Waiting for the app to start.\"]"},
        {"call", call(Value("summarize"), std::nullopt, "m", 0.5),
         "call: [.value: nil, .function: \"summarize\", .message: Optional(\"m\")]"},
        {"record without constructor", Action::make(ActionType::notify, {}, 0.5), "notify: [:]"},
        {"click at element",
         Action::make(ActionType::clickAtElement,
                      {{K::prior, ConceptLocationPrior::left}, {K::trigger, Trigger::leftClick}}, 0.5),
         "clickAtElement: [.trigger: Trigger.leftClick, .prior: ConceptLocationPrior.left]"},
    };
    // Each row is checked independently, and the label identifies a failing row, since many
    // expected strings look alike.
    for (const auto& c : cases) {
        // A null record ends the test here instead of being dereferenced on the next line.
        ASSERT_TRUE(c.action) << c.label;
        EXPECT_EQ(c.action->description(), c.expected) << c.label;
    }
}

// Required arguments that are missing or of another type give the empty text.
TEST(PrimitivesActionTest, MissingOrMistypedArgumentsRenderNothing) {
    // Rows hold a raw type and argument pairs because the typed constructors cannot leave out a
    // required argument or store one with the wrong type.
    struct Case {
        const char* label;
        ActionType type;
        std::vector<Action::ArgPair> args;
    };
    // No conversion is attempted between types: the text "true" and the integer 1 are both refused
    // as a `withReturn` flag, and the text "key" is refused as a trigger. An optional that holds
    // nothing counts as missing, which is why a click with `ArgValue::none()` as its message
    // renders empty just like one with no message entry.
    const std::vector<Case> cases = {
        {"assign without value", ActionType::assign, {{K::variable, Value("v")}}},
        {"assign without variable", ActionType::assign, {{K::value, Value(1)}}},
        {"wait with a text trigger",
         ActionType::waitUser,
         {{K::trigger, Value("key")}, {K::message, Value("m")}}},
        {"wait with a number message",
         ActionType::waitUser,
         {{K::trigger, Trigger::key}, {K::message, Value(1)}}},
        {"keyboard with a text flag",
         ActionType::keyboard,
         {{K::text, Value("a")}, {K::withReturn, Value("true")}}},
        {"keyboard with an integer flag",
         ActionType::keyboard,
         {{K::text, Value("a")}, {K::withReturn, Value(1)}}},
        {"keyboard without text", ActionType::keyboard, {{K::withReturn, Value(true)}}},
        {"click without concept", ActionType::clickAt, {{K::message, Value("m")}}},
        {"click with an absent message",
         ActionType::clickAt,
         {{K::concept_, Value("c")}, {K::message, ArgValue::none()}}},
        {"open without name", ActionType::openApp, {{K::message, Value("m")}}},
        {"output of a number", ActionType::setOutputStr, {{K::value, Value(3)}}},
    };
    // A missing argument empties the whole text; no partial form such as `Click(at: "c")` is
    // produced.
    for (const auto& c : cases)
        EXPECT_EQ(Action::make(c.type, c.args, 0.5)->description(), "") << c.label;

    // Present-but-any-type arguments are written in their plain form.
    EXPECT_EQ(Action::make(ActionType::moveTo,
                           {{K::concept_, Value(7)}, {K::message, ArgValue::some(Value("m"))}}, 1)
                  ->description(),
              "Move(to: \"7\", message: \"m\")");
    // The name needs only to be present, so the number 2.5 is written inside the quotes. The pause
    // 1e-5 comes out in exponent form with a two-digit exponent, while a whole pause such as 2 is
    // written as 2.0 in the table above.
    EXPECT_EQ(Action::make(ActionType::openApp, {{K::name, Value(2.5)}}, 1e-5)->description(),
              "Open(app: \"2.5\", waitAfter: 1e-05)");
}

// Covers the special treatment of the `actions` key when a record is built from pairs: a list
// moves into the child list, anything else vanishes, and in neither case does the key remain among
// the arguments.
TEST(PrimitivesActionTest, InitialiserTakesChildListsOutOfTheArguments) {
    // Both records are kept in locals so that the pointers found in the child lists can be
    // compared with them by identity.
    auto a = output("a");
    auto b = output("b");
    auto withList = Action::make(ActionType::sequential, {{K::actions, ActionList{a, b}}}, 2);
    // The list lives in one place only. If it stayed here too, the record would have two sets of
    // children that could drift apart.
    EXPECT_TRUE(withList->args().empty());
    // The size must be asserted first, because indexing an empty vector on the next line would be
    // undefined behaviour.
    ASSERT_EQ(withList->actions().size(), 2u);
    EXPECT_EQ(withList->actions()[0], a); // the same object, not a copy
    EXPECT_EQ(withList->waitAfter(), 2);

    // A text under `actions` is neither wrapped into a list nor kept as an ordinary argument.
    auto wrongType = Action::make(ActionType::sequential, {{K::actions, Value("a")}}, 0.5);
    EXPECT_TRUE(wrongType->actions().empty());
    EXPECT_FALSE(wrongType->args().contains(K::actions));

    // A later list replaces an earlier one; a later pair of another type leaves it.
    auto replaced =
        Action::make(ActionType::sequential,
                     {{K::actions, ActionList{a}}, {K::actions, ActionList{b}}, {K::actions, Value(1)}}, 0.5);
    // Traced through the three pairs: the child list becomes {a}, then {b}, and the integer 1 is
    // dropped without touching it, so one child, b, remains. The lists replace each other; they
    // are not joined into {a, b}.
    ASSERT_EQ(replaced->actions().size(), 1u);
    EXPECT_EQ(replaced->actions()[0], b);

    // An optional list of actions counts as a list.
    auto optionalList =
        Action::make(ActionType::sequential, {{K::actions, ArgValue::some(ActionList{a})}}, 0.5);
    // The list is recognised by its payload, so it makes no difference whether it was stored plain
    // or as an optional.
    EXPECT_EQ(optionalList->actions().size(), 1u);
}

// Pairs with the same key are resolved by their order in the vector. Filling the map with plain
// `insert` or `emplace` would keep the first pair and fail here.
TEST(PrimitivesActionTest, LaterPairsReplaceEarlierOnes) {
    auto action = Action::make(ActionType::setOutputStr,
                               {{K::value, Value("first")}, {K::value, Value("second")}}, 0.5);
    // One entry per key: the earlier value is overwritten, not kept beside the later one.
    EXPECT_EQ(action->args().size(), 1u);
    EXPECT_EQ(action->description(), "Output(message: \"second\")");
}

// The child is placed under two parents, once in a child list and once as an argument, and then
// edited. Both parents must show the edit, which proves that neither took a copy and that texts
// are computed when asked for.
TEST(PrimitivesActionTest, ChildrenAreSharedByReference) {
    auto child = moveTo("A", "first", 0.5);
    auto parent = sequential();
    parent->addAction(child);
    parent->addAction(nullptr); // ignored
    auto branch = ifElse({.ifTrue = child});
    // The edit comes after the child was attached to both parents; done before, it would also pass
    // with copies.
    child->mutableArgs().insert_or_assign(K::message, ArgValue::some(Value("changed")));
    EXPECT_EQ(parent->description(), "Move(to: \"A\", message: \"changed\")");
    // With only a true branch the line still ends in a comma before the closing bracket.
    EXPECT_EQ(branch->description(), "If(nil,\n         ifTrue: Move(to: \"A\", message: \"changed\"),\n)");
    // Two calls to `addAction` leave one child, because the null pointer did not take up a slot.
    EXPECT_EQ(parent->actions().size(), 1u);
}

// Sharing by reference allows a record to contain itself. The text must still end, for a cycle
// through child lists and for one through an argument.
TEST(PrimitivesActionTest, ACycleOfChildrenDoesNotRecurse) {
    auto outer = sequential();
    auto inner = sequential();
    outer->addAction(output("x"));
    outer->addAction(inner);
    // Closes the loop: outer holds inner and inner holds outer.
    inner->addAction(outer);
    inner->addAction(output("y"));
    // inner renders outer as empty when met again on its own path.
    EXPECT_EQ(outer->description(), "Output(message: \"x\")\n\nOutput(message: \"y\")");
    // The second cycle runs through the `ifTrue` argument, so the check for records already being
    // rendered must cover arguments as well as children.
    auto self = ifElse({});
    self->mutableArgs().insert_or_assign(K::ifTrue, ArgValue::some(self));
    // The branch is still listed because the argument holds a record; only the text of that record
    // is empty, which leaves nothing between `ifTrue: ` and the comma.
    EXPECT_EQ(self->description(), "If(nil,\n         ifTrue: ,\n)");
    // Break the cycles so the records are released.
    inner->mutableActions().clear();
    // The record owns itself through this argument, so its reference count would never reach zero
    // when the local goes out of scope.
    self->mutableArgs().clear();
}

// Looks at the stored arguments directly, since the text form hides differences in type and, for
// some record types, ignores arguments altogether.
TEST(PrimitivesActionTest, StoredArgumentsAndDefaults) {
    struct MessageCase {
        const char* label;
        std::string text;
        std::optional<std::string> message;
        std::optional<std::string> stored; // none: an optional holding nothing
    };
    // An empty message is replaced only when the typed text qualifies for a default. So "hello"
    // with "" becomes "Typing: hello", while ":cmd" with "" keeps the empty string, and ":cmd"
    // with no message stays absent.
    const std::vector<MessageCase> setTextCases = {
        {"text without message", "hello", std::nullopt, "Typing: hello"},
        {"text with an empty message", "hello", "", "Typing: hello"},
        {"text with a message", "hello", "Entering", "Entering"},
        {"text starting with a colon", ":cmd", std::nullopt, std::nullopt},
        {"colon text with an empty message", ":cmd", "", ""},
        {"empty text", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : setTextCases) {
        auto action = setText(c.text, true, c.message, 1);
        const auto& args = action->args();
        // Presence is asserted before `at`, which throws for a missing key.
        ASSERT_TRUE(args.contains(K::message)) << c.label;
        const ArgValue& message = args.at(K::message);
        // The message stays an optional even when the default text was filled in, which is why it
        // prints as `Optional("Typing: hello")`.
        EXPECT_EQ(message.storage(), ArgValue::Storage::optional) << c.label;
        // An absent message and an empty one are different results, so they are checked
        // separately: the first holds nothing, the second holds "".
        if (c.stored) {
            ASSERT_TRUE(message.text()) << c.label;
            EXPECT_EQ(*message.text(), *c.stored) << c.label;
        } else {
            EXPECT_FALSE(message.holdsValue()) << c.label;
        }
    }

    // The record needs a local of its own, because the reference taken next points into its
    // argument map and would dangle if the record were a temporary.
    auto opened = openApp("Notes", std::nullopt, 2);
    const ArgValue& openMessage = opened->args().at(K::message);
    // Stored plain, unlike the message of setText: the default fills in whenever none is given, so
    // there is always a text to hold.
    EXPECT_EQ(openMessage.storage(), ArgValue::Storage::plain);
    EXPECT_EQ(*openMessage.text(), "Opening the app Notes");
    // Only an absent message gets the default here; an empty one is kept, whereas setText would
    // replace it for ordinary text.
    EXPECT_EQ(*openApp("Notes", "", 2)->args().at(K::message).text(), "");
    EXPECT_EQ(*waitAppStart(std::nullopt, 1)->args().at(K::message).text(), "Waiting for the app to start.");

    // Pauses: constructors without the parameter pause 0.5 s.
    EXPECT_EQ(ifElse({})->waitAfter(), 0.5);
    EXPECT_EQ(assign("a", Value(1))->waitAfter(), 0.5);
    EXPECT_EQ(moveTo("a", std::nullopt, 3)->waitAfter(), 3);

    // Every optional parameter is stored, holding nothing when absent.
    auto branch = ifElse({});
    // Nine entries match the nine fields of IfElseArguments, so null branch pointers are stored as
    // empty optionals too, not skipped.
    EXPECT_EQ(branch->args().size(), 9u);
    for (const auto& [key, arg] : branch->args())
        EXPECT_FALSE(arg.holdsValue()) << caseName(key);

    // Types are kept: a key code is not an integer, flags are not a number.
    auto key = tapKey({36}, {0x20000}, std::nullopt, 0.5);
    ASSERT_TRUE(key->args().at(K::key).get<VirtualKeyCode>());
    EXPECT_EQ(key->args().at(K::key).get<VirtualKeyCode>()->code, 36);
    // The key code is its own payload type, so asking for a Value gives null. Code that reads a
    // key must ask for VirtualKeyCode, even though the text shows a bare 36.
    EXPECT_FALSE(key->args().at(K::key).get<Value>());
    EXPECT_EQ(*key->args().at(K::keyFlags).get<KeyFlagSet>(), KeyFlagSet{0x20000});
    auto by = moveMouseBy(1, 2, {.withCommand = true, .waitAfter = 0.5});
    // The integer literals 1 and 2 become doubles at the call, and the stored value keeps that
    // type; this is why offsets print as 10.0 and not 10.
    EXPECT_TRUE(by->args().at(K::dx).get<Value>()->is<double>());
}

// Checks that names and enumerators map to each other in both directions, and pins a few numeric
// positions.
TEST(PrimitivesActionTest, CaseNames) {
    EXPECT_EQ(caseName(ActionType::sequential), "sequential");
    EXPECT_EQ(caseName(ActionType::setOutputStr), "setOutputStr");
    EXPECT_EQ(caseName(ActionType::clickAtElement), "clickAtElement");
    EXPECT_EQ(caseName(K::concept_), "concept");
    EXPECT_EQ(caseName(K::click), "click");
    EXPECT_EQ(caseName(Trigger::leftClick), "leftClick");
    // Walks the enum by number, which relies on gapless values and on `setOutputStr` being the
    // last enumerator. A type added after it would go untested until this bound is moved; the same
    // holds for `click` in the next loop.
    for (int i = 0; i <= int(ActionType::setOutputStr); ++i)
        EXPECT_EQ(actionTypeFromName(caseName(ActionType(i))), ActionType(i)) << i;
    for (int i = 0; i <= int(K::click); ++i)
        EXPECT_EQ(actionArgKeyFromName(caseName(K(i))), K(i)) << i;
    // Fixed positions catch an enumerator inserted or moved. For argument keys the position
    // matters beyond the number, since it decides the order in which stored arguments are listed.
    EXPECT_EQ(int(K::concept_), 20);
    EXPECT_EQ(int(ActionType::setOutputStr), 25);
    EXPECT_EQ(int(K::click), 33);
    // Near misses in case must fail, and so must "concept_": the trailing underscore belongs to
    // the C++ identifier, while the text form is "concept".
    for (const char* unknown : {"Sequential", "concept_", "", "ifelse", "rightclick"}) {
        EXPECT_FALSE(actionTypeFromName(unknown)) << unknown;
        EXPECT_FALSE(actionArgKeyFromName(unknown)) << unknown;
        EXPECT_FALSE(triggerFromName(unknown)) << unknown;
    }
    EXPECT_EQ(triggerFromName("rightClick"), Trigger::rightClick);
}

} // namespace
} // namespace kv::agent::Primitives
