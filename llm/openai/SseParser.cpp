#include "llm/openai/SseParser.h"

#include <cstring>

namespace kv::llm::openai {
namespace {

// The offset of the first CR or LF at or after from, or the size when there is none.
std::size_t lineEnd(std::string_view bytes, std::size_t from) {
    const char* begin = bytes.data() + from;
    const std::size_t length = bytes.size() - from;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', length));
    const std::size_t searched = lf ? static_cast<std::size_t>(lf - begin) : length;
    const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', searched));
    return from + (cr ? static_cast<std::size_t>(cr - begin) : searched);
}

} // namespace

void SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (started_) {
        feedLines(bytes, out);
        return;
    }
    // A byte-order mark may open the stream, split like anything else: hold the first bytes.
    head_.append(bytes);
    if (head_.size() < bom.size() && bom.starts_with(head_))
        return;
    started_ = true;
    std::string head = std::move(head_);
    head_.clear();
    std::string_view rest = head;
    if (rest.starts_with(bom))
        rest.remove_prefix(bom.size());
    feedLines(rest, out);
}

void SseParser::feedLines(std::string_view bytes, std::vector<SseEvent>& out) {
    if (overflowed_)
        return;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (lastWasCR_ && c == '\n') {
            lastWasCR_ = false;
            ++i;
            continue;
        }
        lastWasCR_ = false;
        if (c == '\n' || c == '\r') {
            lastWasCR_ = c == '\r';
            processLine(line_, out);
            line_.clear();
            ++i;
            continue;
        }
        // Take the run up to the next line end at once; a line whole in these bytes is not copied.
        const std::size_t end = lineEnd(bytes, i);
        if (line_.empty() && end < bytes.size() && end - i <= maxLineBytes_) {
            processLine(bytes.substr(i, end - i), out);
            lastWasCR_ = bytes[end] == '\r';
            i = end + 1;
            continue;
        }
        line_.append(bytes.substr(i, end - i));
        if (line_.size() > maxLineBytes_) {
            overflowed_ = true;
            line_.clear();
            return;
        }
        i = end;
    }
}

void SseParser::finish(std::vector<SseEvent>& out) {
    if (!started_) {
        started_ = true;
        std::string head = std::move(head_);
        head_.clear();
        if (head != "\xEF\xBB" && head != "\xEF")
            feedLines(head, out);
    }
    if (!line_.empty()) {
        processLine(line_, out);
        line_.clear();
    }
    dispatch(out);
}

void SseParser::processLine(std::string_view line, std::vector<SseEvent>& out) {
    if (line.empty()) {
        dispatch(out);
        return;
    }
    if (line.front() == ':')
        return;
    std::string_view field = line;
    std::string_view value;
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (field == "data") {
        data_.reserve(data_.size() + value.size() + 1); // the line break below must not move the text
        data_.append(value);
        data_.push_back('\n');
        hasData_ = true;
    } else if (field == "event") {
        event_.assign(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos)
            id_.assign(value);
    }
    // "retry" and unknown fields are ignored.
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
    if (hasData_) {
        data_.pop_back();
        out.push_back(SseEvent{event_.empty() ? "message" : event_, std::move(data_), id_});
    }
    data_.clear();
    event_.clear();
    hasData_ = false;
}

} // namespace kv::llm::openai
