/*
 * Keeps image bytes in files named by their content, and swaps base64 strings inside JSON for
 * references to those files and back. Both directions walk nested arrays and objects:
 * externalize() decodes a string and hands the bytes to put(), internalize() gets them from read()
 * and encodes them again. An object comes from open(), which sees to the folder first, and the
 * folder's path is all it holds. An image that cannot be stored or read leaves its JSON member as
 * it was.
 */
#include "backend/store/ImageFiles.h"

#include "platform/core/Base64.h"
#include "platform/core/FileWrite.h"
#include "platform/core/PrivateFolder.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kv::backend {
namespace {

// Counted in base64 characters, not bytes: 64 of them hold at most 48 bytes. Shorter strings stay
// inline.
constexpr std::size_t smallestImage = 64;
constexpr std::array imageKeys = {"image", "image_base64", "screenshot"};

// Unknown content is still stored, as ".bin". isImageFileName() lists the same extensions, so a
// new one must be added there too, or read() would refuse files that put() wrote.
std::string_view extensionOf(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return ".jpeg";
    if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        return ".png";
    return ".bin";
}

// GLib allocates the digest, so it is copied and then released with g_free. Its 64 lower-case hex
// digits are the form isImageFileName() asks for.
std::string sha256Hex(std::span<const uint8_t> bytes) {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
    std::string hex(digest);
    g_free(digest);
    return hex;
}

// A rename changes the folder's entries, which syncing the file itself does not cover.
bool syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

std::expected<void, std::string> writeWhole(const std::filesystem::path& target,
                                            std::span<const uint8_t> bytes) {
    // The temporary file sits in the target's folder because rename() replaces a name in one step
    // only within one file system. mkostemp writes the real name over the X's, and the later calls
    // use that changed string.
    std::string temporary = (target.parent_path() / ".incoming-XXXXXX").string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(std::string("cannot create an image file: ") + std::strerror(errno));
    int error = 0;
    // The data is synced before the rename; otherwise a crash could leave the final name on an
    // incomplete file.
    const bool written =
        platform::writeAll(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, error) &&
        ::fsync(fd) == 0;
    // An error still at 0 means the cause is in errno, which is taken before close() can change
    // it.
    if (!written && error == 0)
        error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        if (written)
            error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(std::string("cannot write an image file: ") + std::strerror(error));
    }
    syncFolder(target.parent_path());
    return {};
}

// A data URL's head ("data:image/jpeg;base64,") and the base64 after it.
std::pair<std::string_view, std::string_view> splitDataURL(std::string_view text) {
    // The comma stays with the head, so head and base64 joined again give the whole string.
    if (text.starts_with("data:")) {
        const auto comma = text.find(',');
        if (comma != std::string_view::npos)
            return {text.substr(0, comma + 1), text.substr(comma + 1)};
    }
    return {{}, text};
}

bool namesImageFile(const nlohmann::json& object) {
    const auto name = object.find("fileName");
    if (name == object.end() || !name->is_string())
        return false;
    const auto& text = name->get_ref<const std::string&>();
    for (std::string_view extension : {".jpeg", ".jpg", ".png"})
        if (text.ends_with(extension))
            return true;
    return false;
}

} // namespace

bool isImageFileName(std::string_view name) {
    // The first dot must stand at index 64 and only hex digits before it, so a name with a slash
    // or ".." never reaches the folder path.
    const auto dot = name.find('.');
    if (dot != 64)
        return false;
    for (char c : name.substr(0, 64))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    const auto extension = name.substr(64);
    return extension == ".jpeg" || extension == ".png" || extension == ".bin";
}

std::expected<ImageFiles, std::string> ImageFiles::open(std::filesystem::path folder) {
    if (auto made = platform::ownPrivateFolder(folder); !made)
        return std::unexpected("cannot make the image folder: " + made.error());
    return ImageFiles(std::move(folder));
}

std::expected<std::string, std::string> ImageFiles::put(std::span<const uint8_t> bytes) const {
    const std::string name = sha256Hex(bytes) + std::string(extensionOf(bytes));
    const auto target = folder_ / name;
    std::error_code error;
    // The name comes from the content, so a file already there holds this image and is not
    // rewritten. When the check itself fails, exists() returns false and the write is tried.
    if (std::filesystem::exists(target, error))
        return name;
    if (auto written = writeWhole(target, bytes); !written)
        return std::unexpected(written.error());
    return name;
}

std::optional<std::string> ImageFiles::read(std::string_view name) const {
    if (!isImageFileName(name))
        return std::nullopt;
    std::ifstream file(folder_ / std::string(name), std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

void ImageFiles::externalize(nlohmann::json& value) const {
    if (value.is_array()) {
        for (auto& element : value)
            externalize(element);
        return;
    }
    if (!value.is_object())
        return;
    const bool fileDataIsImage = namesImageFile(value);
    for (auto& [key, member] : value.items()) {
        const bool imageKey = std::find(imageKeys.begin(), imageKeys.end(), key) != imageKeys.end() ||
                              (fileDataIsImage && key == "fileData");
        // A reference left by an earlier run is an object whose keys are not image keys, so
        // running this again leaves it unchanged.
        if (!imageKey || !member.is_string()) {
            externalize(member);
            continue;
        }
        const auto [prefix, base64] = splitDataURL(member.get_ref<const std::string&>());
        if (base64.size() < smallestImage)
            continue;
        const auto bytes = platform::base64Decode(base64);
        if (!bytes)
            continue;
        auto name = put(*bytes);
        if (!name)
            continue; // kept inline: nothing is lost when the folder cannot be written
        // With a data URL, "image" becomes {"image_file": "<hex>.png", "image_prefix":
        // "data:image/png;base64,"}. The prefix is a view into the member's own string, so it must
        // be copied before the member is overwritten.
        nlohmann::json reference{{"image_file", *name}};
        if (!prefix.empty())
            reference["image_prefix"] = std::string(prefix);
        member = std::move(reference);
    }
}

void ImageFiles::internalize(nlohmann::json& value) const {
    if (value.is_array()) {
        for (auto& element : value)
            internalize(element);
        return;
    }
    if (!value.is_object())
        return;
    for (auto& [key, member] : value.items()) {
        // For a member that is no object, end() is only a placeholder; the next test checks the
        // type before looking at it.
        const auto file = member.is_object() ? member.find("image_file") : member.end();
        if (!member.is_object() || file == member.end() || !file->is_string()) {
            internalize(member);
            continue;
        }
        const auto bytes = read(file->get_ref<const std::string&>());
        if (!bytes)
            continue;
        // Copied out first, since the assignment below destroys the object that holds it.
        std::string prefix = member.value("image_prefix", std::string());
        member =
            prefix + platform::base64Encode({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    }
}

} // namespace kv::backend
