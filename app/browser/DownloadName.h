#pragma once
// Where a download is written: a single file name inside the Downloads folder, never an existing
// file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::app {

enum class DownloadNameError { noName, cannotCreate };
std::string_view toString(DownloadNameError error);

// The last path component of a suggested name ("../../x.pdf" gives "x.pdf"); noName for "", "."
// or "..", or a name holding a NUL.
std::expected<std::string, DownloadNameError> downloadBaseName(std::string_view suggested);

// "report.pdf", then "report (1).pdf", "report (2).pdf", ...: the n-th candidate for a name.
std::string numberedName(std::string_view name, int n);

// Creates the first free candidate in folder as an empty file (so that two downloads of one name
// never pick the same file) and returns its path.
std::expected<std::filesystem::path, DownloadNameError>
reserveDownloadFile(const std::filesystem::path& folder, std::string_view suggested);

} // namespace kv::app
