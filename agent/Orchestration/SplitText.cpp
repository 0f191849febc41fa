/*
 * Cuts a text into lines and gathers them into chunks with a sliding window. linePieces() measures
 * each line in grapheme clusters, and splitText() keeps the open chunk in a deque whose summed
 * length is total. Closing a chunk copies it out and then drops lines from its front, so what
 * remains is the overlap.
 */
#include "agent/Orchestration/SplitText.h"

#include "llm/Log.h"
#include "platform/core/Graphemes.h"

#include <cstdio>
#include <deque>
#include <utility>

namespace kv::agent {

namespace {

struct Piece {
    std::string text;
    int length = 0;
};

std::vector<Piece> linePieces(std::string_view text) {
    std::vector<Piece> out;
    Piece current;
    for (auto& cluster : platform::graphemeClusters(text)) {
        if (cluster == "\n") {
            if (current.length > 0)
                out.push_back(std::move(current));
            current = {};
            continue;
        }
        current.text += cluster;
        ++current.length;
    }
    if (current.length > 0)
        out.push_back(std::move(current));
    return out;
}

std::string joinedPieces(const std::deque<Piece>& pieces) {
    std::string out;
    for (const auto& piece : pieces)
        out += piece.text;
    return out;
}

} // namespace

std::vector<std::string> splitText(std::string_view text, int chunkSize, int chunkOverlap) {
    std::vector<std::string> result;
    std::deque<Piece> current;
    int total = 0;
    for (auto& piece : linePieces(text)) {
        const int n = piece.length;
        if (total + n > chunkSize) {
            if (total > chunkSize) {
                const std::string message = "Created a chunk of size " + std::to_string(total) +
                                            ",\nwhich is longer than the specified " +
                                            std::to_string(chunkSize);
                llm::printLine(message);
            }
            if (!current.empty()) {
                result.push_back(joinedPieces(current));
                // Drops lines until the rest is within the overlap and also leaves room for the
                // new line. With chunkSize 10, chunkOverlap 4 and three lines of 4, the third
                // closes a chunk of 8; one line is dropped, and the last chunk holds lines two and
                // three.
                while (!current.empty() && (total > chunkOverlap || (total + n > chunkSize && total > 0))) {
                    total -= current.front().length;
                    current.pop_front();
                }
            }
        }
        total += n;
        current.push_back(std::move(piece));
    }
    result.push_back(joinedPieces(current));
    return result;
}

} // namespace kv::agent
