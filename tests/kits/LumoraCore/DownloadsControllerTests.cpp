/*
 * Drives ZRDownloadsController through its public calls and checks what it queues, saves and
 * reports. Work enters as links given to processLinks, as ready-made downloaders given to
 * addDownloaders, or as a queue file written before the controller restores it. Results are read
 * from the controller, from the event strings a RecordingDelegate collects and from the files on
 * disk, after the main loop has run wherever events or background saves are involved. A controller
 * must restore before it may save over an existing queue file, so tests that expect a save call
 * restorePreviousSessionOrResetQueue first. Network failures come from port 9 on the loopback
 * address, so they need no outside server.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"

#include <sys/stat.h>
#include <nlohmann/json.hpp>

using namespace enginetest;
using State = ZRDownloader::State;

namespace {

// Asks the default configuration for the path, so the helpers and a default-constructed controller
// work on the same file.
std::filesystem::path queueFile() {
    return ZRDownloadsController::defaultConfiguration().queueFile;
}

void writeQueue(const std::string& contents) {
    // The folder may not exist before the first save; create_directories leaves an existing one as
    // it is.
    std::filesystem::create_directories(queueFile().parent_path());
    testkit::writeFile(queueFile(), contents);
}

// The number of downloads in the saved queue; -1 while there is none.
int savedDownloads() {
    // With the error_code overload a failed lookup counts as "no file" and gives -1 instead of
    // throwing into a polling loop.
    std::error_code ignored;
    if (!std::filesystem::exists(queueFile(), ignored)) {
        return -1;
    }
    // Text that is not valid JSON makes parse throw. An object without "downloads" counts as 0,
    // because operator[] inserts a null and a null has size 0.
    return static_cast<int>(nlohmann::json::parse(testkit::readFile(queueFile()))["downloads"].size());
}

// Saves are written off the main thread: waits until the file holds the count.
bool savedDownloadsBecome(int count) {
    // The count must match exactly, so -1 for a missing file or the count of an earlier save just
    // keeps the loop waiting, up to the limit.
    return testkit::runMainLoopUntil([&] { return savedDownloads() == count; }, std::chrono::seconds(20));
}

// Needs the queue folder to exist, since directory_iterator throws otherwise. The order of the
// results is unspecified, so callers should check the size before relying on an index.
std::vector<std::filesystem::path> corruptFiles() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(queueFile().parent_path())) {
        // A search that may only start at position 0 is a prefix test: the rest of the name, after
        // the dash, can be anything.
        if (entry.path().filename().string().rfind("Queue.json.corrupt-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

}  // namespace

TEST_F(EngineTest, LinksThatCannotBeProcessedComeBackAsFailedLinks) {
    ZRDownloadsController controller;
    RecordingDelegate delegate;
    controller.setDelegate(&delegate);
    // Each entry is wrong in its own way: a scheme that is not accepted, an envelope without a
    // url, a value that decodes to "not a link", a file URL inside an envelope, an unknown
    // envelope name and a mail address.
    const std::vector<URL> links = {
        url("ftp://example.com/movie.mp4"),
        url("lumora://ZROpenLink?version=1.2"),
        url("lumora://ZROpenLink?url=not%20a%20link&version=1.2"),
        url("lumora://ZROpenURL?url=file:///etc/passwd"),
        url("lumora://Elsewhere?url=https://example.com/a.mp4"),
        url("mailto:someone@example.com"),
    };
    controller.processLinks(links);
    testkit::runMainLoopUntilIdle();
    // The number is the count of failed links, here all six; a pass whose links were all queued
    // reports 0.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"will process", "did process 6"}));
    ASSERT_EQ(delegate.failedBatches.size(), 1u);
    const auto& failed = delegate.failedBatches[0];
    // Guards the indexing below, which also requires the failures to come back in the order the
    // links were given.
    ASSERT_EQ(failed.size(), links.size());
    for (std::size_t index = 0; index < links.size(); ++index) {
        EXPECT_EQ(failed[index].url, links[index]) << "the envelope comes back whole";
        EXPECT_EQ(failed[index].error.type(), ZRError::ErrorType::invalidLink);
    }
    EXPECT_EQ(controller.numberOfDownloaders(), 0u);
    EXPECT_FALSE(controller.isProcessingLinks());
}

TEST_F(EngineTest, AStreamThatCannotBePreparedFinishesAfterThePassEnded) {
    // With automatic starts off, the "finish" event has to come from the failed preparation, not
    // from a started download.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    RecordingDelegate delegate;
    controller.setDelegate(&delegate);
    // Queued at once as a stream; reading its playlist fails offline.
    controller.processLinks({url("http://127.0.0.1:9/live.m3u8")});
    // The end of the pass and the end of the download are separate events, so the wait needs both
    // before their order can be compared.
    ASSERT_TRUE(waitFor(
        [&] {
            return !controller.isProcessingLinks() &&
                   std::find(delegate.events.begin(), delegate.events.end(), "finish") !=
                       delegate.events.end();
        },
        60));
    // The count is 0 although the download fails: the link itself was accepted, and the later
    // failure is reported through "finish" instead.
    const auto ended = std::find(delegate.events.begin(), delegate.events.end(), "did process 0");
    const auto finished = std::find(delegate.events.begin(), delegate.events.end(), "finish");
    ASSERT_NE(ended, delegate.events.end());
    // Whoever hears of the failure may wait for the user; the pass is over by then.
    EXPECT_LT(ended - delegate.events.begin(), finished - delegate.events.begin());
}

TEST_F(EngineTest, EnvelopesOfTheExtensionsAreUnpacked) {
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    // Known classes are queued without asking the server; preparation then fails offline.
    controller.processLinks({url("lumora://ZROpenLink?url=https%3A%2F%2F127.0.0.1%3A9%2Fa%20b.mp4&version=1.2"
                                 "&postprocessing=audio&cookies=sid%3D42"),
                             url("lumora://ZROpenLink?url=https://127.0.0.1:9/c.mp4&postprocessing=script"),
                             url("lumora://ZROpenURL?url=https://127.0.0.1:9/d.m3u8&postprocessing=mp4")},
                            URL::fileURL("/tmp/custom", true), ZRDownloader::PostProcessingOption::none);
    // Read without running the main loop first: processLinks has to queue known classes before it
    // returns, while they are still being prepared.
    const auto queued = controller.downloaders();
    ASSERT_EQ(queued.size(), 3u);
    // The value decodes to a path with a space in it, which the resulting URL shows as %20 again.
    EXPECT_EQ(queued[0]->url().absoluteString(), "https://127.0.0.1:9/a%20b.mp4");
    EXPECT_EQ(queued[0]->postprocessingOption(), ZRDownloader::PostProcessingOption::audioOnly);
    EXPECT_EQ(queued[0]->cookies(), "sid=42");
    EXPECT_EQ(queued[1]->postprocessingOption(), ZRDownloader::PostProcessingOption::none)
        << "an unknown choice is ignored, never taken for a custom script";
    EXPECT_EQ(queued[2]->postprocessingOption(), ZRDownloader::PostProcessingOption::none)
        << "the share extension's envelope carries no choice";
    // Class descriptors are compared by address, so each class must hand out one and the same
    // object.
    EXPECT_EQ(&queued[2]->downloaderClassOfInstance(), &HLSDirectDownloader::classDescriptor());
    for (const auto& download : queued) {
        EXPECT_EQ(download->customDestinationFolderURL(), URL::fileURL("/tmp/custom", true));
        EXPECT_EQ(download->state(), State::processing);
    }
    ASSERT_TRUE(waitFor([&] { return !controller.isProcessingLinks(); }, 60));
    // Streams are prepared too: their playlist is read, which fails offline as well.
    for (const auto& download : queued) {
        EXPECT_EQ(download->state(), State::finished);
        // Finished alone does not mean failed, so the error must be present before it is
        // dereferenced.
        ASSERT_TRUE(download->error());
        EXPECT_EQ(download->error()->type(), ZRError::ErrorType::network);
    }
}

TEST_F(EngineTest, RestoreKeepsPausedDownloadsPausedAndLetsRunningOnesWait) {
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    // The expectations below give the numbers their meaning: state 2 comes back as paused, 3 as
    // ready and 5 as finished; priority 3 is high and postprocessing option 2 is mp4. The fourth
    // record names a class that cannot be restored.
    writeQueue(R"({"version":1,"downloads":[
        {"class":"HTTPDirectDownloader","uuid":"AAAA-1","url":"https://example.com/a.mp4","state":2,
         "metadata":{"title":"Paused one","hasCustomTitle":true},"priority":3},
        {"class":"HTTPDirectDownloader","uuid":"AAAA-2","url":"https://example.com/b.mp4","state":3,
         "postprocessingOption":2,"customDestinationFolderURL":"file:///tmp/x/"},
        {"class":"HTTPDirectDownloader","uuid":"AAAA-3","url":"https://example.com/c.mp4","state":5,
         "fileURL":"file:///tmp/c.mp4"},
        {"class":"FutureDownloader","uuid":"AAAA-4","url":"https://example.com/d"}
    ]})");
    // Partial data of downloads that are gone is cleaned up; that of restored ones kept.
    std::filesystem::create_directories(ZRPathUtilities::partialDownloadsDirectory());
    testkit::writeFile(ZRPathUtilities::partialDownloadsDirectory() / "AAAA-2.part", "data");
    testkit::writeFile(ZRPathUtilities::partialDownloadsDirectory() / "GONE.part", "data");

    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    const auto restored = controller.downloaders();
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_EQ(restored[0]->uuid(), "AAAA-1");
    EXPECT_EQ(restored[0]->state(), State::paused);
    EXPECT_EQ(restored[0]->metadata().title, "Paused one");
    EXPECT_EQ(restored[0]->priority(), ZRDownloader::Priority::high);
    EXPECT_EQ(restored[1]->state(), State::ready);
    EXPECT_EQ(restored[1]->postprocessingOption(), ZRDownloader::PostProcessingOption::mp4);
    EXPECT_EQ(restored[1]->customDestinationFolderURL(), URL::fileURL("/tmp/x", true));
    EXPECT_EQ(restored[2]->state(), State::finished);
    EXPECT_FALSE(restored[2]->error());
    // Partial files are matched by uuid: AAAA-2 belongs to a restored download, GONE to none.
    EXPECT_TRUE(std::filesystem::exists(ZRPathUtilities::partialDownloadsDirectory() / "AAAA-2.part"));
    EXPECT_FALSE(std::filesystem::exists(ZRPathUtilities::partialDownloadsDirectory() / "GONE.part"));

    // A delegate set later still hears of every restored download.
    RecordingDelegate delegate;
    controller.setDelegate(&delegate);
    testkit::runMainLoopUntilIdle();
    // The numbers are the states after restoring, in queue order, so the second download shows 1
    // for ready and not the 3 it was saved with.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"add 2", "add 1", "add 5"}));

    // The record that could not be read survives the next save.
    ASSERT_TRUE(controller.saveUnfinishedDownloads());
    const auto saved = nlohmann::json::parse(testkit::readFile(queueFile()));
    // Three restored downloads, the finished one included, plus the unread record, which is
    // written after them.
    ASSERT_EQ(saved["downloads"].size(), 4u);
    EXPECT_EQ(saved["downloads"][3]["class"], "FutureDownloader");
    struct stat info {};
    ASSERT_EQ(::stat(queueFile().c_str(), &info), 0);
    // The mask drops the file type bits; what remains must let the owner read and write and give
    // nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(EngineTest, ADamagedQueueFileIsKeptAsideAndReported) {
    // The text breaks off inside the first record, so it cannot be parsed as JSON.
    const std::string damaged = "{\"version\":1,\"downloads\":[{\"class\":";
    writeQueue(damaged);
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    EXPECT_EQ(controller.numberOfDownloaders(), 0u);
    const auto aside = corruptFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testkit::readFile(aside[0]), damaged);
    EXPECT_EQ(controller.lastCorruptQueueFile(), aside[0]);
    bool reported = false;
    for (const auto& item : controller.applicationStateItemsDescribingQueues()) {
        reported = reported || item.value == aside[0].string();
    }
    EXPECT_TRUE(reported);

    // The new queue goes to a new file; the damaged one stays untouched.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    controller.addDownloaders({HTTPDirectDownloader::make(url("https://example.com/a.mp4"), {})});
    testkit::runMainLoopUntilIdle();
    // No save is requested here; adding the download has to trigger it.
    EXPECT_TRUE(savedDownloadsBecome(1));
    EXPECT_EQ(testkit::readFile(aside[0]), damaged);
}

TEST_F(EngineTest, ASavedQueueIsNotOverwrittenBeforeItWasRead) {
    const std::string earlier = R"({"version":1,"downloads":[{"class":"HTTPDirectDownloader","uuid":"K",)"
                                R"("url":"https://example.com/keep.mp4","state":1}]})";
    writeQueue(earlier);
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    ZRDownloadsController controller;
    controller.addDownloaders({HTTPDirectDownloader::make(url("https://example.com/new.mp4"), {})});
    // Gives a save triggered by the addition its chance to run, so the check below would notice an
    // overwrite.
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(controller.saveUnfinishedDownloads()) << "not even when asked to";
    EXPECT_EQ(testkit::readFile(queueFile()), earlier);
}

TEST_F(EngineTest, ResetOnLoadThrowsTheSavedQueueAway) {
    writeQueue(R"({"version":1,"downloads":[{"class":"HTTPDirectDownloader","uuid":"R",)"
               R"("url":"https://example.com/a.mp4","state":2}]})");
    std::filesystem::create_directories(ZRPathUtilities::partialDownloadsDirectory());
    testkit::writeFile(ZRPathUtilities::partialDownloadsDirectory() / "R.part", "data");
    // The flag is static and outlives the controller. It must be set before restoring, which
    // clears it again, so one request resets the queue only once.
    ZRDownloadsController::resetQueueOnLoad = true;
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    EXPECT_FALSE(ZRDownloadsController::resetQueueOnLoad);
    EXPECT_EQ(controller.numberOfDownloaders(), 0u);
    EXPECT_FALSE(std::filesystem::exists(queueFile()));
    // Its uuid is in the saved queue, but the reset restores nothing, so the partial data goes as
    // well.
    EXPECT_FALSE(std::filesystem::exists(ZRPathUtilities::partialDownloadsDirectory() / "R.part"));
}

TEST_F(EngineTest, QueueMembershipAndOrder) {
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    RecordingDelegate delegate;
    controller.setDelegate(&delegate);
    auto a = HTTPDirectDownloader::make(url("https://example.com/a.mp4"), {});
    auto b = HTTPDirectDownloader::make(url("https://example.com/b.mp4"), {});
    // The second a is a duplicate and is dropped: a stays at index 0, b gets 1, and only two "add"
    // events follow.
    controller.addDownloaders({a, b, a});
    EXPECT_EQ(controller.numberOfDownloaders(), 2u);
    EXPECT_EQ(controller.index(b), 1u);
    EXPECT_EQ(controller.downloaderStatistics(false), "2 downloads");
    controller.removeDownloaders({a});
    // The index is optional: empty for a download that is not queued, which differs from the valid
    // index 0 that b moves up to.
    EXPECT_FALSE(controller.index(a));
    EXPECT_EQ(controller.index(b), 0u);
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"add 1", "add 1", "remove"}));
    EXPECT_EQ(a->state(), State::ready) << "nothing starts while automatic starts are off";
    EXPECT_TRUE(savedDownloadsBecome(1));
    EXPECT_FALSE(controller.isDelayedStartScheduled());
    controller.setDelayedStartScheduled(true);
    EXPECT_TRUE(controller.isDelayedStartScheduled());
}

TEST_F(EngineTest, ManualPriorityWaitsForAnExplicitStart) {
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    auto manual = HLSDirectDownloader::make(url("https://127.0.0.1:9/a.m3u8"), {});
    // Set before the downloader is added, so the controller never sees it with another priority.
    // Automatic starts are not switched off in this test.
    manual->setPriority(ZRDownloader::Priority::manual);
    controller.addDownloaders({manual});
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(manual->state(), State::ready);
    controller.startDownloads();
    testkit::runMainLoopUntilIdle();
    // Any state but ready will do, because the offline download may already have failed by the
    // time the main loop is idle.
    EXPECT_NE(manual->state(), State::ready) << "started";
    ASSERT_TRUE(waitFor([&] { return manual->state() == State::finished; })) << "and fails offline";
    EXPECT_EQ(manual->error()->type(), ZRError::ErrorType::network);
}
