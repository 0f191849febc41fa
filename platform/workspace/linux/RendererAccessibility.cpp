/*
 * Tells from the files on disk whether a program runs on the Chromium engine, and adds the
 * accessibility switch to an Exec line. isChromiumBased finds the program's real file, collects
 * folders from its location and from paths named in it if it is a script, and looks for the
 * resource packs in each. withRendererAccessibility only edits text and does not ask about the
 * engine, so the caller has to decide first.
 */
#include "platform/workspace/linux/RendererAccessibility.h"

#include "platform/core/GObjectPtr.h"

#include <glib.h>

#include <fstream>
#include <set>
#include <system_error>
#include <vector>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// Paths beyond this point in a script are not seen.
constexpr std::size_t kWrapperBytes = 64 * 1024; // launcher scripts are a few kilobytes
constexpr std::size_t kWrapperPaths = 64;

bool holdsResourcePacks(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / "resources.pak", error) &&
           fs::is_regular_file(folder / "chrome_100_percent.pak", error);
}

fs::path resolve(const std::string& program) {
    GCharPtr found(g_find_program_in_path(program.c_str()));
    if (!found)
        return {};
    std::error_code error;
    fs::path real = fs::canonical(found.get(), error);
    return error ? fs::path() : real;
}

// The absolute paths a launcher script names ("/usr/lib/app", "/opt/app/app"), when it is a script.
std::vector<fs::path> pathsNamedByScript(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(kWrapperBytes, '\0');
    // A shorter file sets the stream's fail state, but gcount still gives the bytes read.
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    if (!text.starts_with("#!"))
        return {};
    auto pathCharacter = [](char c) {
        return g_ascii_isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    };
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < text.size() && paths.size() < kWrapperPaths; ++i) {
        // A path starts only where no path character precedes the slash: "DIR=/opt/app" yields
        // "/opt/app", while "lib/app" yields nothing.
        if (text[i] != '/' || (i > 0 && pathCharacter(text[i - 1])))
            continue;
        std::size_t end = i;
        while (end < text.size() && pathCharacter(text[end]))
            ++end;
        if (end - i > 1)
            paths.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return paths;
}

} // namespace

bool isChromiumBased(const std::string& program) {
    const fs::path binary = resolve(program);
    if (binary.empty())
        return false;
    // The second folder covers wrappers: for "editor/bin/run" the packs are looked for in
    // "editor/bin" and "editor".
    std::set<fs::path> folders{binary.parent_path(), binary.parent_path().parent_path()};
    for (const auto& named : pathsNamedByScript(binary)) {
        std::error_code error;
        folders.insert(fs::is_directory(named, error) ? named : named.parent_path());
    }
    for (const auto& folder : folders)
        if (!folder.empty() && holdsResourcePacks(folder))
            return true;
    return false;
}

std::string withRendererAccessibility(const std::string& exec) {
    const std::string flag = kRendererAccessibilitySwitch;
    if (exec.find(flag) != std::string::npos)
        return exec;
    // A standalone "--": everything after it is an argument, never a switch.
    for (std::size_t at = exec.find("--"); at != std::string::npos; at = exec.find("--", at + 2)) {
        // Blanks or the ends of the line must enclose the dashes, so those in "--x--y" do not
        // count.
        const bool startsToken = at == 0 || exec[at - 1] == ' ' || exec[at - 1] == '\t';
        const bool endsToken = at + 2 == exec.size() || exec[at + 2] == ' ' || exec[at + 2] == '\t';
        if (startsToken && endsToken)
            return exec.substr(0, at) + flag + " " + exec.substr(at);
    }
    return exec + " " + flag;
}

} // namespace kv::platform
