/*
 * Answers grounding's questions about the desktop from the environment's input, screen and desktop
 * services, and runs text recognition under a time limit. The services are looked up on each call,
 * and a missing one gives an empty answer instead of an error. A capture draws on the screen list
 * and the pointer position to pick its monitor. Recognition runs on a shared worker queue while
 * the caller waits on a job object that both sides hold.
 */
#include "agent/Perception/Grounding/GroundingDevices.h"

#include "agent/Core/AgentEnvironment.h"
#include "platform/core/WorkQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv::agent {

// Measured from the image where possible: 3840 pixels over 1920 points give 2. With a zero width
// on either side it falls back to the screen's scale, or to 1 if that is not positive, so the
// result can be used as a divisor.
double CapturedScreen::pixelsPerPoint() const {
    if (screen.frame.width() <= 0 || image.width() <= 0)
        return screen.scale > 0 ? screen.scale : 1;
    return double(image.width()) / screen.frame.width();
}

std::optional<GroundingScreen> GroundingDevices::mainScreen() {
    auto all = screens();
    for (auto& s : all)
        if (s.main)
            return s;
    if (!all.empty())
        return all.front();
    return std::nullopt;
}

// Tests the visible frame, so a point over a panel or dock belongs to no screen here, while
// captureMouseScreen tests the full frame.
std::optional<GroundingScreen> GroundingDevices::screenContaining(Point p) {
    for (auto& s : screens())
        if (s.visibleFrame.contains(p))
            return s;
    return std::nullopt;
}

std::optional<Point> DesktopGroundingDevices::pointerLocation() {
    auto input = environment_.input;
    if (!input)
        return std::nullopt;
    auto p = input->pointerPosition();
    if (!p)
        return std::nullopt;
    return *p;
}

std::vector<GroundingScreen> DesktopGroundingDevices::screens() {
    auto screen = environment_.screen;
    if (!screen)
        return {};
    std::vector<GroundingScreen> out;
    // The scale is fixed at 1, so the real density of a capture shows only in pixelsPerPoint.
    for (const auto& m : screen->monitors())
        out.push_back({m.name, m.bounds, m.workArea, 1.0, m.primary});
    return out;
}

std::optional<CapturedScreen> DesktopGroundingDevices::captureMouseScreen() {
    auto screen = environment_.screen;
    if (!screen)
        return std::nullopt;
    auto all = screens();
    if (all.empty())
        return std::nullopt;
    // Later choices override earlier ones: the first screen, then the main one, then the one under
    // the pointer. An unknown pointer position therefore still leaves a screen to capture.
    GroundingScreen target = all.front();
    for (auto& s : all)
        if (s.main)
            target = s;
    if (auto p = pointerLocation())
        for (auto& s : all)
            if (s.frame.contains(*p)) {
                target = s;
                break;
            }
    auto image = screen->capture(target.frame);
    if (!image)
        return std::nullopt;
    return CapturedScreen{std::move(*image), target};
}

std::optional<std::vector<OnScreenWindow>> DesktopGroundingDevices::onScreenWindows() {
    auto desktop = environment_.desktop;
    if (!desktop)
        return std::nullopt;
    std::vector<OnScreenWindow> out;
    auto apps = desktop->runningApplications();
    auto windows = desktop->windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) { // bottom-to-top list, front first here
        std::string owner;
        // A window whose process matches no application stays in the list with an empty owner
        // name.
        for (const auto& app : apps)
            if (app.pid == it->pid)
                owner = app.localizedName;
        out.push_back({owner, it->frame});
    }
    return out;
}

bool DesktopGroundingDevices::moveTo(const UIElement& element) {
    // Calling an empty std::function would throw, so the motion is tested first.
    return motion_ && motion_(element);
}

std::vector<PageControl> DesktopGroundingDevices::pageControls(const Rect& pageFrame) {
    return pageControlReader_ ? pageControlReader_(pageFrame) : std::vector<PageControl>{};
}

namespace {
// Bounded recognitions run here; one that outlives its wait is cancelled and finishes on its own
// thread, and the process's end joins them.
platform::WorkQueue& recognitionQueue() {
    static platform::WorkQueue queue(
        {.kind = platform::WorkQueue::Kind::pooled, .maxThreads = 8, .name = "kv-recognize"});
    return queue;
}

// Shared by the waiting caller and the worker, with result guarded by mutex. An engine error also
// fills result, so an empty one means only that recognition has not finished.
struct RecognitionJob {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<platform::RecognitionResult> result;
};
} // namespace

std::shared_ptr<GroundingDevices> groundingDevices(const AgentEnvironment& environment) {
    if (auto current = environment.groundingDevices)
        return current;
    return std::make_shared<DesktopGroundingDevices>(environment);
}

platform::RecognitionResult recognizeBounded(const AgentEnvironment& environment, GroundingDevices& devices,
                                             const platform::Image& image, platform::RecognitionLevel level,
                                             const std::string& queueLabel) {
    using platform::OcrError;
    using platform::OcrFailure;
    auto recognizer = environment.textRecognizer;
    if (!recognizer)
        return std::unexpected(OcrFailure{OcrError::engineUnavailable, "Unable to access OCR results"});
    auto job = std::make_shared<RecognitionJob>();
    platform::CancellationSource cancel;
    // The job owns what it touches, so a recognition that outlives the wait harms nothing.
    recognitionQueue().post(
        [job, recognizer, image, level, queueLabel](const platform::CancellationToken& token) {
            // Linux rejects thread names longer than 15 characters, so a longer label is cut to
            // fit.
            pthread_setname_np(pthread_self(), queueLabel.substr(0, 15).c_str());
            auto result = recognizer->recognize(image, level, token);
            // Locked only after recognition ends; holding the mutex during it would keep the
            // caller from returning at its timeout.
            std::lock_guard lock(job->mutex);
            job->result = std::move(result);
            job->done.notify_all();
        },
        cancel.token());
    std::unique_lock lock(job->mutex);
    // The predicate covers a result stored before the wait begins as well as spurious wakeups.
    // Time spent queued behind other recognitions counts towards the timeout.
    const bool finished =
        job->done.wait_for(lock, devices.recognitionTimeout(), [&] { return job->result.has_value(); });
    if (!finished) {
        lock.unlock();
        cancel.cancel();
        return std::unexpected(OcrFailure{OcrError::recognitionFailed, "recognition timed out"});
    }
    return std::move(*job->result);
}

} // namespace kv::agent
