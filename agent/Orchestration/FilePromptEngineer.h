#pragma once
// Questions about one file or one note. A file is read afresh for each context (a PDF through its
// page texts, anything else as UTF-8 text) and only its three chunks nearest to the query are given;
// a note is given whole. The chunk vectors of a file are kept while the file is unchanged.

#include "agent/Orchestration/PromptEngineer.h"

#include <filesystem>
#include <mutex>

namespace kv::agent {

enum class FileType { local, note };

class FilePromptEngineer final : public BasePromptEngineer {
public:
    FilePromptEngineer(const std::optional<std::vector<std::string>>& examples, FileType fileType,
                       std::optional<std::filesystem::path> url, std::optional<std::string> text);

    AgentType type() const override { return AgentType::file; }
    std::string description() const override;
    // "file: from <name>" for a file, "file: <note>" for a note, else empty.
    std::string header() const override;
    // The note itself while there is no file; the base block otherwise.
    std::string selectionPrompt(const std::string& query) override;
    std::string retrieveContent(const std::string& query) override;

    void setURL(std::filesystem::path url);
    void setText(std::string text);
    FileType fileType() const;
    std::optional<std::filesystem::path> url() const;
    std::optional<std::string> text() const;

private:
    mutable std::mutex mutex_;
    FileType fileType_;
    std::optional<std::filesystem::path> url_;
    std::optional<std::string> text_;
    ChunkVectorCache chunkVectors_;
};

// The contents of a file as UTF-8 text; none (after the critical line "Error loading file content: "
// and the reason) when it cannot be read or is not UTF-8.
std::optional<std::string> utf8FileText(const std::filesystem::path& file);

} // namespace kv::agent
