/*
 * A downloader that moves no data: startTransfer() only counts the attempt and, if a failure was
 * planted, reports it at once. Everything after that is driven by the test, whose calls pass
 * progress, files, completion or errors to the base class under currentOperation(). Instances come
 * from the factory in classDescriptor(), by way of make(), on which running() and inState() build.
 */
#include "testkit/engine/FakeDownloader.h"

#include <gtest/gtest.h>

namespace testkit {

namespace {

URL parsedURL(const std::string& text) {
    auto parsed = URL::fromString(text);
    EXPECT_TRUE(parsed) << text;
    // EXPECT_TRUE does not end the test, so a bad address still needs some URL to return. The
    // fallback is parsed on every call, even when text was good.
    return parsed.value_or(*URL::fromString("http://invalid.invalid/"));
}

}  // namespace

const ZRDownloaderClass& FakeDownloader::classDescriptor() {
    static const ZRDownloaderClass descriptor{
        "FakeDownloader", "Fake", false, nullptr,
        [](const URL& url, const ZRDownloadQualities& qualities) -> std::shared_ptr<ZRDownloader> {
            return std::shared_ptr<FakeDownloader>(new FakeDownloader(url, qualities));
        }};
    return descriptor;
}

std::shared_ptr<FakeDownloader> FakeDownloader::make(const std::string& address,
                                                     std::optional<ZRError> failure) {
    // The unchecked cast holds because the factory above creates nothing but FakeDownloader.
    auto downloader = std::static_pointer_cast<FakeDownloader>(classDescriptor().make(parsedURL(address)));
    downloader->failure = std::move(failure);
    return downloader;
}

std::shared_ptr<FakeDownloader> FakeDownloader::running(const std::string& address,
                                                        const std::string& title) {
    auto downloader = make(address);
    downloader->setTitle(title);
    downloader->start();
    return downloader;
}

std::shared_ptr<FakeDownloader> FakeDownloader::inState(const std::string& address, Goal goal) {
    auto downloader = make(address);
    downloader->moveTo(goal);
    return downloader;
}

// Meant for a new downloader: ready takes no step, and the other goals are reached from there.
void FakeDownloader::moveTo(Goal goal) {
    switch (goal) {
        case Goal::processing:
            beginPreparation();
            break;
        case Goal::ready:
            break;
        case Goal::paused:
            start();
            pause();
            break;
        case Goal::downloading:
            start();
            break;
        case Goal::postprocessing:
            start();
            postprocessNow();
            break;
        case Goal::finished:
            start();
            finishNow();
            break;
        case Goal::failed:
            // Must be set before start(), as startTransfer() reads it. It stays set, so later
            // attempts fail too.
            failure = ZRError(ZRError::ErrorType::httpError, "Not Found");
            start();
            break;
    }
}

void FakeDownloader::startTransfer() {
    // Counted before the failure check, so failed attempts are included.
    ++starts;
    if (failure) {
        reportFailure(currentOperation(), *failure);
    }
}

void FakeDownloader::setTitle(const std::string& title) {
    auto metadata = this->metadata();
    metadata.title = title;
    setMetadata(metadata);
}

void FakeDownloader::finishNow() {
    reportFinished(currentOperation(), url());
}

// An error decides the outcome, even with a file: the file is then reported first and the failure
// after it. With neither, this equals finishNow().
void FakeDownloader::finishWith(std::optional<std::filesystem::path> file, std::optional<ZRError> error) {
    if (error) {
        if (file) {
            reportFileURL(currentOperation(), URL::fileURL(*file));
        }
        reportFailure(currentOperation(), *error);
    } else {
        reportFinished(currentOperation(), file ? URL::fileURL(*file) : url());
    }
}

void FakeDownloader::reportFile(const std::filesystem::path& file) {
    reportFileURL(currentOperation(), URL::fileURL(file));
}

void FakeDownloader::offer(const ZRDownloadQualities& qualities, std::optional<ZRVideoQuality> selected) {
    setQualities(qualities, std::move(selected));
}

void FakeDownloader::progressTo(std::uint64_t completed, std::optional<std::uint64_t> expected) {
    reportProgress(currentOperation(), Progress::make(completed, expected, 1000));
}

// Reports immediately and leaves the failure member alone, so a later startTransfer() does not
// repeat this error.
void FakeDownloader::failWith(const ZRError& error) {
    reportFailure(currentOperation(), error);
}

void FakeDownloader::postprocessNow() {
    reportPostprocessing(currentOperation());
}

}  // namespace testkit
