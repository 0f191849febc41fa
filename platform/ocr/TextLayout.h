#pragma once
// Finding where text can be on a screen image before recognising it. The image is cut at blank rows
// into horizontal bands (a cut needs a gap wide enough that it never falls inside a line of text,
// between a letter and its dot or accent, say), and each band at wide blank columns into segments,
// which can then be recognised independently and in parallel. Only uniform stretches count as blank:
// long flat runs along a row (backgrounds, horizontal rules) and long flat runs down a column (vertical
// rules, panel edges). Anything else might be text, so doubt makes a segment larger, never drops text.

#include <cstdint>
#include <span>
#include <vector>

namespace kv::platform {

enum class SegmentKind {
    singleLine, // one line of text
    block,      // a few lines, or text of mixed sizes
    region      // a tall area that may hold columns, pictures and text: needs a full layout analysis
};

struct TextSegment {
    int x = 0, y = 0, width = 0, height = 0; // pixels, top-left origin
    SegmentKind kind = SegmentKind::singleLine;
    uint8_t background = 255; // the segment's most common grey level
    friend bool operator==(const TextSegment&, const TextSegment&) = default;
};

// Segments in reading order (bands top to bottom, segments of a band left to right). `gray` holds
// width x height grey levels, row by row. An image without any ink gives no segments.
std::vector<TextSegment> findTextSegments(std::span<const uint8_t> gray, int width, int height);

} // namespace kv::platform
