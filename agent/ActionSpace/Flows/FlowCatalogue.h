#pragma once
// The catalogue of action flows: 24 flow types, each built once on first use (thread-safe) and
// never changed afterwards.

#include "agent/ActionSpace/Flows/ActionFlowProtocol.h"

#include <vector>

namespace kv::agent::flows {

// Pointer flows
const ActionFlowProtocol& Click();
const ActionFlowProtocol& Move();
// Clipboard, screenshot, look-up, wait and open flows
const ActionFlowProtocol& CopyToClipboard();
const ActionFlowProtocol& GetFromClipboard();
const ActionFlowProtocol& SaveScreenshot();
const ActionFlowProtocol& ScreenshotToClipboard();
const ActionFlowProtocol& SoftDictLookup();
const ActionFlowProtocol& Wait();
const ActionFlowProtocol& OpenApp();
// Element and content reading flows
const ActionFlowProtocol& GetElements();
const ActionFlowProtocol& GetContent();
const ActionFlowProtocol& GetAttributesOfElements();
const ActionFlowProtocol& GetCells();
const ActionFlowProtocol& GetCellValue();
const ActionFlowProtocol& ConceptsExist();
const ActionFlowProtocol& WaitForConcepts();
// Response and language-model flows
const ActionFlowProtocol& Respond();
const ActionFlowProtocol& RunLLM();
const ActionFlowProtocol& SummarizePage();
const ActionFlowProtocol& SummarizeOCR();
// Keyboard flows
const ActionFlowProtocol& Typing();
const ActionFlowProtocol& SetValue();
const ActionFlowProtocol& RobustTyping();
const ActionFlowProtocol& Shortcut();

// All 24, in the order of the catalogue's index.
std::vector<FlowType> allFlowTypes();

// Building blocks shared by the catalogue files.
FlowParameter parameter(JSONType type, std::string description,
                        std::optional<std::vector<std::string>> allowed = std::nullopt);
const std::vector<std::string>& spatialRelations();
const std::vector<std::string>& positionPriors();
const std::vector<std::string>& elementRoles();

} // namespace kv::agent::flows
