#pragma once
// The text of a PDF file: the texts of its pages joined by line feeds, pages without text left out.

#include <filesystem>
#include <optional>
#include <string>

namespace kv::agent {

// None when the file cannot be opened as a PDF document (or is locked).
std::optional<std::string> pdfText(const std::filesystem::path& file);

} // namespace kv::agent
