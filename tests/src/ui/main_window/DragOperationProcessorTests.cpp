/*
 * Checks how dragged or pasted content becomes a list of links, and what can happen before those
 * links reach the shared download queue. The plain fixture feeds hand-built pasteboards to the
 * processor and compares the extracted addresses, or lets it hand links over and then reads the
 * queue. The UI fixture adds scripted alert answers, because an update notice or a Bilibili notice
 * can stop, delay or allow the hand-over. Preferences and the queue are shared singletons, so the
 * fixtures reset the preferences around a test, and tests that fill the queue empty it before
 * their delegate object dies.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRDragOperationProcessor.h"

#include <sys/stat.h>

#include <atomic>

#include "VarquineUI/VQDropZoneView.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCoreUI/ZRMessageCenter.h"

using apptest::url;

namespace {

// Resetting on both sides of a test means that it neither inherits a preference from an earlier
// test nor leaves one behind, such as the flag that records a processed drop.
class DragOperationProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }

    // Returns the links as strings so that whole lists can be compared at once. An absent result
    // becomes an empty vector, and the expectation inside rejects a list that is present but
    // empty, so in a passing test an empty vector stands for "no result".
    static std::vector<std::string> extracted(const ZRPasteboard& pasteboard) {
        std::vector<std::string> texts;
        if (auto urls = ZRDragOperationProcessor().extractURLs(pasteboard)) {
            EXPECT_FALSE(urls->empty()) << "nothing, never an empty list";
            for (const auto& found : *urls) {
                texts.push_back(found.absoluteString());
            }
        }
        return texts;
    }

    // Puts a file into the temporary home and returns its file URL. The contents are taken as a
    // std::string because that keeps an embedded null byte, which the binary case further down
    // depends on.
    static URL file(const std::string& name, const std::string& contents) {
        const auto path = testkit::TemporaryHome::root() / name;
        testkit::writeFile(path, contents);
        return URL::fileURL(path);
    }
};

TEST_F(DragOperationProcessorTest, APasteboardGivesItsURLItemElseTheLinksOfItsText) {
    // The comma and the full stop that touch the two addresses belong to the sentence, so the
    // expected links end in .mp4 without them.
    const std::string sentence = "See http://127.0.0.1:9/a.mp4, then http://127.0.0.1:9/b.mp4.";
    struct Case {
        std::string name;
        ZRPasteboard pasteboard;
        std::vector<std::string> expected;
    };
    // A pasteboard is written here as its text, then its URL items. With items 1 and 2 present
    // just the first comes back. The comma in "url=x,y" has to survive, which works because the
    // whole text is one URL and is not picked apart like a sentence.
    const std::vector<Case> cases = {
        {"a URL item wins over the text",
         {std::string("https://other.example/"), {url("http://127.0.0.1:9/item.mp4")}},
         {"http://127.0.0.1:9/item.mp4"}},
        {"only the first item",
         {std::nullopt, {url("http://127.0.0.1:9/1"), url("http://127.0.0.1:9/2")}},
         {"http://127.0.0.1:9/1"}},
        {"a sentence gives its links in order",
         {sentence, {}},
         {"http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/b.mp4"}},
        {"a text that is one URL is taken whole",
         {std::string("lumora://ZROpenURL?url=x,y"), {}},
         {"lumora://ZROpenURL?url=x,y"}},
        {"text without links", {std::string("nothing to see"), {}}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extracted(c.pasteboard), c.expected) << c.name;
    }
}

TEST_F(DragOperationProcessorTest, OnlyTheFirstDroppedFileIsRead) {
    // The same two files are dropped in both orders below, so the results show that position
    // decides and not the kind of file: the webloc first gives its one stored address, the text
    // file first gives both of its links.
    PropertyList::Dictionary webloc;
    webloc.set("URL", "http://127.0.0.1:9/from-webloc.mp4");
    const auto weblocPath = testkit::TemporaryHome::root() / "page.webloc";
    PropertyList(webloc).writeFile(weblocPath, PropertyList::Format::binary);
    const URL text = file("links.txt", "one http://127.0.0.1:9/x.mp4 two http://127.0.0.1:9/y.mp4");

    EXPECT_EQ(extracted({std::nullopt, {URL::fileURL(weblocPath), text}}),
              std::vector<std::string>{"http://127.0.0.1:9/from-webloc.mp4"});
    EXPECT_EQ(extracted({std::nullopt, {text, URL::fileURL(weblocPath)}}),
              (std::vector<std::string>{"http://127.0.0.1:9/x.mp4", "http://127.0.0.1:9/y.mp4"}));

    utils_tests::LogCapture log;
    PropertyList::Dictionary noURL;
    noURL.set("Title", "no address");
    const auto emptyPath = testkit::TemporaryHome::root() / "empty.webloc";
    PropertyList(noURL).writeFile(emptyPath, PropertyList::Format::xml);
    // This drop has to come before the damaged one. The check after it expects no "Can't process"
    // line in the capture, and the damaged file adds exactly such a line.
    EXPECT_TRUE(extracted({std::nullopt, {URL::fileURL(emptyPath)}}).empty());
    EXPECT_FALSE(log.find("Can't process")) << "a webloc without an address is not logged";
    EXPECT_TRUE(extracted({std::nullopt, {file("damaged.webloc", "not a plist")}}).empty());
    EXPECT_TRUE(log.find("Can't process"));
    // Nothing was written at this path, so it covers a file that has gone by the time it is read:
    // the drop gives no result.
    EXPECT_TRUE(
        extracted({std::nullopt, {URL::fileURL(testkit::TemporaryHome::root() / "gone.txt")}}).empty());
}

TEST_F(DragOperationProcessorTest, TheLinksGoToTheEngineWholeAndInOrder) {
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    // The queue is a singleton that is given the address of this local object, so the delegate has
    // to be taken away again before the function returns.
    apptest::RecordingEngineDelegate engine;
    auto& queue = ZRDownloadsController::shared();
    queue.setDelegate(&engine);
    EXPECT_FALSE(ZRDragOperationProcessor().processURLs({}));
    EXPECT_TRUE(ZRDragOperationProcessor().processURLs(
        {url("http://127.0.0.1:9/first.mp4"),
         url("lumora://ZROpenURL?url=http%3A%2F%2F127.0.0.1%3A9%2Fsecond.mp4")}));
    // The links arrive after processURLs has returned, so the test waits until two downloads are
    // there and processing is over. The assertion stops the test on a timeout, because the indexed
    // reads below would go past the end of a shorter list.
    ASSERT_TRUE(
        apptest::waitFor([&] { return queue.numberOfDownloaders() == 2 && !queue.isProcessingLinks(); }));
    EXPECT_EQ(queue.downloaders()[0]->url().absoluteString(), "http://127.0.0.1:9/first.mp4");
    EXPECT_EQ(queue.downloaders()[1]->url().absoluteString(), "http://127.0.0.1:9/second.mp4");
    // A drop chooses neither a format nor a folder, so the download carries the default option and
    // no destination of its own.
    EXPECT_EQ(queue.downloaders()[0]->postprocessingOption(),
              ZRDownloader::PostProcessingOption::defaultPreference);
    EXPECT_EQ(queue.downloaders()[0]->customDestinationFolderURL(), std::nullopt);

    utils_tests::LogCapture log;
    EXPECT_FALSE(ZRDragOperationProcessor().handlePasteboardContent({std::string("no links"), {}}));
    EXPECT_TRUE(log.find("Found nothing."));
    // The downloads go first, then the loop runs what the removal may have left pending, and the
    // delegate goes last, since it may still be called in between.
    queue.removeDownloaders(queue.downloaders());
    testkit::runMainLoopUntilIdle();
    queue.setDelegate(nullptr);
}

TEST_F(DragOperationProcessorTest, OnlyAPlainTextFileOfModerateSizeIsSearched) {
    const std::string links = "http://127.0.0.1:9/x.mp4 http://127.0.0.1:9/y.mp4";
    std::string large = links + " ";
    // One byte over the limit, padded with spaces. The two links at the start stay intact, so the
    // expected zero is not for want of links.
    large.resize(ZRDragOperationProcessor::kMaximumDroppedTextFileSize + 1, ' ');
    std::string binary = links;
    // A single null byte after two valid links is enough for the file to count as something other
    // than text.
    binary.push_back('\0');
    const auto fifo = testkit::TemporaryHome::root() / "pipe";
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer comes
    // here. Code that opened it would hang the test, so the file type has to be known before any
    // open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        URL file;
        std::size_t expected;
    };
    // The first row is the baseline: the same links in an acceptable file give 2, so the zeros for
    // large.txt, binary.dat and latin.txt come from the property that the row names. The bytes in
    // the Latin row are not valid UTF-8, because E9 announces a three-byte character and the
    // letter t cannot continue it.
    const std::vector<Case> cases = {
        {"text", file("links.txt", links), 2},
        {"larger than 10 MB", file("large.txt", large), 0},
        {"not text", file("binary.dat", binary), 0},
        {"not UTF-8", file("latin.txt", links + " \xE9t\xE9"), 0},
        {"a pipe is never opened", URL::fileURL(fifo), 0},
        {"a folder", URL::fileURL(testkit::TemporaryHome::root()), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extracted({std::nullopt, {c.file}}).size(), c.expected) << c.name;
    }
}

TEST_F(DragOperationProcessorTest, TheLogNamesTypesAndSizesAndLinksWithoutTheirQueries) {
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    apptest::RecordingEngineDelegate engine;
    ZRDownloadsController::shared().setDelegate(&engine);
    utils_tests::LogCapture log;
    // The last member lists a type with its size, 22, which is the length of the text. The log is
    // expected to show that pair and nothing of the text itself.
    ZRPasteboard secret{std::string("my password is hunter2"), {}, {{ZRPasteboard::kPlainTextType, 22}}};
    EXPECT_FALSE(ZRDragOperationProcessor().handlePasteboardContent(secret));
    const auto nothing = log.find("Found nothing.");
    ASSERT_TRUE(nothing);
    EXPECT_NE(nothing->message.find("text/plain;charset=utf-8 (22)"), std::string::npos) << nothing->message;
    // Goes through all captured lines and not just the "Found nothing." one, so that the dropped
    // text cannot turn up in some other message.
    for (const auto& line : log.messages()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }

    EXPECT_TRUE(ZRDragOperationProcessor().handlePasteboardContent(
        {std::string("http://user:pw@127.0.0.1:9/v.mp4?token=abc#t=1"), {}, {}}));
    const auto found = log.find("Found 1 URLs");
    ASSERT_TRUE(found);
    EXPECT_NE(found->message.find("http://127.0.0.1:9/v.mp4"), std::string::npos) << found->message;
    EXPECT_EQ(found->message.find("token"), std::string::npos) << found->message;
    EXPECT_EQ(found->message.find("pw@"), std::string::npos) << found->message;
    // A successful hand-over also records that the drop zone has processed something. The update
    // test below expects the same flag to stay unset when its links are dropped.
    EXPECT_TRUE(ZRPreferences::shared().get(VQDropZoneView::dropZoneDidProcessAnyContentKey));
    auto& queue = ZRDownloadsController::shared();
    // A link that is still being processed could enter the queue after the removal below and live
    // on into the next test, so processing has to end first.
    ASSERT_TRUE(apptest::waitFor([&] { return !queue.isProcessingLinks(); }));
    queue.removeDownloaders(queue.downloaders());
    testkit::runMainLoopUntilIdle();
    queue.setDelegate(nullptr);
}

// The notices before a hand-off are alerts.
class DragOperationProcessorUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // The reset has to come before the preferences set in this method, which it would
        // otherwise wipe out.
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        ZRDownloadsController::shared().setDelegate(&engine);
        // Takes the parent of the fixtures directory twice and goes down into resources/help, so
        // that the help address points at local files.
        const auto help =
            std::filesystem::path(LUMORA_FIXTURES_DIR).parent_path().parent_path() / "resources/help";
        ZRPreferences::shared().set(HelpBookManager::kBaseAddressKey,
                                    URL::fileURL(help, true).absoluteString());
        // Records the address and reports it as opened, so no browser starts. The lambda holds
        // this fixture, which is why TearDown replaces the opener.
        HelpBookManager::shared().setURLOpener([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
    }
    // What a test changed outside the fixture is put back here, because it would outlive it: the
    // update flag, the login runner, which may refer to a test's local variables, and the URL
    // opener. The queue is settled, emptied and given a last run of the loop before its delegate
    // is removed.
    void TearDown() override {
        ZRMessageCenter::shared().setRequiresUpdate(false);
        ZRDragOperationProcessor::setLoginRunner({});
        HelpBookManager::shared().setURLOpener(nullptr);
        auto& queue = ZRDownloadsController::shared();
        apptest::waitFor([&] { return !queue.isProcessingLinks(); });
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        queue.setDelegate(nullptr);
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    std::vector<std::string> queued() {
        std::vector<std::string> links;
        for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
            links.push_back(downloader->url().absoluteString());
        }
        return links;
    }

    const std::vector<URL> mixed = {url("http://127.0.0.1:9/plain.mp4"),
                                    url("http://127.0.0.1:9/www.bilibili.com/video.mp4")};
    apptest::RecordingEngineDelegate engine;
    std::vector<std::string> opened;
};

TEST_F(DragOperationProcessorUI, BeingSeveralUpdatesBehindDropsTheLinksEvenAnEmptyList) {
    ZRMessageCenter::shared().setRequiresUpdate(true);
    // Two answers for two calls: even the empty list brings up the notice, so the update check
    // runs before the check for an empty list.
    apptest::AlertAnswerer answers({{"Cancel"}, {"Cancel"}});
    EXPECT_FALSE(ZRDragOperationProcessor().processURLs({}));
    EXPECT_FALSE(ZRDragOperationProcessor().processURLs({url("http://127.0.0.1:9/a.mp4")}));
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[0].message, "You are several updates behind - please, update Lumora first.");
    // On screen the first button stands rightmost.
    EXPECT_EQ(answers.seen()[0].buttons, (std::vector<std::string>{"Cancel", "Update"}));
    EXPECT_NE(answers.seen()[0].informative.find("https://www.quenbright.com/lumora)"), std::string::npos);
    // The Support button is where this window has it: in the header bar.
    EXPECT_TRUE(answers.seen()[0].informative.ends_with(
        "its Support button is the question mark at the right end of the main window's header bar."))
        << answers.seen()[0].informative;
    // Lets pending work run first, so that an empty queue means dropped links and not late ones.
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(ZRPreferences::shared().get(VQDropZoneView::dropZoneDidProcessAnyContentKey));
}

TEST_F(DragOperationProcessorUI, TheBilibiliNoticeComesOnceAndContinueHandsOverEverything) {
    apptest::AlertAnswerer answers({{"Continue"}});
    EXPECT_TRUE(ZRDragOperationProcessor().processURLs(mixed));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].buttons,
              (std::vector<std::string>{"More Information...", "Login...", "Continue"}));
    ASSERT_TRUE(apptest::waitFor([&] { return queued().size() == 2; }));
    EXPECT_EQ(queued(), (std::vector<std::string>{mixed[0].absoluteString(), mixed[1].absoluteString()}));
    // This stored flag is what keeps the second call below from asking again. "More
    // Information..." sets it as well, although it drops the links.
    EXPECT_TRUE(ZRPreferences::shared().get(ZRDragOperationProcessor::didInformAboutBilibiliKey));

    // Never again, whatever the link.
    EXPECT_TRUE(ZRDragOperationProcessor().processURLs({url("lumora://ZROpenURL?url=bilibili.com%2Fx")}));
    EXPECT_EQ(answers.seen().size(), 1u);
}

TEST_F(DragOperationProcessorUI, MoreInformationOpensTheHelpAndDropsTheLinks) {
    apptest::AlertAnswerer answers({{"More Information..."}});
    EXPECT_FALSE(ZRDragOperationProcessor().processURLs(mixed));
    EXPECT_EQ(answers.answered(), 1u);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("login.html"), std::string::npos) << opened[0];
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(ZRPreferences::shared().get(ZRDragOperationProcessor::didInformAboutBilibiliKey));
}

TEST_F(DragOperationProcessorUI, LoginRunsTheLoginWindowThenHandsTheSameLinksOver) {
    // The runner sets the flag off the main thread and the test reads it on the main thread, hence
    // the atomic. The plain string is written before the flag and read after both links have
    // arrived.
    std::atomic<bool> loggedIn{false};
    std::string loginPage;
    ZRDragOperationProcessor::setLoginRunner([&](const URL& page) {
        EXPECT_FALSE(DispatchQueue::isMainThread()) << "the window is waited for off the main thread";
        loginPage = page.absoluteString();
        loggedIn = true;
    });
    apptest::AlertAnswerer answers({{"Login..."}});
    // False means that the links have not been handed over yet. The call returns with the queue
    // still empty, and a second pass delivers the links once the runner has ended.
    EXPECT_FALSE(ZRDragOperationProcessor().processURLs(mixed));
    EXPECT_TRUE(queued().empty());
    ASSERT_TRUE(apptest::waitFor([&] { return queued().size() == 2; }));
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(loginPage, "https://www.bilibili.com/");
    EXPECT_EQ(queued(), (std::vector<std::string>{mixed[0].absoluteString(), mixed[1].absoluteString()}));
    EXPECT_EQ(answers.seen().size(), 1u) << "the second pass asks nothing";
}

}  // namespace
