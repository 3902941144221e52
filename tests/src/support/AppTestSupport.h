#pragma once

#include <gio/gio.h>
#include <glibmm/main.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRError.h"
#include "ZRCore/URL.h"
#include "testkit/engine/FakeDownloader.h"

namespace apptest {

URL url(const std::string& text);

// Answers alerts as they appear, from inside any modal run: each alert gets
// the next answer (a button title, and the text to type first for alerts with
// a text field). What each alert said is kept.
class AlertAnswerer {
public:
    struct Answer {
        std::string button;
        std::optional<std::string> text;
    };
    struct Seen {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;
        bool modalToMainWindow = false;
    };

    explicit AlertAnswerer(std::vector<Answer> answers = {});
    ~AlertAnswerer();
    AlertAnswerer(const AlertAnswerer&) = delete;
    AlertAnswerer& operator=(const AlertAnswerer&) = delete;

    void add(Answer answer) { answers_.push_back(std::move(answer)); }
    const std::vector<Seen>& seen() const { return seen_; }
    std::size_t answered() const { return answered_; }

private:
    bool poll();

    std::vector<Answer> answers_;
    std::vector<Seen> seen_;
    // Marks the dialogs this answerer handled, on the dialogs themselves: a
    // later dialog may take the address of one that is gone.
    const std::string handledKey_;
    std::size_t answered_ = 0;
    sigc::connection timer_;
};

// Every engine callback as a short line, and the links each batch could not process.
class RecordingEngineDelegate : public ZRDownloadsControllerDelegate {
public:
    std::vector<std::string> events;
    std::vector<std::vector<ZRProcessedURL>> failedBatches;
    // Hears every event after it was recorded (the progress manager, for window tests).
    ZRDownloadsControllerDelegate* next = nullptr;

    void downloadsControllerDownloaderDidBegin(ZRDownloadsController& c, const Downloader& d) override {
        events.push_back("begin");
        if (next)
            next->downloadsControllerDownloaderDidBegin(c, d);
    }
    void downloadsControllerDownloaderDidFinish(ZRDownloadsController& c, const Downloader& d) override {
        events.push_back("finish");
        if (next)
            next->downloadsControllerDownloaderDidFinish(c, d);
    }
    void downloadsControllerDownloaderDidUpdateMetadata(ZRDownloadsController& c, const Downloader& d,
                                                        const ZRDownloader::Metadata& metadata) override {
        if (next)
            next->downloadsControllerDownloaderDidUpdateMetadata(c, d, metadata);
    }
    void downloadsControllerDownloaderDidUpdateProgress(ZRDownloadsController& c, const Downloader& d,
                                                        const ZRDownloader::Progress& progress) override {
        if (next)
            next->downloadsControllerDownloaderDidUpdateProgress(c, d, progress);
    }
    void downloadsControllerDownloaderDidUpdateState(ZRDownloadsController& c, const Downloader& d,
                                                     ZRDownloader::State state) override {
        events.push_back("state " + std::to_string(static_cast<int>(state)));
        if (next)
            next->downloadsControllerDownloaderDidUpdateState(c, d, state);
    }
    void downloadsControllerDidAddDownloader(ZRDownloadsController& c,
                                             const Downloader& downloader) override {
        events.push_back("add " + downloader->url().absoluteString());
        if (next)
            next->downloadsControllerDidAddDownloader(c, downloader);
    }
    void downloadsControllerDidRemoveDownloader(ZRDownloadsController& c, const Downloader& d) override {
        events.push_back("remove");
        if (next)
            next->downloadsControllerDidRemoveDownloader(c, d);
    }
    void downloadsControllerWillStartProcessingLinks(ZRDownloadsController& c) override {
        events.push_back("will process");
        if (next)
            next->downloadsControllerWillStartProcessingLinks(c);
    }
    void downloadsControllerDidEndProcessingLinks(ZRDownloadsController& c,
                                                  const std::vector<ZRProcessedURL>& failedLinks) override {
        events.push_back("did process");
        failedBatches.push_back(failedLinks);
        if (next)
            next->downloadsControllerDidEndProcessingLinks(c, failedLinks);
    }

    // The links of every batch that the engine could not process, in order.
    std::vector<std::string> failedLinks() const;
};

// The download the application's tests queue (testkit::FakeDownloader).
using ScriptedDownloader = testkit::FakeDownloader;

// Hides every alert still on screen (an alert hidden counts as closed), so none is left
// for the next test.
void dismissAlerts();

// Spins the main loop until the condition holds (10 s at most).
bool waitFor(const std::function<bool()>& condition, int seconds = 10);

}  // namespace apptest
