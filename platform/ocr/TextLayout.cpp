#include "platform/ocr/TextLayout.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kv::platform {
namespace {

// Grey levels within this distance of a run's first pixel belong to the run.
constexpr int kFlatTolerance = 8;
// A flat run this long along a row is background (glyph strokes are shorter).
constexpr int kFlatRowRun = 24;
// A flat run this long down a column is a rule or an edge (taller than the tallest stem of UI text).
constexpr int kFlatColumnRun = 64;
// Bands taller than this many typical lines get a full layout analysis.
constexpr double kBlockLines = 4.0;

struct Run {
    int begin = 0, end = 0; // [begin, end)
    int tallest = 0;        // the tallest row run merged into it
    int height() const { return end - begin; }
};

// 1 where a pixel might be text: not part of a long flat run along its row or down its column.
std::vector<uint8_t> inkMask(std::span<const uint8_t> gray, int width, int height) {
    std::vector<uint8_t> ink(gray.size(), 1);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = gray.data() + size_t(y) * width;
        uint8_t* out = ink.data() + size_t(y) * width;
        for (int x0 = 0; x0 < width;) {
            int x1 = x0 + 1;
            while (x1 < width && std::abs(row[x1] - row[x0]) <= kFlatTolerance)
                ++x1;
            if (x1 - x0 >= kFlatRowRun)
                std::fill(out + x0, out + x1, uint8_t(0));
            x0 = x1;
        }
    }
    for (int x = 0; x < width; ++x) {
        for (int y0 = 0; y0 < height;) {
            const int first = gray[size_t(y0) * width + x];
            int y1 = y0 + 1;
            while (y1 < height && std::abs(gray[size_t(y1) * width + x] - first) <= kFlatTolerance)
                ++y1;
            if (y1 - y0 >= kFlatColumnRun)
                for (int y = y0; y < y1; ++y)
                    ink[size_t(y) * width + x] = 0;
            y0 = y1;
        }
    }
    return ink;
}

