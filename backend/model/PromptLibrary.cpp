#include "backend/model/PromptLibrary.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace kv::backend {
namespace {

constexpr std::string_view systemMarker = "[system]";
constexpr std::string_view userMarker = "[user]";
constexpr std::size_t maxPromptFileBytes = 256 * 1024;

std::expected<std::string, std::string> readFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return std::unexpected("the prompt file " + file.string() + " cannot be read");
    if (size > maxPromptFileBytes)
        return std::unexpected("the prompt file " + file.string() + " is larger than 256 KiB");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof())
        return std::unexpected("the prompt file " + file.string() + " cannot be read");
    return text.str();
}

// The text after the marker line up to the next marker line (or the end), without its last newline.
std::optional<std::string> section(std::string_view text, std::string_view marker) {
    std::size_t start = std::string_view::npos;
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        const bool isMarker = line == systemMarker || line == userMarker;
        if (start != std::string_view::npos && isMarker) {
            std::string_view body = text.substr(start, lineStart - start);
            while (body.ends_with('\n'))
                body.remove_suffix(1);
            return std::string(body);
        }
        if (line == marker)
            start = std::min(lineEnd + 1, text.size());
        lineStart = lineEnd + 1;
    }
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view body = text.substr(start);
    while (body.ends_with('\n'))
        body.remove_suffix(1);
    return std::string(body);
}

bool isName(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

} // namespace

std::expected<std::string, std::string> fillPlaceholders(std::string_view text,
                                                         const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        const std::size_t open = text.find("{{", position);
        if (open == std::string_view::npos) {
            out.append(text.substr(position));
            return out;
        }
        out.append(text.substr(position, open - position));
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos)
            return std::unexpected("a placeholder is not closed");
        std::string_view name = text.substr(open + 2, close - open - 2);
        const bool conditional = name.starts_with('?');
        if (conditional)
            name.remove_prefix(1);
        if (!isName(name))
            return std::unexpected("\"{{" + std::string(text.substr(open + 2, close - open - 2)) +
                                   "}}\" is not a placeholder");
        const auto value = values.find(std::string(name));
        if (value == values.end())
            return std::unexpected("no value for the placeholder \"" + std::string(name) + "\"");
        position = close + 2;
        if (!conditional) {
            out.append(value->second);
            continue;
        }
        const std::string end = "{{/" + std::string(name) + "}}";
        const std::size_t endAt = text.find(end, position);
        if (endAt == std::string_view::npos)
            return std::unexpected("the section \"" + std::string(name) + "\" is not closed");
        if (!value->second.empty()) {
            auto inner = fillPlaceholders(text.substr(position, endAt - position), values);
            if (!inner)
                return inner;
            out.append(*inner);
        }
        position = endAt + end.size();
    }
}

PromptLibrary::PromptLibrary(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path PromptLibrary::defaultFolder() {
    if (const char* folder = std::getenv("KV_BACKEND_PROMPTS"); folder && *folder)
        return folder;
    std::error_code ignored;
#ifdef KV_BACKEND_PROMPTS_BUILD_DIR
    if (std::filesystem::is_directory(KV_BACKEND_PROMPTS_BUILD_DIR, ignored))
        return KV_BACKEND_PROMPTS_BUILD_DIR;
#endif
    // Installed beside the program: <prefix>/bin/kv-backend and <prefix>/share/kevolta/prompts.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    if (!program.empty()) {
        const auto beside = program.parent_path().parent_path() / "share" / "kevolta" / "prompts";
        if (std::filesystem::is_directory(beside, ignored))
            return beside;
    }
#ifdef KV_BACKEND_PROMPTS_INSTALL_DIR
    return KV_BACKEND_PROMPTS_INSTALL_DIR;
#else
    return "/usr/share/kevolta/prompts";
#endif
}

std::expected<Prompt, std::string>
PromptLibrary::render(std::string_view name, const std::map<std::string, std::string>& values) const {
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string_view::npos)
        return std::unexpected("\"" + std::string(name) + "\" is not a prompt name");
    const auto file = folder_ / (std::string(name) + ".txt");
    auto text = readFile(file);
    if (!text)
        return std::unexpected(text.error());
    const auto system = section(*text, systemMarker);
    const auto user = section(*text, userMarker);
    if (!system || !user)
        return std::unexpected("the prompt file " + file.string() + " lacks its [system] or [user] line");
    auto filledSystem = fillPlaceholders(*system, values);
    auto filledUser = filledSystem ? fillPlaceholders(*user, values) : filledSystem;
    if (!filledSystem || !filledUser)
        return std::unexpected("the prompt file " + file.string() + ": " +
                               (filledSystem ? filledUser.error() : filledSystem.error()));
    return Prompt{std::move(*filledSystem), std::move(*filledUser)};
}

} // namespace kv::backend
