#pragma once
// Primitives that touch the system rather than the user interface: the clipboard's text, pausing
// a program, and text files of the result folder.

#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"
#include "agent/Core/OutcomeV2.h"

#include <optional>
#include <string>

namespace kv::agent {

inline constexpr const char* kDefaultResultFile = "KevoltaActionResult.txt";
// The longest wait a program may ask for, in seconds.
inline constexpr long long kMaxWaitSeconds = 24 * 60 * 60;

std::shared_ptr<OutcomeV2> CopyToClipboard(const std::string& text, const PrimitiveEnvironment& env);
std::string GetFromClipboard(const PrimitiveEnvironment& env);
// Blocks for n units ("s" or "ms") on the environment's clock; false when cancelled. Throws
// OutcomeError for another unit.
bool Wait(long long n, const std::string& unit, const PrimitiveEnvironment& env);
// The trimmed text of a file of the result folder; throws OutcomeError (failure) otherwise.
std::string ReadFile(const std::string& path, const PrimitiveEnvironment& env);
// Writes (overwrite) or appends the unescaped text to a file of the result folder; throws
// OutcomeError (failure) when it cannot.
std::shared_ptr<OutcomeV2> WriteToFile(const std::string& text, const std::optional<std::string>& path,
                                       bool overwrite, const PrimitiveEnvironment& env);

std::optional<Value> copyToClipboardPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
std::optional<Value> getFromClipboardPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
std::optional<Value> waitPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
std::optional<Value> readFilePrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
// The shared body of the controllers' writeToFile: "text", "path" else "filePath", "overwrite".
std::optional<Value> writeToFilePrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);

} // namespace kv::agent
