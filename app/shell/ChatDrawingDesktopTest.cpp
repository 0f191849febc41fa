// The chat as it is drawn in the real program. The fast agent's program asks the loopback language
// service, whose long Markdown answer streams slowly into the chat's monologue card, in many pieces.
// The toolkit warns of no widget given a negative size, neither at start nor once the chat has
// filled; and while the answer grows and after it has ended, no two rows of the chat cover each other
// on screen, no text lies outside its row, and no row (the user's bubble among them) is cut at the
// sides of the chat, as assistive technology reads their frames.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* languageService = "/Language-service-with-streaming/language_service_3";

// A long answer in pieces of a few words, a piece every 500 ms.
constexpr std::size_t kPiecesPerPart = 6;

json streamedAnswer() {
    std::string text = "Here is the week's plan, day by day, with what to bring and where to meet.\n\n";
    for (int day = 1; day <= 7; ++day)
        text += "- Day " + std::to_string(day) +
                ": a walk along the river in the morning, lunch at the market hall, and an afternoon "
                "at the museum of science with the children, back home before dinner.\n";
    text += "\n";
    text += "That is all for the week.";
    // Every few pieces the stream waits for the test ("part-1", "part-2", ...), which lets it go on
    // once it has read the rows: the rows are read while the answer grows, however busy the machine.
    json chunks = json::array();
    for (std::size_t at = 0, piece = 0; at < text.size(); at += 24, ++piece) {
        json chunk = {{"data", text.substr(at, 24)}, {"delay_ms", 100}};
        if (piece > 0 && piece % kPiecesPerPart == 0)
            chunk["hold"] = "part-" + std::to_string(piece / kPiecesPerPart);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// The fast agent's program asks the language service, whose answer streams into the chat, then opens
// the Go page again once the whole answer has arrived.
json streamingRoutes(const std::string& donePage) {
    const std::string program = "<explanation>\nI ask for the plan.\n</explanation>\n"
                                "```javascript\nvar plan = ask(\"Plan the week\");\nopen(" +
                                json(donePage).dump() + ");\n```";
    const json answer = {{"headers", {{"Content-Type", "text/plain"}}}, {"chunks", streamedAnswer()}};
    json routes = handOverRoutes(json::array({route("POST", languageService, json::array({answer}))}));
    routes[0]["replies"][0]["json"]["text"] = program;
    return routes;
}

// A row of the chat and the texts drawn in it.
struct ChatRow {
    FoundWidget row;
    std::vector<FoundWidget> texts; // the row's static texts with a place on screen
};

bool onScreen(const platform::Rect& frame) {
    return frame.width() > 0 && frame.height() > 0;
}

bool cover(const platform::Rect& a, const platform::Rect& b) {
    return onScreen(a) && onScreen(b) && a.minY() < b.maxY() && b.minY() < a.maxY() && a.minX() < b.maxX() &&
           b.minX() < a.maxX();
}

bool inside(const platform::Rect& inner, const platform::Rect& outer) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
}

// The rows of the chat at one moment (the children of the list between its two spacers), with their
// texts.
std::vector<ChatRow> readRows(AppDriver& app, const FoundWidget& chat) {
    auto parts = app.childrenOf(chat);
    if (parts.size() != 3)
        return {};
    std::vector<ChatRow> rows;
    for (const auto& row : app.childrenOf(parts[1])) {
        ChatRow read{row, {}};
        for (auto& widget : app.descendantsOf(row))
            if (widget.role == "AXStaticText" && onScreen(widget.frame) && !widget.name.empty())
                read.texts.push_back(widget);
        rows.push_back(std::move(read));
    }
    return rows;
}

bool sameFrames(const std::vector<FoundWidget>& a, const std::vector<FoundWidget>& b) {
    return std::ranges::equal(a, b, [](const FoundWidget& x, const FoundWidget& y) {
        return x.frame.minX() == y.frame.minX() && x.frame.minY() == y.frame.minY() &&
               x.frame.width() == y.frame.width() && x.frame.height() == y.frame.height();
    });
}

bool sameFrames(const std::vector<ChatRow>& a, const std::vector<ChatRow>& b) {
    return std::ranges::equal(a, b, [](const ChatRow& x, const ChatRow& y) {
        return sameFrames({x.row}, {y.row}) && sameFrames(x.texts, y.texts);
    });
}

// The rows as drawn while the chat stands still: two readings in a row that agree (a frame is read at
// a time, and a reading taken while the toolkit places the rows or the chat scrolls mixes two
// layouts); none when they differ.
std::optional<std::vector<ChatRow>> chatRows(AppDriver& app, const FoundWidget& chat) {
    auto rows = readRows(app, chat);
    if (rows.empty() || !sameFrames(rows, readRows(app, chat)))
        return std::nullopt;
    return rows;
}

// The scrolled area the chat's list is seen through: the smallest one on screen at the list's left edge.
std::optional<platform::Rect> scrolledAreaOf(AppDriver& app, const FoundWidget& chat) {
    std::optional<platform::Rect> smallest;
    for (const auto& area : app.findAll("AXScrollArea", "", Presence::onScreen)) {
        const auto& frame = area.frame;
        const bool holds = frame.minX() <= chat.frame.minX() && chat.frame.minX() < frame.maxX() &&
                           frame.minY() < chat.frame.maxY() && chat.frame.minY() < frame.maxY();
        if (holds && (!smallest || frame.width() * frame.height() < smallest->width() * smallest->height()))
            smallest = frame;
    }
    return smallest;
}

std::string describe(const platform::Rect& frame) {
    std::ostringstream out;
    out << "x " << frame.minX() << " to " << frame.maxX() << ", y " << frame.minY() << " to " << frame.maxY();
    return out.str();
}

std::string describe(const std::vector<ChatRow>& rows) {
    std::ostringstream out;
    for (const auto& row : rows) {
        out << "row " << describe(row.row.frame) << "\n";
        for (const auto& text : row.texts)
            out << "  '" << text.name.substr(0, 40) << "' " << describe(text.frame) << "\n";
    }
    return out.str();
}

// What is drawn wrongly: rows that cover each other, a text outside its row, a row or text cut at the
// sides of the chat's viewport, texts of two rows that cover each other.
std::string faults(const std::vector<ChatRow>& rows, const platform::Rect& viewport) {
    std::ostringstream out;
    const auto cut = [&](const platform::Rect& frame) {
        return onScreen(frame) && (frame.minX() < viewport.minX() || frame.maxX() > viewport.maxX());
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (cut(rows[i].row.frame))
            out << "row " << i << " is cut at the chat's side\n";
        for (const auto& text : rows[i].texts) {
            if (!inside(text.frame, rows[i].row.frame))
                out << "'" << text.name.substr(0, 40) << "' lies outside its row " << i << "\n";
            if (cut(text.frame))
                out << "'" << text.name.substr(0, 40) << "' is cut at the chat's side\n";
        }
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (cover(rows[i].row.frame, rows[j].row.frame))
                out << "rows " << i << " and " << j << " cover each other\n";
            for (const auto& a : rows[i].texts)
                for (const auto& b : rows[j].texts)
                    if (cover(a.frame, b.frame))
                        out << "'" << a.name.substr(0, 40) << "' of row " << i << " covers '"
                            << b.name.substr(0, 40) << "' of row " << j << "\n";
        }
    }
    return out.str();
}

