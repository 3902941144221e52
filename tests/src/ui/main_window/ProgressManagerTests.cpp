/*
 * The tests call the delegate methods of the shared ZRProgressManager by hand, passing the shared
 * engine and a download, and check which observers hear what and in which order. A Recorder joins
 * the observer lists and keeps one line per callback, so a whole fan-out compares with one list of
 * strings. The later tests send progress reports past a disk space checker whose clock, free space
 * and warning come from the test. One test works on the engine itself and checks its count and
 * mean of the running downloads. The singletons outlive each test, so the fixture resets the
 * manager and the preferences on both sides of it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/engine/FakeDownloader.h"
#include "ui/main_window/ZRProgressManager.h"

using apptest::ScriptedDownloader;

namespace {

// Hears everything and writes it down as short lines.
class Recorder : public ZRDownloaderProgressObserver,
                 public ZRQueueStateObserver,
                 public ZRLinkProcessingProgressObserver,
                 public ZROverallProgressObserver {
public:
    // The name starts each line, which keeps two recorders in one test apart: "1: begin" and "2:
    // begin".
    explicit Recorder(std::string name = "r") : name_(std::move(name)) {}
    std::vector<std::string> events;

    void downloaderDidBegin(const ZRDownloaderPointer&) override { add("begin"); }
    void downloaderDidFinish(const ZRDownloaderPointer&) override { add("finish"); }
    void downloaderDidUpdateMetadata(const ZRDownloaderPointer&, const ZRDownloader::Metadata& m) override {
        // A missing title is written as empty text, so the line is still recorded.
        add("metadata " + m.title.value_or(""));
    }
    void downloaderDidUpdateProgress(const ZRDownloaderPointer&, const ZRDownloader::Progress&) override {
        // The values are dropped; these tests only ask whether and when the report arrived.
        add("progress");
    }
    void downloaderDidUpdateState(const ZRDownloaderPointer&, ZRDownloader::State state) override {
        // The number is the enum's own value, so an expected line such as "state 2" depends on the
        // order of the states.
        add("state " + std::to_string(static_cast<int>(state)));
    }
    void queueDidAddDownloader(const ZRDownloaderPointer&) override { add("added"); }
    void queueDidRemoveDownloader(const ZRDownloaderPointer&) override { add("removed"); }
    // A finish reaches a recorder through two interfaces; the different wording shows which list
    // delivered it.
    void queueDidFinishDownload(const ZRDownloaderPointer&) override { add("queue finished"); }
    void linkProcessingDidBegin() override { add("links begin"); }
    void linkProcessingDidEnd(const std::vector<ZRProcessedURL>& failed) override {
        add("links end " + std::to_string(failed.size()));
    }
    void overallProgressDidChange(double) override { add("overall"); }

private:
    void add(std::string event) { events.push_back(name_ + ": " + std::move(event)); }
    std::string name_;
};

// A download that records a live stream into a known file.
std::shared_ptr<testkit::FakeDownloader> liveDownload(bool live, bool withFile) {
    auto downloader = testkit::FakeDownloader::make("http://127.0.0.1:9/live");
    downloader->endsRecording = true;
    // Whether the download counts as live is carried by the chosen quality, not by the address,
    // which is the same for both kinds.
    ZRVideoQuality quality;
    quality.isLiveStream = live;
    downloader->offer({{quality}, {}, {}}, quality);
    downloader->start();
    // Without this report the download is running but has no known file yet.
    if (withFile) {
        downloader->reportFile(testkit::TemporaryHome::root() / "live.ts");
    }
    return downloader;
}

class ProgressManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        manager().resetForTesting();
        // The clock and the provider capture the fixture while the manager outlives it, so
        // TearDown resets the manager while the fixture still exists.
        manager().setClockForTesting([this] { return now; });
        manager().diskSpaceChecker().setFreeSpaceProvider([this](const std::filesystem::path&) {
            // Counting here shows how often the manager really asked for the free space, whatever
            // the answer was.
            ++diskChecks;
            return freeBytes;
        });
        // Silent by default; a test that counts warnings puts its own warner in place.
        manager().diskSpaceChecker().setWarner([](const std::string&, std::uint64_t) {});
    }
    void TearDown() override {
        manager().resetForTesting();
        ZRPreferences::resetSharedForTesting();
    }

    static ZRProgressManager& manager() { return ZRProgressManager::shared(); }
    static ZRDownloadsController& engine() { return ZRDownloadsController::shared(); }
    // Reports the download's current progress straight to the manager, so the download need not be
    // in the engine's queue.
    static void progress(const std::shared_ptr<ZRDownloader>& d) {
        manager().downloadsControllerDownloaderDidUpdateProgress(engine(), d, d->progress());
    }

    // Time stands still unless a test adds to it, which makes the five-second gate exact.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    // Plenty of room by default; the low-space tests lower it to 100'000'000 before their first
    // report.
    std::optional<std::uint64_t> freeBytes = 10'000'000'000;
    int diskChecks = 0;
};

// SetUp has already reached the manager through shared(), so the test itself connects nothing.
TEST_F(ProgressManagerTest, BecomesTheEnginesDelegate) {
    EXPECT_EQ(engine().delegate(), &manager());
}

// One recorder sits in all four lists, so each case shows the order across lists as well as the
// content. The overall value comes before the specific event, and metadata and link events do not
// touch it.
TEST_F(ProgressManagerTest, EachEngineEventReachesItsObserversInOrder) {
    auto d = ScriptedDownloader::make("http://127.0.0.1:9/a.mp4");
    ZRDownloader::Metadata metadata;
    metadata.title = "Clip";
    using Event = std::function<void()>;
    struct Case {
        const char* name;
        Event event;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"begin",
         [&] { manager().downloadsControllerDownloaderDidBegin(engine(), d); },
         {"r: overall", "r: begin"}},
        {"finish",
         [&] { manager().downloadsControllerDownloaderDidFinish(engine(), d); },
         {"r: overall", "r: finish", "r: queue finished"}},
        {"metadata",
         [&] { manager().downloadsControllerDownloaderDidUpdateMetadata(engine(), d, metadata); },
         {"r: metadata Clip"}},
        {"progress", [&] { progress(d); }, {"r: overall", "r: progress"}},
        {"state",
         [&] {
             // The recorded 2 comes from this argument; nothing here pauses d itself.
             manager().downloadsControllerDownloaderDidUpdateState(engine(), d, ZRDownloader::State::paused);
         },
         {"r: overall", "r: state 2"}},
        {"add",
         [&] { manager().downloadsControllerDidAddDownloader(engine(), d); },
         {"r: overall", "r: added"}},
        {"remove",
         [&] { manager().downloadsControllerDidRemoveDownloader(engine(), d); },
         {"r: overall", "r: removed"}},
        {"links begin",
         [&] { manager().downloadsControllerWillStartProcessingLinks(engine()); },
         {"r: links begin"}},
        {"links end",
         [&] {
             manager().downloadsControllerDidEndProcessingLinks(
                 engine(), {ZRProcessedURL{apptest::url("http://127.0.0.1:9/x"),
                                           ZRError(ZRError::ErrorType::httpError, "Not Found")}});
         },
         {"r: links end 1"}},
    };
    Recorder recorder;
    manager().addDownloaderProgressObserver(&recorder, *d);
    manager().addQueueStateObserver(&recorder);
    manager().addLinkProcessingProgressObserver(&recorder);
    manager().addOverallProgressObserver(&recorder);
    for (const auto& c : cases) {
        // Drops the previous case's lines and, the first time, the "overall" line that registering
        // had already produced.
        recorder.events.clear();
        c.event();
        EXPECT_EQ(recorder.events, c.expected) << c.name;
    }
}

// The engine keeps its own list of the downloads in progress; it must follow
// every way into and out of states 3 and 4, in the queue and out of it.
TEST_F(ProgressManagerTest, TheOverallProgressIsTheMeanOfTheDownloadsInProgress) {
    using Goal = testkit::FakeDownloader::Goal;
    // With automatic starts on, the two ready downloads could begin by themselves and change the
    // counts below.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    // Already running when it joins, so the engine has to count it on arrival and not only on a
    // later state change.
    auto early = testkit::FakeDownloader::inState("http://127.0.0.1:9/early", Goal::downloading);
    auto later = testkit::FakeDownloader::make("http://127.0.0.1:9/later");
    auto waiting = testkit::FakeDownloader::make("http://127.0.0.1:9/waiting");
    engine().addDownloaders({early, later, waiting});
    EXPECT_EQ(engine().numberOfDownloadersInProgress(), 1u) << "running before it joined";
    early->progressTo(50, 100);
    // The two ready downloads are left out of the mean; with them it would be 0.5 / 3.
    EXPECT_DOUBLE_EQ(engine().progressValue(), 0.5);
    later->moveTo(Goal::downloading);
    later->progressTo(25, 100);
    EXPECT_EQ(engine().numberOfDownloadersInProgress(), 2u);
    // (0.5 + 0.25) / 2 = 0.375.
    EXPECT_DOUBLE_EQ(engine().progressValue(), 0.375);
    later->postprocessNow();
    EXPECT_EQ(engine().numberOfDownloadersInProgress(), 2u) << "post-processing counts";
    early->pause();
    EXPECT_EQ(engine().numberOfDownloadersInProgress(), 1u);
    // Pausing takes the 0.5 out of the mean, which leaves the 0.25 of the other download.
    EXPECT_DOUBLE_EQ(engine().progressValue(), 0.25);
    // A download that leaves in the middle of its work sends no finish, so the removal itself has
    // to take it off the list.
    engine().removeDownloaders({later});
    EXPECT_EQ(engine().numberOfDownloadersInProgress(), 0u) << "removed while post-processing";
    // With nothing in progress the mean is 0, not a division by zero.
    EXPECT_DOUBLE_EQ(engine().progressValue(), 0.0);
    early->resume();
    EXPECT_EQ(engine().numberOfDownloadersInProgress(), 1u) << "resumed";
    early->finishNow();
    EXPECT_EQ(engine().numberOfDownloadersInProgress(), 0u);
    EXPECT_DOUBLE_EQ(engine().progressValue(), 0.0);
    EXPECT_EQ(waiting->state(), ZRDownloader::State::ready);
    // The fixture does not empty the shared engine, so the test takes its downloads out itself.
    engine().removeDownloaders({early, waiting});
    EXPECT_EQ(engine().numberOfDownloaders(), 0u);
}

// The first recorder registers twice on the same download and hears each event twice; every
// removal takes back a single registration, so its calls go from two to one to none.
TEST_F(ProgressManagerTest, PerDownloadListsKeepDuplicatesAndVanishWhenEmptied) {
    auto d = ScriptedDownloader::make("http://127.0.0.1:9/a.mp4");
    auto other = ScriptedDownloader::make("http://127.0.0.1:9/b.mp4");
    Recorder first("1"), second("2");
    manager().addDownloaderProgressObserver(&first, *d);
    manager().addDownloaderProgressObserver(&second, *d);
    manager().addDownloaderProgressObserver(&first, *d);

    manager().downloadsControllerDownloaderDidBegin(engine(), d);
    manager().downloadsControllerDownloaderDidBegin(engine(), other);  // nobody listens to it
    EXPECT_EQ(first.events, (std::vector<std::string>{"1: begin", "1: begin"}));
    EXPECT_EQ(second.events, (std::vector<std::string>{"2: begin"}));

    manager().removeDownloaderProgressObserver(&first, *d);
    // Must be harmless and must leave the registration on d alone, which the next event checks.
    manager().removeDownloaderProgressObserver(&first, *other);  // never registered there
    first.events.clear();
    manager().downloadsControllerDownloaderDidBegin(engine(), d);
    EXPECT_EQ(first.events, (std::vector<std::string>{"1: begin"}));

    manager().removeDownloaderProgressObserver(&first, *d);
    // The second recorder is still listed, so the list has to stay.
    EXPECT_TRUE(manager().hasObserverList(*d));
    manager().removeDownloaderProgressObserver(&second, *d);
    // The last removal drops the list itself and leaves no empty entry behind for the download.
    EXPECT_FALSE(manager().hasObserverList(*d));
}

// Unlike the lists kept per download, the shared lists ignore a second registration of the same
// observer.
TEST_F(ProgressManagerTest, SharedListsKeepOneRegistrationAndTheOverallObserverHearsAtOnce) {
    Recorder recorder;
    manager().addQueueStateObserver(&recorder);
    manager().addQueueStateObserver(&recorder);
    manager().addLinkProcessingProgressObserver(&recorder);
    manager().addLinkProcessingProgressObserver(&recorder);
    manager().addOverallProgressObserver(&recorder);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"r: overall"}))
        << "the current value, before any event";
    manager().addOverallProgressObserver(&recorder);
    // The repeated call neither registers again nor sends the current value a second time.
    EXPECT_EQ(recorder.events.size(), 1u);

    recorder.events.clear();
    auto d = ScriptedDownloader::make("http://127.0.0.1:9/a.mp4");
    manager().downloadsControllerDidAddDownloader(engine(), d);
    manager().downloadsControllerWillStartProcessingLinks(engine());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"r: overall", "r: added", "r: links begin"}));

    manager().removeLinkProcessingProgressObserver(&recorder);
    manager().removeOverallProgressObserver(&recorder);
    recorder.events.clear();
    manager().downloadsControllerWillStartProcessingLinks(engine());
    manager().downloadsControllerDidAddDownloader(engine(), d);
    // Only the queue registration is left, so the addition arrives without its "overall" line.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"r: added"}));
}

TEST_F(ProgressManagerTest, ReleasedObserversHearNothing) {
    auto d = ScriptedDownloader::make("http://127.0.0.1:9/a.mp4");
    Recorder survivor("s");
    {
        // This recorder is destroyed without unregistering, while the manager still has it in
        // three lists.
        Recorder gone("g");
        manager().addDownloaderProgressObserver(&gone, *d);
        manager().addQueueStateObserver(&gone);
        manager().addOverallProgressObserver(&gone);
    }
    manager().addDownloaderProgressObserver(&survivor, *d);
    // A finish goes to the download's own list, the queue list and the overall list, so each list
    // the destroyed recorder was in gets used. The survivor joined only the first, hence its
    // single line.
    manager().downloadsControllerDownloaderDidFinish(engine(), d);
    EXPECT_EQ(survivor.events, (std::vector<std::string>{"s: finish"}));
}

// Removing itself and adding another observer from inside a call: the
// current event goes to those registered when it began.
TEST_F(ProgressManagerTest, ChangesDuringAFanOutTakeEffectFromTheNextEvent) {
    auto d = ScriptedDownloader::make("http://127.0.0.1:9/a.mp4");
    Recorder late("late");
    class SelfRemover : public Recorder {
    public:
        SelfRemover(ZRDownloader& d, Recorder& late) : Recorder("self"), d_(d), late_(late) {}
        void downloaderDidBegin(const ZRDownloaderPointer& downloader) override {
            // Records first and changes the lists afterwards, so the line proves that the call
            // arrived before the removal.
            Recorder::downloaderDidBegin(downloader);
            ZRProgressManager::shared().removeDownloaderProgressObserver(this, d_);
            ZRProgressManager::shared().addDownloaderProgressObserver(&late_, d_);
        }
        ZRDownloader& d_;
        Recorder& late_;
    } remover(*d, late);
    manager().addDownloaderProgressObserver(&remover, *d);
    manager().downloadsControllerDownloaderDidBegin(engine(), d);
    // Added while the first event was being delivered, so it must not hear that one.
    EXPECT_TRUE(late.events.empty());
    manager().downloadsControllerDownloaderDidBegin(engine(), d);
    EXPECT_EQ(remover.events, (std::vector<std::string>{"self: begin"}));
    EXPECT_EQ(late.events, (std::vector<std::string>{"late: begin"}));
}

// The two downloads share one gate. A gate for each download would give six checks: one at 0, 5
// and 10 s, the other 100 ms after each.
TEST_F(ProgressManagerTest, DiskChecksAreGatedToOneEveryFiveSecondsForTheWholeQueue) {
    auto a = liveDownload(true, true);
    auto b = liveDownload(false, true);
    // Two downloads reporting every 100 ms for 12 s: checks at 0, 5 and 10 s.
    for (int tick = 0; tick < 120; ++tick) {
        progress(tick % 2 ? a : b);
        now += std::chrono::milliseconds(100);
    }
    // The last report comes at 11.9 s, short of the fourth check due at 15 s.
    EXPECT_EQ(diskChecks, 3);
}

// The cases start from a recording that is stopped; each of the others changes one condition, and
// that alone must keep the download running.
TEST_F(ProgressManagerTest, OnlyARunningLiveRecordingWithAKnownFileIsStopped) {
    ZRPreferences::shared().set(ZRCorePreferences::interruptLiveStreamsOnLowDiskSpace, true);
    freeBytes = 100'000'000;
    struct Case {
        const char* name;
        bool live;
        bool withFile;
        bool paused;
        bool stopped;
    };
    const Case cases[] = {
        {"live recording", true, true, false, true},
        {"not live", false, true, false, false},
        {"file not known yet", true, false, false, false},
        {"paused", true, true, true, false},
    };
    for (const auto& c : cases) {
        auto d = liveDownload(c.live, c.withFile);
        if (c.paused) {
            d->pause();
        }
        // Six seconds pass the five-second gate, so every case gets a check of its own. Without
        // this step the later cases would come out as "not stopped" only because nobody looked.
        now += std::chrono::seconds(6);
        progress(d);
        EXPECT_EQ(d->recordingsEnded, c.stopped ? 1 : 0) << c.name;
    }
}

// The setting is left as the reset leaves it, and the test relies on that being off.
TEST_F(ProgressManagerTest, LowSpaceWithoutTheSettingWarnsButStopsNothing) {
    freeBytes = 100'000'000;
    int warnings = 0;
    manager().diskSpaceChecker().setWarner([&](const std::string&, std::uint64_t) { ++warnings; });
    auto d = liveDownload(true, true);
    for (int i = 0; i < 3; ++i) {
        progress(d);
        // Exactly five seconds are enough for the next check, so the reports at 0, 5 and 10 s give
        // three.
        now += std::chrono::seconds(5);
    }
    EXPECT_EQ(diskChecks, 3);
    EXPECT_EQ(warnings, 1) << "told once while the space stays low";
    EXPECT_EQ(d->recordingsEnded, 0);
    EXPECT_EQ(d->state(), ZRDownloader::State::downloading);
}

}  // namespace
