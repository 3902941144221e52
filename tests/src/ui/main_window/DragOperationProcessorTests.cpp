#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRDragOperationProcessor.h"

using apptest::url;

namespace {

class DragOperationProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }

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

    static URL file(const std::string& name, const std::string& contents) {
        const auto path = testkit::TemporaryHome::root() / name;
        testkit::writeFile(path, contents);
        return URL::fileURL(path);
    }
};

TEST_F(DragOperationProcessorTest, APasteboardGivesItsURLItemElseTheLinksOfItsText) {
    const std::string sentence = "See http://127.0.0.1:9/a.mp4, then http://127.0.0.1:9/b.mp4.";
    struct Case {
        std::string name;
        ZRPasteboard pasteboard;
        std::vector<std::string> expected;
    };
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
    EXPECT_TRUE(extracted({std::nullopt, {URL::fileURL(emptyPath)}}).empty());
    EXPECT_FALSE(log.find("Can't process")) << "a webloc without an address is not logged";
    EXPECT_TRUE(extracted({std::nullopt, {file("damaged.webloc", "not a plist")}}).empty());
    EXPECT_TRUE(log.find("Can't process"));
    EXPECT_TRUE(
        extracted({std::nullopt, {URL::fileURL(testkit::TemporaryHome::root() / "gone.txt")}}).empty());
}

TEST_F(DragOperationProcessorTest, TheLinksGoToTheEngineWholeAndInOrder) {
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    apptest::RecordingEngineDelegate engine;
    auto& queue = ZRDownloadsController::shared();
    queue.setDelegate(&engine);
    EXPECT_FALSE(ZRDragOperationProcessor().processURLs({}));
    EXPECT_TRUE(ZRDragOperationProcessor().processURLs(
        {url("http://127.0.0.1:9/first.mp4"),
         url("lumora://ZROpenURL?url=http%3A%2F%2F127.0.0.1%3A9%2Fsecond.mp4")}));
    ASSERT_TRUE(
        apptest::waitFor([&] { return queue.numberOfDownloaders() == 2 && !queue.isProcessingLinks(); }));
    EXPECT_EQ(queue.downloaders()[0]->url().absoluteString(), "http://127.0.0.1:9/first.mp4");
    EXPECT_EQ(queue.downloaders()[1]->url().absoluteString(), "http://127.0.0.1:9/second.mp4");
    EXPECT_EQ(queue.downloaders()[0]->postprocessingOption(),
              ZRDownloader::PostProcessingOption::defaultPreference);
    EXPECT_EQ(queue.downloaders()[0]->customDestinationFolderURL(), std::nullopt);

    utils_tests::LogCapture log;
    EXPECT_FALSE(ZRDragOperationProcessor().handlePasteboardContent({std::string("no links"), {}}));
    EXPECT_TRUE(log.find("Found nothing."));
    queue.removeDownloaders(queue.downloaders());
    testkit::runMainLoopUntilIdle();
    queue.setDelegate(nullptr);
}

}  // namespace
