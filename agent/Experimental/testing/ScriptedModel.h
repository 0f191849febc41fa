/*
 * Gives graph-search tests full control over model replies, time, clipboard and console output.
 * The fixture builds services whose callbacks reach back into its own members, and each
 * conversation made through it reports to one shared model. Recorded requests and console lines
 * each have their own mutex. A test sets the rule, hands the services to the code it exercises,
 * then reads back the requests or lines.
 */
#pragma once
// A chat model for the graph-search agent's unit tests: every request is recorded (the
// conversation's system prompt, its last message and whether that carries an image) and answered
// by the test's rule; and services around it with a fake clock, a console that keeps its lines and
// fixed clipboard and application list.

#include "agent/Experimental/GraphSearchServices.h"
#include "platform/core/fake/FakeClock.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kv::agent::testing {

struct ScriptedModel {
    struct Request {
        std::string system;
        std::string last;
        bool image = false;
        std::size_t messages = 0;
    };

    // The rule is called without the mutex held, so one that keeps state must guard it itself.
    std::function<std::string(const Request&)> rule = [](const Request&) { return std::string(); };

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Request> requestsWhere(const std::function<bool(const Request&)>& test) const {
        std::vector<Request> found;
        for (const Request& r : requests())
            if (test(r))
                found.push_back(r);
        return found;
    }

    // The returned agent's callback holds a bare pointer to this model, so the model must outlive
    // the agent and stay at its address.
    LMMAgent conversation(const std::string& systemPrompt) {
        return LMMAgent(
            LMMAgent::ChatFunction([this](const LMMAgent::Messages& messages) -> llm::LLMResult<std::string> {
                Request request;
                request.messages = messages.size();
                if (!messages.empty())
                    request.system = messages.front().text.value_or("");
                if (!messages.empty()) {
                    const auto& last = messages.back();
                    // Text parts are joined with nothing between them; any other part only sets
                    // the image flag.
                    if (last.parts) {
                        for (const auto& part : *last.parts) {
                            if (part.type == llm::openai::ContentPart::Type::text)
                                request.last += part.text;
                            else
                                request.image = true;
                        }
                    } else {
                        request.last = last.text.value_or("");
                    }
                }
                // Run before the lock is taken, so a rule may call requests() without deadlock; it
                // sees earlier requests but not this one.
                std::string reply = rule(request);
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
                return reply;
            }),
            systemPrompt);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

struct ServicesFixture {
    ScriptedModel model;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::string clipboard = "copied";
    std::vector<std::string> applications{"Files"};
    mutable std::mutex linesMutex;
    std::vector<std::string> lines;

    // The callbacks capture this, so the fixture must outlive the services. The clipboard and
    // application list are read at each call, so a test can change them midway.
    GraphSearchServices services(std::optional<std::filesystem::path> cache, EmbedFunction embed) {
        GraphSearchServices s;
        s.conversation = [this](const std::string& prompt) { return model.conversation(prompt); };
        s.embed = std::move(embed);
        s.clipboardText = [this] { return clipboard; };
        s.applicationNames = [this] { return applications; };
        s.cacheDirectory = std::move(cache);
        s.clock = clock;
        s.console = [this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        };
        return s;
    }
    bool printed(const std::string& line) const {
        std::lock_guard lock(linesMutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Unit vectors from a text's bytes: equal texts give equal vectors.
inline EmbedFunction bytesEmbedding() {
    // Byte i is added to slot i mod 8. For the text A, byte 65, slot 0 becomes 0.1 + 65/256, about
    // 0.354, and the other seven stay at 0.1.
    return [](const std::string& text) -> std::expected<std::vector<float>, std::string> {
        std::vector<float> vector(8, 0.1f);
        for (std::size_t i = 0; i < text.size(); ++i)
            vector[i % 8] += float(static_cast<unsigned char>(text[i])) / 256.0f;
        return vector;
    };
}

} // namespace kv::agent::testing