// The toolkit's warnings of a widget given (or asking for) a negative size.
std::string negativeSizeWarnings(const std::string& errorOutput) {
    std::istringstream in(errorOutput);
    std::string line;
    std::string found;
    while (std::getline(in, line))
        if (line.find("Negative content") != std::string::npos ||
            line.find("attempt to allocate widget with width -") != std::string::npos ||
            line.find("attempt to allocate widget with height -") != std::string::npos ||
            line.find("attempt to underallocate") != std::string::npos)
            found += line + "\n";
    return found;
}

// A signed-in browser on the Go page whose standard error is kept, and the task whose answer streams.
class ChatDrawingDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        machine.errorOutput = ProcessOptions::ErrorOutput::capture;
        app = machine.start();
        ASSERT_NO_FATAL_FAILURE(openGoPage(machine, *app));
        app->screenshot("started");
    }

    // Sends the task and reads the chat's rows until the whole answer has arrived; each reading goes
    // to check. Fails when the answer does not end or the rows were hardly read while it streamed.
    void streamAnswer(const std::function<void(const std::vector<ChatRow>&)>& check) {
        machine.setExtraRoutes(streamingRoutes(donePage));
        ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
        chat = shown(*app, "AXGroup", "Chat");
        ASSERT_TRUE(chat) << app->describeTree();
        area = scrolledAreaOf(*app, *chat);
        ASSERT_TRUE(area) << app->describeTree();
        bool ended = false;
        int readings = 0;
        // A hang guard: each part of the answer waits for a reading of the rows.
        const auto deadline = std::chrono::steady_clock::now() + 240s;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            const auto rows = chatRows(*app, *chat);
            if (rows) {
                ASSERT_NO_FATAL_FAILURE(check(*rows));
                if (machine.requestsTo(languageService) > 0) {
                    if (++readings == 3)
                        app->screenshot("streaming");
                    machine.stub.release("part-" + std::to_string(readings));
                }
            }
            ended = !app->process().eventsMatching({{"event", "loaded"}, {"uri", donePage}}).empty();
        }
        ASSERT_TRUE(ended) << "the answer never ended: " << app->describeTree();
        EXPECT_GT(readings, 5) << "the rows were hardly read while the answer streamed";
        EXPECT_TRUE(sessionResult(*app, task, 30s));
        app->screenshot("answered");
    }

    Machine machine{json{{"onboardingFinished", true}, {"showFullChat", false}}};
    std::unique_ptr<AppDriver> app;
    std::optional<FoundWidget> chat;
    std::optional<platform::Rect> area; // the part of the chat on screen
    const std::string donePage = machine.stub.url("/pages/go.html") + "?asked";
    const std::string task = "plan the week";
};

TEST_F(ChatDrawingDesktopTest, NoWidgetIsGivenANegativeSizeAtStartNorOnceTheChatHasFilled) {
    EXPECT_EQ(negativeSizeWarnings(app->process().errorOutput()), "") << "at start";
    ASSERT_NO_FATAL_FAILURE(streamAnswer([](const std::vector<ChatRow>&) {}));
    EXPECT_EQ(negativeSizeWarnings(app->process().errorOutput()), "") << "once the chat filled";
}

TEST_F(ChatDrawingDesktopTest, AStreamedAnswersRowsNeverCoverEachOtherNorLeaveTheirTextOutside) {
    ASSERT_NO_FATAL_FAILURE(streamAnswer([&](const std::vector<ChatRow>& rows) {
        const std::string wrong = faults(rows, *area);
        if (!wrong.empty())
            app->screenshot("drawn-wrongly");
        ASSERT_EQ(wrong, "") << describe(rows);
    }));
    std::optional<std::vector<ChatRow>> rows;
    ASSERT_TRUE(eventually([&] { return (rows = chatRows(*app, *chat)).has_value(); }, 10s));
    EXPECT_GE(rows->size(), 2u) << describe(*rows);
    EXPECT_EQ(faults(*rows, *area), "") << describe(*rows) << app->describeTree();
}

} // namespace
} // namespace kv::test