// Runs of true entries, each as [begin, end).
std::vector<Run> runsOf(const std::vector<bool>& marked) {
    std::vector<Run> runs;
    for (int i = 0, n = int(marked.size()); i < n;) {
        if (!marked[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && marked[j])
            ++j;
        runs.push_back({i, j, j - i});
        i = j;
    }
    return runs;
}

// Joins row runs that belong to one line: runs closer than a quarter of the taller one, and small
// marks (dots, accents, underlines) within reach of a line.
std::vector<Run> mergeLines(const std::vector<Run>& runs) {
    std::vector<Run> merged;
    for (const Run& run : runs) {
        if (!merged.empty()) {
            Run& last = merged.back();
            const int gap = run.begin - last.end;
            const int big = std::max(last.tallest, run.height());
            const int small = std::min(last.tallest, run.height());
            const bool close = gap < std::max(2, big / 4);
            const bool mark = small * 5 < big * 2 && gap * 5 < big * 3;
            if (close || mark) {
                last.end = run.end;
                last.tallest = big;
                continue;
            }
        }
        merged.push_back(run);
    }
    return merged;
}

// Column runs of a band, joined across gaps narrower than minGap.
std::vector<Run> mergeColumns(const std::vector<Run>& runs, int minGap) {
    std::vector<Run> merged;
    for (const Run& run : runs) {
        if (!merged.empty() && run.begin - merged.back().end < minGap) {
            merged.back().end = run.end;
            continue;
        }
        merged.push_back(run);
    }
    return merged;
}

// The median height of the row runs, marks (dots, accents, rules) left out when there is text.
int typicalLineHeight(const std::vector<Run>& rowRuns) {
    constexpr int kMark = 4;
    std::vector<int> heights;
    for (const Run& run : rowRuns)
        if (run.height() >= kMark)
            heights.push_back(run.height());
    if (heights.empty())
        for (const Run& run : rowRuns)
            heights.push_back(run.height());
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return std::max(1, heights[heights.size() / 2]);
}

// A rectangle of the image: [x0, x1) x [y0, y1).
struct Area {
    int x0, x1, y0, y1;
};

// Recursive cuts: an area is cut at blank rows into bands, each band at blank columns into pieces,
// and each piece is cut again, until nothing more can be cut. Areas that cannot be cut are the leaves.
class Cutter {
public:
    struct Leaf {
        Area area;             // tightened to its ink
        std::vector<Run> runs; // its row runs (absolute rows)
        size_t lines = 0;      // the runs once marks are joined to their lines
    };

    Cutter(std::vector<uint8_t> ink, int width) : ink_(std::move(ink)), width_(width) {}

    void cut(const Area& area, int depth) {
        for (const Run& band : mergeLines(rowRuns(area))) {
            const Area bandArea{area.x0, area.x1, band.begin, band.end};
            const std::vector<Run> pieces = columnPieces(bandArea, columnGap(band));
            if (pieces.empty())
                continue;
            if (pieces.size() > 1 && depth < kMaxDepth) {
                for (const Run& piece : pieces)
                    cut({piece.begin, piece.end, band.begin, band.end}, depth + 1);
                continue;
            }
            const Area pieceArea{pieces.front().begin, pieces.back().end, band.begin, band.end};
            const std::vector<Run> runs = rowRuns(pieceArea);
            const std::vector<Run> lines = mergeLines(runs);
            if (lines.size() > 1 && depth < kMaxDepth) {
                cut(pieceArea, depth + 1);
                continue;
            }
            if (lines.empty() || isEdge(pieceArea.x1 - pieceArea.x0, lines.back().end - lines.front().begin))
                continue;
            leaves.push_back(
                {{pieceArea.x0, pieceArea.x1, lines.front().begin, lines.back().end}, runs, lines.size()});
        }
    }

    std::vector<Leaf> leaves;

private:
    static constexpr int kMaxDepth = 12;

    // A thin upright sliver taller than a line of text: the shaded edge of a button or field.
    static bool isEdge(int width, int height) {
        constexpr int kThin = 6, kTall = 24;
        return width <= kThin && height > kTall && height >= 5 * width;
    }

    bool inkAt(int x, int y) const { return ink_[size_t(y) * width_ + x] != 0; }

    // Runs of rows with ink inside the area, as absolute rows.
    std::vector<Run> rowRuns(const Area& a) const {
        std::vector<bool> rows(a.y1 - a.y0);
        for (int y = a.y0; y < a.y1; ++y)
            for (int x = a.x0; x < a.x1 && !rows[y - a.y0]; ++x)
                rows[y - a.y0] = inkAt(x, y);
        std::vector<Run> runs = runsOf(rows);
        for (Run& run : runs) {
            run.begin += a.y0;
            run.end += a.y0;
        }
        return runs;
    }

    // Runs of columns with ink inside the area, joined across gaps narrower than minGap.
    std::vector<Run> columnPieces(const Area& a, int minGap) const {
        std::vector<bool> columns(a.x1 - a.x0);
        for (int y = a.y0; y < a.y1; ++y)
            for (int x = a.x0; x < a.x1; ++x)
                if (!columns[x - a.x0] && inkAt(x, y))
                    columns[x - a.x0] = true;
        std::vector<Run> pieces = mergeColumns(runsOf(columns), minGap);
        for (Run& piece : pieces) {
            piece.begin += a.x0;
            piece.end += a.x0;
        }
        return pieces;
    }

    // Words of one line sit closer than one and a half line heights. Across a band of several lines
    // (or one taller than a line of interface text), a blank stripe down the whole band already
    // separates columns, so a narrow one suffices.
    static int columnGap(const Run& band) {
        constexpr int kNarrowest = 12;
        constexpr int kTallestLine = 40;
        if (band.height() > kTallestLine || band.height() * 2 > band.tallest * 3)
            return kNarrowest;
        return std::max(kNarrowest, band.tallest * 3 / 2);
    }

    std::vector<uint8_t> ink_;
    int width_;
};

uint8_t mostCommonLevel(std::span<const uint8_t> gray, int width, const TextSegment& s) {
    std::array<int, 256> histogram{};
    for (int y = s.y; y < s.y + s.height; ++y)
        for (int x = s.x; x < s.x + s.width; ++x)
            ++histogram[gray[size_t(y) * width + x]];
    return uint8_t(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

} // namespace

std::vector<TextSegment> findTextSegments(std::span<const uint8_t> gray, int width, int height) {
    if (width <= 0 || height <= 0 || gray.size() < size_t(width) * size_t(height))
        return {};
    Cutter cutter(inkMask(gray, width, height), width);
    cutter.cut({0, width, 0, height}, 0);
    if (cutter.leaves.empty())
        return {};
    std::vector<Run> allRuns;
    for (const auto& leaf : cutter.leaves)
        allRuns.insert(allRuns.end(), leaf.runs.begin(), leaf.runs.end());
    const int typicalLine = typicalLineHeight(allRuns);

    std::vector<TextSegment> segments;
    for (const auto& leaf : cutter.leaves) {
        TextSegment segment;
        segment.x = leaf.area.x0;
        segment.width = leaf.area.x1 - leaf.area.x0;
        segment.y = leaf.area.y0;
        segment.height = leaf.area.y1 - leaf.area.y0;
        if (leaf.lines == 1 && segment.height * 2 <= typicalLine * 3)
            segment.kind = SegmentKind::singleLine;
        else if (segment.height <= typicalLine * kBlockLines)
            segment.kind = SegmentKind::block;
        else
            segment.kind = SegmentKind::region;
        segment.background = mostCommonLevel(gray, width, segment);
        segments.push_back(segment);
    }
    return segments;
}

} // namespace kv::platform
