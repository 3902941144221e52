#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "LumoraCore/ZRDownloader.h"

namespace testkit {

// A download whose transfer does only what the test says: by default it
// stays downloading once started; with `failure` set every start fails at
// once with it. The test moves it on by hand (progress, post-processing,
// finish, failure) and reads what the engine asked of it.
class FakeDownloader : public ZRDownloader {
public:
    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<FakeDownloader> make(const std::string& address,
                                                std::optional<ZRError> failure = std::nullopt);
    // Started, with the title set.
    static std::shared_ptr<FakeDownloader> running(const std::string& address, const std::string& title);

    // Into the state the test needs: 0 to 4, 5 finished (with its own URL as
    // the file) or 5 failed ("Not Found", again on every restart).
    enum class Goal { processing, ready, paused, downloading, postprocessing, finished, failed };
    static std::shared_ptr<FakeDownloader> inState(const std::string& address, Goal goal);
    // The same moves for a download just made.
    void moveTo(Goal goal);

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }

    // ---- What the test configures ----
    std::optional<ZRError> failure;
    // What endRecording() answers: a live recording that can end, or (as
    // any other download) none.
    bool endsRecording = false;

    // ---- What the engine asked ----
    int starts = 0;
    int recordingsEnded = 0;

    // ---- Moves ----
    void setTitle(const std::string& title);
    // Finishes with the download's own URL as the file.
    void finishNow();
    // Finishes with that file, or fails with the error (the file, if any, reported first).
    void finishWith(std::optional<std::filesystem::path> file, std::optional<ZRError> error = std::nullopt);
    void reportFile(const std::filesystem::path& file);
    void offer(const ZRDownloadQualities& qualities, std::optional<ZRVideoQuality> selected);
    void progressTo(std::uint64_t completed, std::optional<std::uint64_t> expected);
    void failWith(const ZRError& error);
    void postprocessNow();
    // The link processed: ready to start.
    void endPreparationNow() { endPreparation(currentOperation(), std::nullopt); }

protected:
    using ZRDownloader::ZRDownloader;
    void startTransfer() override;
    void stopTransfer() override {}
    bool endRecording() override {
        ++recordingsEnded;
        return endsRecording;
    }
};

}  // namespace testkit
