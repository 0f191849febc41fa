/*
 * Checks the flow catalogue, the registry and the script-based flows, from keyword selection to
 * reading a call out of a reply. Small cases are compared in place, while long prompts and the
 * whole catalogue are compared with golden texts. Each registry test builds its own factory rather
 * than using the shared one, so registrations and stored selections do not leak between tests.
 */
#include "agent/ActionSpace/Flows/ActionFlow.h"
#include "agent/ActionSpace/Flows/ActionFlowFactory.h"
#include "agent/ActionSpace/Flows/FlowCatalogue.h"
#include "agent/ActionSpace/Flows/PatternSearch.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <set>

namespace kv::agent {
namespace {

// Asks the full catalogue, not the factory, and collects class names, so "OpenApp" appears here
// where the registry says "Open". The set makes the comparison independent of catalogue order.
std::set<std::string> applicable(const std::string& instruction) {
    std::set<std::string> names;
    for (FlowType type : flows::allFlowTypes())
        if (type->isApplicable(instruction))
            names.insert(type->className);
    return names;
}

TEST(ActionFlows, KeywordTests) {
    struct Case {
        std::string instruction;
        std::set<std::string> flows;
    };
    // These three fit any instruction, even an empty one, and are therefore part of every expected
    // set.
    const std::set<std::string> always{"SoftDictLookup", "ConceptsExist", "Shortcut"};
    // Takes its set by value, so the shared sets stay unchanged when the names are merged in.
    auto with = [&](std::set<std::string> more) {
        more.insert(always.begin(), always.end());
        return more;
    };
    // These five are selected together by "target", although no whole word there asks for reading:
    // keywords match inside words.
    const std::set<std::string> reading{"GetElements", "GetContent", "GetAttributesOfElements", "GetCells",
                                        "GetCellValue"};
    auto withReading = [&](std::set<std::string> more) {
        more.insert(reading.begin(), reading.end());
        return with(more);
    };
    // The capitals in "CLICK" check the lower-casing, and "summarize the targets" checks that hits
    // from different flows add up. Both spellings of robust typing select nothing beyond the
    // constant three.
    const Case cases[] = {
        {"", always},
        {"CLICK the button", with({"Click"})},
        {"Go to settings", with({"Click", "OpenApp", "SetValue", "RobustTyping"})},
        {"target", withReading({})},
        {"Take a screenshot", with({"SaveScreenshot", "ScreenshotToClipboard"})},
        {"save the file", with({"SaveScreenshot"})},
        {"paste from clipboard", with({"CopyToClipboard", "GetFromClipboard", "ScreenshotToClipboard"})},
        {"restart the app", with({"OpenApp"})},
        {"tell me the value", with({"GetCellValue"})},
        {"wait for the page", with({"WaitForConcepts", "Wait"})},
        {"summarize the targets", withReading({"SummarizePage", "SummarizeOCR"})},
        {"run an llm", with({"RunLLM"})},
        {"press enter", with({"Typing", "SetValue", "RobustTyping"})},
        {"robusttyping John Smith", always},
        {"robust typing John Smith", always},
        {"add a reminder", with({"Typing"})},
    };
    // The instruction is added to the failure message, since the sets alone do not tell which case
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(applicable(c.instruction), c.flows) << c.instruction;
}

TEST(ActionFlows, FunctionDefinitions) {
    auto click = functionDefinition(flows::Click());
    EXPECT_EQ((*click.parameters)["required"], nlohmann::json::array({"at"}));
    // Parsed JSON is compared, so the order of the keys in the literal does not matter.
    EXPECT_EQ((*click.parameters)["properties"]["elem"], nlohmann::json::parse(R"({"type":"object",
        "description":"Element to click. Only use this argument if the instruction mentions an element. Do not use this if the `at` argument is provided."})"));
    auto elements = functionDefinition(flows::GetElements());
    // An empty required list is still written as an empty array. This differs from CopyToClipboard
    // below, which declares no list and so has no "required" member.
    EXPECT_EQ((*elements.parameters)["required"], nlohmann::json::array());
    EXPECT_EQ((*elements.parameters)["properties"].size(), 10u);
    EXPECT_EQ((*elements.parameters)["properties"]["anchorRole"]["enum"].size(), 18u);
    auto copy = functionDefinition(flows::CopyToClipboard());
    EXPECT_FALSE(copy.parameters->contains("required"));
    EXPECT_EQ((*copy.parameters)["properties"].size(), 1u);
    // A flow without parameters keeps its object schema but lacks the "properties" member
    // altogether, rather than having an empty one.
    auto paste = functionDefinition(flows::GetFromClipboard());
    EXPECT_FALSE(paste.parameters->contains("properties"));
    EXPECT_FALSE(paste.parameters->contains("required"));
    EXPECT_FALSE(functionDefinition(flows::GetAttributesOfElements())
                     .parameters->at("properties")
                     .at("elems")
                     .contains("items"));
}

// The whole catalogue as one reviewable text: every flow's data and tool-calling definition.
TEST(ActionFlows, CatalogueGolden) {
    // Ordered JSON keeps fields as inserted, so the golden text changes if the assignments below
    // are rearranged.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (FlowType type : flows::allFlowTypes()) {
        nlohmann::ordered_json flow;
        flow["class"] = type->className;
        flow["name"] = type->name;
        flow["description"] = type->description;
        flow["returnType"] = type->returnType ? nlohmann::ordered_json(*type->returnType) : nullptr;
        // Unset keywords are written as the word "always", which keeps them apart from an empty
        // list, a flow that would never fit.
        flow["keywords"] = type->keywords ? nlohmann::ordered_json(*type->keywords) : "always";
        // Stays null for a flow that declares no parameters, so the golden text distinguishes that
        // from an empty object.
        nlohmann::ordered_json parameters = nullptr;
        if (type->parameters) {
            parameters = nlohmann::ordered_json::object();
            for (const auto& [name, p] : *type->parameters)
                parameters[name] = toJson(p);
        }
        flow["parameters"] = parameters;
        flow["requiredParameters"] =
            type->requiredParameters ? nlohmann::ordered_json(*type->requiredParameters) : nullptr;
        // Each example becomes a two-element array, instruction first, and keeps its declared
        // position.
        nlohmann::ordered_json examples = nlohmann::ordered_json::array();
        for (const auto& [instruction, code] : type->examples)
            examples.push_back({instruction, code});
        flow["examples"] = examples;
        all.push_back(flow);
    }
    kv::test::expectGolden("kevolang/flow-catalogue.json", all.dump(2) + "\n");
}

TEST(ActionFlowFactory, Registry) {
    ActionFlowFactory factory;
    // Registration order with the flows' own names; the comparison is by position, so reordering
    // the constructor's list fails here.
    const std::vector<std::string> names{
        "Open",        "Type",       "SetValue",        "RobustTyping",  "Shortcut",
        "Click",       "Move",       "Respond",         "ConceptsExist", "GetAttributesOfElements",
        "GetElements", "GetContent", "WaitForConcepts", "LLM",           "SummarizePage",
        "SummarizeOCR"};
    EXPECT_EQ(factory.functionNames(), names);
    // "Wait" exists in the catalogue but is not among the registered flows, so both lookups by
    // that name must come back empty.
    EXPECT_FALSE(factory.examples("Wait"));
    ASSERT_TRUE(factory.examples("LLM"));
    EXPECT_EQ(*factory.examples("LLM"), flows::RunLLM().examples);
    EXPECT_FALSE(factory.flow("Wait"));
    EXPECT_EQ(factory.flow("Click")->name, "Click");

    // Registers Move under a key already in use. The list grows from 16 to 17 and the name "Click"
    // appears twice, while the map's "Click" entry now points to Move.
    factory.registerFlow("Click", &flows::Move());
    EXPECT_EQ(factory.flows().size(), 17u);
    const std::vector<std::string> after = factory.functionNames();
    EXPECT_EQ(std::count(after.begin(), after.end(), "Click"), 2);
    EXPECT_EQ(factory.mapNameToFlow().at("Click"), &flows::Move());
    // Move is in the list twice, once from the constructor and once from the call above, so a
    // fitting instruction selects it twice.
    auto moving = factory.flows("move and click");
    EXPECT_EQ(std::count(moving.begin(), moving.end(), &flows::Move()), 2);
}

TEST(ActionFlowFactory, PromptsGolden) {
    ActionFlowFactory factory;
    kv::test::expectGolden("kevolang/functions-description-go-to-settings.txt",
                           factory.functionsDescription("Go to settings"));
    // Must follow the functionsDescription call that stores this selection. The catalogue gives
    // seven flows for the same instruction; SoftDictLookup is not registered, which leaves six,
    // here in registration order and under their own names.
    EXPECT_EQ(factory.applicableFlows(), (std::vector<std::string>{"Open", "SetValue", "RobustTyping",
                                                                   "Shortcut", "Click", "ConceptsExist"}));
    kv::test::expectGolden("kevolang/examples-prompt-type-name.txt", factory.examplesPrompt("type my name"));
    // Puts one message on each line: the system text with the functions, the instruction, then the
    // question.
    std::string chat;
    for (const auto& m : factory.chooseFunctionPrompt("open mail"))
        chat += llm::openai::toJson(m).dump() + "\n";
    kv::test::expectGolden("kevolang/choose-function-prompt-open-mail.jsonl", chat);
}

// The third constant flow, SoftDictLookup, is missing because the factory does not register it.
TEST(ActionFlowFactory, SelectionThatFitsNothingButTheAlwaysFlows) {
    ActionFlowFactory factory;
    // "Shortcut" and "ConceptsExist" fit every instruction, so only an empty registry gives the
    // empty texts.
    EXPECT_EQ(factory.flowNames("xyz"), (std::vector<std::string>{"Shortcut", "ConceptsExist"}));
}

TEST(ActionFlow, HeaderSignatureAndSchema) {
    // The id may be any text and goes into the signature as it is. `ratio` has a type without a
    // JSON counterpart, so it must be absent from both the parameter lines and the signature.
    ActionFlow flow("1f", "/// Description: Sends a note\n/// Parameters:\n///   - text: The note text\n"
                          "func sendNote(text: String, ratio: Double) {}");
    EXPECT_EQ(flow.name, "sendNote");
    EXPECT_EQ(flow.functionHeader(),
              "// Function description: Sends a note\n// Parameters:\n//   - text: string, The note text\n"
              "action_1f(text: string)");
    // Without parameters the "Parameters:" heading is left out too, and the signature keeps its
    // empty brackets.
    ActionFlow bare("7", "/// Description: Searches\nfunc searchFlights() {}");
    EXPECT_EQ(bare.functionHeader(), "// Function description: Searches\naction_7()");
    // Declared as text, count, flag, but expected as count, flag, text, because parameters are
    // sorted by name. With no documentation lines, the schema below shows the substitute
    // descriptions.
    ActionFlow three("x", "func f(text: String, count: Int, flag: Bool, ratio: Double) {}");
    EXPECT_EQ(three.functionSignature(), "action_x(count: integer, flag: boolean, text: string)");
    EXPECT_EQ(*three.parameterSchema().parameters, nlohmann::json::parse(R"({"type":"object","required":[],
        "properties":{"count":{"type":"integer","description":"an argument named count"},
        "flag":{"type":"boolean","description":"an argument named flag"},
        "text":{"type":"string","description":"an argument named text"}}})"));
}

TEST(ActionFlow, PromptEngineer) {
    auto a = std::make_shared<ActionFlow>("7", "/// Description: Counts\nfunc count(count: Int) {}");
    ActionFlow::PromptEngineer engineer({a});
    // Checks the joints between the parts: last header, closing functions marker, then the query
    // block with no line break at its end.
    EXPECT_TRUE(engineer.prompt("open mail")
                    .ends_with("action_7(count: integer)\n[/functions]\n[query]\nopen "
                               "mail\n[/query]"));
    // With no flows the two markers remain, with one blank line between them: one break ends the
    // opening marker and the other starts the closing text.
    ActionFlow::PromptEngineer empty({});
    EXPECT_TRUE(empty.prompt().ends_with("[functions]\n\n[/functions]\n"));
    kv::test::expectGolden("kevolang/prompt-engineer-one-flow.txt", engineer.prompt("open mail"));
}

TEST(ActionFlow, ExtractKevoLangCode) {
    struct Case {
        std::string reply;
        std::optional<std::string> code;
    };
    // The unclosed fence in the fourth case is rescued by the search for a bare call. With two
    // blocks only the first is returned, and a block of several lines keeps its inner line break.
    const Case cases[] = {
        {"```swift\naction_7(count: 3)\n```", "action_7(count: 3)"},
        {"I would call action_7(count: 3) here.", "action_7(count: 3)"},
        {"none", std::nullopt},
        {"```swift\naction_7(count: 3)", "action_7(count: 3)"},
        {"```swift\nfirst()\n```\n```swift\nsecond()\n```", "first()"},
        {"```swift\na()\nb()\n```", "a()\nb()"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActionFlow::PromptEngineer::extractKevoLangCode(c.reply), c.code) << c.reply;
    // An error takes the early exit, before any pattern is tried, and gives the same empty result
    // as a reply without code.
    EXPECT_EQ(ActionFlow::PromptEngineer::extractKevoLangCode(std::unexpected(llm::LLMError::noResponse)),
              std::nullopt);
}

TEST(PatternSearch, ExtractionIsLinearOnLargeReplies) {
    // A 200 KB reply without fences or calls must not time out into a wrong answer.
    std::string reply(200 * 1024, 'x');
    // Neither pattern can match here, so both searches run over the whole text before giving up.
    EXPECT_EQ(ActionFlow::PromptEngineer::extractKevoLangCode(reply), std::nullopt);
    std::string fenced = "```swift\n" + std::string(200 * 1024, 'y') + "\n```";
    // The body must come back whole, all 204800 characters, without the fence lines or the line
    // breaks next to them.
    EXPECT_EQ(firstFencedBlock(fenced)->size(), 200u * 1024u);
}

} // namespace
} // namespace kv::agent
