#include "bench/step/AbsentConceptTiming.h"

#include "tests/support/AppDriver.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

namespace kv::bench {

using namespace agent;

namespace {

// The public tool beside ours: a pyatspi process (pyatspi_search.py) that walks an application's tree for
// an element named by the words, once for each line it is sent.
class PyatspiSearch {
public:
    PyatspiSearch(pid_t pid, const std::string& words) {
        const std::string script = (test::sourceDir() / "bench" / "step" / "pyatspi_search.py").string();
        const std::string pidText = std::to_string(pid);
        const char* argv[] = {"/usr/bin/python3", script.c_str(), pidText.c_str(), words.c_str(), nullptr};
        process_ = g_subprocess_newv(
            argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), nullptr);
        if (process_)
            lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    }
    ~PyatspiSearch() {
        if (lines_)
            g_object_unref(lines_);
        if (process_) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
    }
    PyatspiSearch(const PyatspiSearch&) = delete;
    PyatspiSearch& operator=(const PyatspiSearch&) = delete;

    // The milliseconds of one search as the script measured it; absent when the script is not there.
    std::optional<double> searchOnce() {
        if (!process_ || !lines_)
            return std::nullopt;
        GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
        if (!g_output_stream_write_all(in, "go\n", 3, nullptr, nullptr, nullptr) ||
            !g_output_stream_flush(in, nullptr, nullptr))
            return std::nullopt;
        gsize length = 0;
        gchar* line = g_data_input_stream_read_line(lines_, &length, nullptr, nullptr);
        if (!line)
            return std::nullopt;
        const double ms = std::atof(line);
        g_free(line);
        return ms;
    }

private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* lines_ = nullptr;
};

} // namespace

// Times `steps` ConceptsExist calls for a concept the front window does not show, each followed by the
// same search with pyatspi (when `pid` is given): the two alternate, so a change in the machine's load
// reaches both alike.
ordered_json timeAbsentConcept(ForegroundPrimitiveActions& controller, const std::string& phrase, int steps,
                               std::optional<pid_t> pid) {
    std::vector<double> ours, theirs;
    int answeredAbsent = 0;
    std::unique_ptr<PyatspiSearch> search;
    if (pid)
        search = onWorker([&] { return std::make_unique<PyatspiSearch>(*pid, phrase); });
    for (int i = 0; i < steps; ++i) {
        const auto [ms, saidAbsent] = onWorker([&] {
            const auto start = std::chrono::steady_clock::now();
            auto reply = controller.conceptsExist(Dictionary{{"concepts", Value(List::strings({phrase}))}});
            const double elapsed = Milliseconds(std::chrono::steady_clock::now() - start).count();
            const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr;
            bool no = false;
            if (outcome && *outcome) {
                const Value typed = (*outcome)->typedReturnValue();
                const bool* yes = typed.get<bool>();
                no = !yes || !*yes;
            }
            return std::make_pair(elapsed, no);
        });
        ours.push_back(ms);
        answeredAbsent += saidAbsent ? 1 : 0;
        if (search)
            if (auto other = onWorker([&] { return search->searchOnce(); }))
                theirs.push_back(*other);
    }
    ordered_json result = {{"concept", phrase},
                           {"steps", steps},
                           {"answeredAbsent", answeredAbsent},
                           {"conceptsExistMs", spreadOf(ours)}};
    if (!theirs.empty())
        result["pyatspiSearchMs"] = spreadOf(theirs);
    return result;
}

} // namespace kv::bench
