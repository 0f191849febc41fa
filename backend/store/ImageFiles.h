#pragma once
// Images kept as files beside the database: each under the SHA-256 of its bytes ("<hex>.jpeg",
// ".png" or ".bin" by its signature), written whole or not at all (a temporary file renamed into place
// after a sync), so that a row names a file that is complete. The same image is stored once.
//
// JSON records carry images as base64 strings under a few keys ("image", "image_base64", "screenshot",
// and "fileData" beside an image "fileName"); externalize() moves them into files and leaves
// {"image_file": NAME} in their place (with "image_prefix" for a data-URL head), internalize() puts
// them back.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::backend {

class ImageFiles {
public:
    // The folder is made when missing.
    static std::expected<ImageFiles, std::string> open(std::filesystem::path folder);

    // The file's name (never a path).
    std::expected<std::string, std::string> put(std::span<const uint8_t> bytes) const;
    // Absent for a name that is not one this class made, or a file that is gone.
    std::optional<std::string> read(std::string_view name) const;

    void externalize(nlohmann::json& value) const;
    void internalize(nlohmann::json& value) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    explicit ImageFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

// Whether a name has the form put() gives: 64 lower-case hex digits and one of the extensions.
bool isImageFileName(std::string_view name);

} // namespace kv::backend
