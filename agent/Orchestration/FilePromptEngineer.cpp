/*
 * Gives the text of a note, or the parts of a file nearest to a query. The kind, path and note are
 * shared state under mutex_; retrieveContent copies them under the lock, then reads and ranks
 * without it. setURL and setText each switch the kind and clear the other source, whereas the
 * constructor stores whatever combination it is given.
 */
#include "agent/Orchestration/FilePromptEngineer.h"

#include "agent/Orchestration/PdfText.h"
#include "agent/Utilities/CustomLogger.h"
#include "platform/core/Utf8.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kv::agent {

// Opened in binary mode, so the UTF-8 check sees the bytes as they are stored.
std::optional<std::string> utf8FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Saved first, because building and logging the message may change errno.
        const int error = errno;
        actionSpaceLogger().critical("Error loading file content: The file \"" + file.filename().string() +
                                     "\" couldn't be opened: " + std::strerror(error));
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    if (!platform::utf8::isValid(text)) {
        actionSpaceLogger().critical("Error loading file content: The file \"" + file.filename().string() +
                                     "\" couldn't be opened because it isn't in the correct format.");
        return std::nullopt;
    }
    return text;
}

FilePromptEngineer::FilePromptEngineer(const std::optional<std::vector<std::string>>& examples,
                                       FileType fileType, std::optional<std::filesystem::path> url,
                                       std::optional<std::string> text)
    : BasePromptEngineer(examples, {"Summarize the file", "What conclusions are drawn?"}),
      fileType_(fileType), url_(std::move(url)), text_(std::move(text)) {}

std::string FilePromptEngineer::description() const {
    return "Any questions about the file";
}

// The path wins when the constructor was given both a path and a note.
std::string FilePromptEngineer::header() const {
    std::lock_guard lock(mutex_);
    if (url_)
        return caseName(AgentType::file) + ": from " + url_->filename().string();
    if (text_)
        return caseName(AgentType::file) + ": " + *text_;
    return "";
}

// The inner scope frees the mutex before exampleBlock runs. It is not recursive, so base code
// calling back into header() with it held would deadlock.
std::string FilePromptEngineer::selectionPrompt(const std::string& query) {
    {
        std::lock_guard lock(mutex_);
        if (!url_)
            return text_.value_or("");
    }
    return exampleBlock(query);
}

std::string FilePromptEngineer::retrieveContent(const std::string& query) {
    FileType fileType;
    std::optional<std::filesystem::path> url;
    std::optional<std::string> text;
    {
        // Working on copies keeps a slow read from blocking the setters, and a change made
        // meanwhile affects only later calls.
        std::lock_guard lock(mutex_);
        fileType = fileType_;
        url = url_;
        text = text_;
    }
    // The kind decides here, not which source is set: a note engineer built with a path as well
    // still returns its note.
    if (fileType == FileType::note)
        return text.value_or("");
    if (!url)
        return "";
    // Only the exact lower-case extension names a PDF; anything else is read as text.
    const std::optional<std::string> contents =
        url->extension() == ".pdf" ? pdfText(*url) : utf8FileText(*url);
    if (!contents)
        return "";
    // A file that yields no stamp is still searched, just without the vector cache being passed
    // along.
    std::optional<ChunkVectorSource> source;
    if (auto stamp = fileStamp(url->string()))
        source.emplace(ChunkVectorSource{chunkVectors_, *stamp});
    const auto chunks = relevantChunks(query, *contents, 3, source);
    // Failure here looks the same to the caller as an unreadable file: an empty string.
    if (!chunks)
        return "";
    std::string out;
    for (std::size_t i = 0; i < chunks->size(); ++i)
        out += (i ? "\n" : "") + (*chunks)[i];
    return out;
}

void FilePromptEngineer::setURL(std::filesystem::path url) {
    std::lock_guard lock(mutex_);
    fileType_ = FileType::local;
    url_ = std::move(url);
    text_.reset();
}

void FilePromptEngineer::setText(std::string text) {
    std::lock_guard lock(mutex_);
    fileType_ = FileType::note;
    // header() and selectionPrompt() look at the path first, so one left behind would hide the new
    // note.
    url_.reset();
    text_ = std::move(text);
}

FileType FilePromptEngineer::fileType() const {
    std::lock_guard lock(mutex_);
    return fileType_;
}

std::optional<std::filesystem::path> FilePromptEngineer::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

std::optional<std::string> FilePromptEngineer::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

} // namespace kv::agent
