/*
 * Covers the download history from its XML document and filter index to export, import and the
 * window that shows it. The tests share one history store, which the fixtures reset so that
 * entries do not leak from one test to the next. Exports and imports are asynchronous: a
 * RecordingDelegate is attached, the operation is started, and the test waits for its finish
 * callback before reading the result. Window tests change the store or act on the controller, then
 * run the main loop until the grid has caught up.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <gtkmm/window.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCoreUI/ZROperationProgressWindowController.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/history/ZRHistoryCollectionViewItem.h"
#include "ui/history/ZRHistoryDocument.h"
#include "ui/history/ZRHistoryWindowController.h"
#include "ui/util/ZRThumbnailImageView.h"

namespace fs = std::filesystem;
using Values = ZRCompletedDownload::Values;
using Controller = ZRHistoryWindowController;

namespace {

// Looked up on each call instead of being kept, because the fixtures reset the shared instance.
ZRCompletedDownloadsController& store() {
    return ZRCompletedDownloadsController::shared();
}

// The age decides the place in the window, which lists the newest first, so tests that check an
// order pass different minutes. The page serves both as the download's link and as the site it
// came from.
Values entry(const std::string& title, const std::string& page, int minutesAgo = 0, bool image = false) {
    Values values;
    values.title = title;
    values.url = apptest::url(page);
    values.originalWebSiteURLString = page;
    values.date = std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo);
    if (image) {
        values.previewImage = testkit::onePixelPNG();
    }
    return values;
}

// Entry 0 is the newest and each later one is a minute older, so 10000 entries reach back almost
// seven days. Each has its own link, because an import skips links it already knows.
std::vector<Values> manyEntries(std::size_t count, bool images) {
    std::vector<Values> values;
    values.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        auto item =
            entry("Video " + std::to_string(index), "https://example.com/watch/" + std::to_string(index),
                  static_cast<int>(index), images);
        item.width = 1280;
        item.height = 720;
        values.push_back(std::move(item));
    }
    return values;
}

fs::path writeTemporary(const std::string& name, const std::string& text) {
    const fs::path path = testkit::TemporaryHome::root() / name;
    testkit::writeFile(path, text);
    return path;
}

// Follows an operation as the progress sheet does.
class RecordingDelegate : public ZRProgressableOperationDelegate {
public:
    // The delegate has to be attached before the operation starts, or its first updates would be
    // missed.
    explicit RecordingDelegate(std::shared_ptr<ZRProgressableOperation> operation)
        : operation_(std::move(operation)) {
        operation_->setDelegate(this);
    }
    // The operation is shared and can outlive this object, so it must not keep a pointer to it.
    ~RecordingDelegate() override { operation_->setDelegate(nullptr); }
    // Tests wait for this after a cancel or a failure as well; it marks the end, not success.
    void progressableOperationDidFinish(ZRProgressableOperation&) override { finished = true; }
    void progressableOperationDidUpdate(ZRProgressableOperation& operation) override {
        // Steps and actions grow together, so the same index in both describes one update.
        steps.push_back(operation.currentStep());
        actions.push_back(operation.currentActionName());
        if (onUpdate) {
            onUpdate();
        }
    }
    // Returns false when the limit runs out, which leaves it to the caller to fail the test.
    bool waitForFinish() {
        return apptest::waitFor([this] { return finished; }, 60);
    }

    bool finished = false;
    std::vector<std::size_t> steps;
    std::vector<std::string> actions;
    // Runs inside the update callback, which lets a test act in the middle of an operation, for
    // example to cancel it.
    std::function<void()> onUpdate;

private:
    std::shared_ptr<ZRProgressableOperation> operation_;
};

// The delegate detaches on return, but the operation lives on so that the caller can read its
// error and its count.
std::shared_ptr<Controller::ImportOperation> runImport(const fs::path& path) {
    auto operation = Controller::ImportOperation::make(path);
    RecordingDelegate delegate(operation);
    operation->startImport();
    EXPECT_TRUE(delegate.waitForFinish());
    return operation;
}

// Returns nothing because the ASSERT macros leave a function with a plain return, which only a
// void function allows.
void runExport(const fs::path& path, bool images) {
    // The entries are fetched here and handed over, so the store can be cleared once the export
    // has finished.
    auto operation = Controller::ExportOperation::make(path, images, store().fetchAllCompletedDownloads());
    RecordingDelegate delegate(operation);
    operation->exportHistory();
    ASSERT_TRUE(delegate.waitForFinish());
    ASSERT_FALSE(operation->error()) << *operation->error();
}

// ---- The document ----

TEST(HistoryDocumentTest, DamagedHostileAndForeignDocumentsAreRefusedWithAClearError) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    // Builds nested entities: lol1 holds ten lol, lol2 holds ten lol1, and so on up to lol9, which
    // would expand to a billion copies. The parser has to refuse the document type instead of
    // expanding it.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int level = 1; level < 10; ++level) {
        laughs += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            // The base entity has no number, so level 1 repeats lol while level 3 repeats lol2.
            laughs += "&lol" + (level == 1 ? std::string() : std::to_string(level - 1)) + ";";
        }
        laughs += "\">";
    }
    laughs += "]><downloads><download><url>https://example.com/&lol9;</url></download></downloads>";
    // The error is a part of the message, not the whole of it. The last three rows are well-formed
    // XML: they show that the root must be downloads and that the entries must sit directly
    // beneath it.
    const std::vector<Case> cases = {
        {"not XML", "this is no XML", "not a valid XML document"},
        {"cut short", "<downloads><download><url>https://example.com/a</url></download>",
         "not a valid XML document"},
        {"empty", "", "not a valid XML document"},
        {"an external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
         "<downloads><download><url>https://example.com/&xxe;</url></download></downloads>",
         "document type"},
        {"a billion laughs", laughs, "document type"},
        {"another root", "<links><download><url>https://example.com/a</url></download></links>",
         "There are no downloads in this XML document."},
        {"an empty root", "<downloads/>", "There are no downloads in this XML document."},
        {"downloads deeper down",
         "<downloads><x><download><url>https://example.com/a</url></download></x></downloads>",
         "There are no downloads in this XML document."},
    };
    for (const auto& c : cases) {
        try {
            // Getting past this call is the failure. An exception of another type is not caught
            // below and fails the test too.
            ZRHistoryDocument::parse(c.text);
            ADD_FAILURE() << c.what << " was read";
        } catch (const ZRHistoryDocument::Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

TEST(HistoryDocumentTest, AFileLargerThanAnyExportIsRefusedBeforeItIsRead) {
    // There is no fixture here, so the test opens the temporary home itself and closes it at the
    // end.
    testkit::TemporaryHome::begin();
    const fs::path path = testkit::TemporaryHome::root() / "huge.xml";
    // A sparse file: it claims 2 GB without taking the room.
    const int descriptor = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    // The 26 bytes are a believable start of an export, so the size and not the first characters
    // has to be the reason for the refusal.
    ASSERT_EQ(::write(descriptor, "<downloads><download><url>", 26), 26);
    // The cast makes the shift happen in off_t; 2 shifted by 30 is 2147483648, one more than a
    // 32-bit int can hold.
    ASSERT_EQ(::ftruncate(descriptor, off_t(2) << 30), 0);
    ::close(descriptor);
    try {
        ZRHistoryDocument::read(path);
        ADD_FAILURE() << "read";
    } catch (const ZRHistoryDocument::Error& error) {
        EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
    }
    // A file that is not there is reported with the same exception type, so callers need only one
    // handler.
    EXPECT_THROW(ZRHistoryDocument::read(testkit::TemporaryHome::root() / "missing.xml"),
                 ZRHistoryDocument::Error);
    testkit::TemporaryHome::end();
}

// ---- The grid item's texts ----

TEST(HistoryItemTest, TheDetailsLineJoinsDateHostAndSizeThatAreKnown) {
    struct Case {
        const char* what;
        std::optional<std::string> referer;
        std::string page;
        int width, height;
        std::string expectedTail;  // after the date
    };
    // The size appears only when both width and height are above zero. The host comes from the
    // referring page if there is one, otherwise from the original page, and a page without a host
    // leaves the date alone.
    const std::vector<Case> cases = {
        {"all three", std::nullopt, "https://www.example.com/watch", 1920, 1080,
         " \u2022 www.example.com \u2022 1920x1080"},
        {"no width", std::nullopt, "https://example.com/a", 0, 1080, " \u2022 example.com"},
        {"no height", std::nullopt, "https://example.com/a", 640, 0, " \u2022 example.com"},
        {"the referring page wins", "https://pages.example.org/p", "https://example.com/a", 0, 0,
         " \u2022 pages.example.org"},
        {"no host at all", std::nullopt, "not a link", 0, 0, ""},
    };
    testkit::TemporaryHome::begin();
    ZRCompletedDownloadsController::resetSharedForTesting();
    for (const auto& c : cases) {
        // The media host is in none of the expected texts, so a line built from the file's own
        // link would not match.
        Values values = entry("T", "https://media.example.net/file.mp4");
        // Set as raw text because one row holds something that is not a link.
        values.originalWebSiteURLString = c.page;
        if (c.referer) {
            values.refererURL = apptest::url(*c.referer);
        }
        values.width = c.width;
        values.height = c.height;
        const auto stored = store().addCompletedDownload(values);
        ASSERT_TRUE(stored);
        const std::string line = ZRHistoryCollectionViewItem::detailsLine(*stored);
        // Guards the subtractions below, which would wrap around if the line were shorter than the
        // tail.
        ASSERT_GE(line.size(), c.expectedTail.size()) << c.what;
        EXPECT_EQ(line.substr(line.size() - c.expectedTail.size()), c.expectedTail) << c.what << ": " << line;
        // The wording of the date is left open; it only has to be there.
        EXPECT_FALSE(line.substr(0, line.size() - c.expectedTail.size()).empty())
            << c.what << ": the date leads";
        // A bullet before the tail would mean an extra part or a stray separator. For the row with
        // no host the tail is empty, so this is the check that catches one.
        EXPECT_EQ(line.substr(0, line.size() - c.expectedTail.size()).find("\u2022"), std::string::npos)
            << c.what;
    }
    ZRCompletedDownloadsController::resetSharedForTesting();
    testkit::TemporaryHome::end();
}

// ---- Export and import ----

class HistoryExportImportTest : public ::testing::Test {
protected:
    void SetUp() override { ZRCompletedDownloadsController::resetSharedForTesting(); }
    void TearDown() override {
        // Lets queued work finish before the store is reset beneath it.
        testkit::runMainLoopUntilIdle();
        ZRCompletedDownloadsController::resetSharedForTesting();
    }
};

TEST_F(HistoryExportImportTest, TheFilterIndexMatchesEachEntryOnceAndNoMatchSpansTwoTexts) {
    std::vector<Glib::RefPtr<ZRCompletedDownloadObject>> objects;
    // Chosen so that joining the texts without a separator would create false matches: "ab"
    // followed by its page gives "bhttps", and the first page followed by the next title gives
    // "cdaaaa".
    for (const auto& [title, page] : std::vector<std::pair<std::string, std::string>>{
             {"ab", "https://x.example/cd"}, {"aaaa", "https://y.example/"}, {"", "https://z.example/ab"}}) {
        auto values = entry(title, page);
        objects.push_back(ZRCompletedDownloadObject::create(*store().addCompletedDownload(values)));
    }
    ZRHistoryFilterIndex index;
    index.rebuild(objects);
    // The positions are indices into the list given to rebuild, in ascending order. "aa" occurs
    // three times in "aaaa" and still yields position 1 once.
    const struct {
        std::string text;
        std::vector<std::size_t> positions;
    } cases[] = {
        {"", {0, 1, 2}},        {"ab", {0, 2}}, {"aa", {1}},  // several matches in one entry
        {"bhttps", {}},                                       // a title's end and its page's start
        {"cdaaaa", {}},                                       // one entry's page and the next one's title
        {"example/ab", {2}},                                  // at the very end
        {"example", {0, 1, 2}}, {"zz", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(index.matching(c.text), c.positions) << c.text;
    }
    // Rebuilding replaces the old contents. The empty text matches every entry, and with no
    // entries left that is an empty list.
    index.rebuild({});
    EXPECT_TRUE(index.matching("").empty());
    EXPECT_TRUE(index.matching("a").empty());
}

// Ten thousand entries out and back in, each as it was (the pictures only when exported).
void roundTrip(bool images) {
    // The entries have pictures in both variants, so when the export goes without them, their
    // absence afterwards is the export's doing.
    store().importCompletedDownloads(manyEntries(10000, true));
    const auto before = store().fetchAllCompletedDownloads();
    ASSERT_EQ(before.size(), 10000u);
    const fs::path file = testkit::TemporaryHome::root() / ZRHistoryDocument::kDefaultFileName;
    runExport(file, images);

    // Without this the import would find each link already stored and add nothing.
    store().clearAndSave();
    const auto operation = runImport(file);
    EXPECT_FALSE(operation->error());
    EXPECT_EQ(operation->importedCount(), 10000u);
    const auto after = store().fetchAllCompletedDownloads();
    ASSERT_EQ(after.size(), before.size());
    // Compares position by position, so the order has to survive as well as the values.
    for (std::size_t index = 0; index < after.size(); ++index) {
        auto expected = before[index].values();
        if (!images) {
            // An export without pictures is expected to lose only these; the other values must
            // come back unchanged.
            expected.previewImage.clear();
        }
        ASSERT_EQ(after[index].values(), expected) << index;
    }
}

TEST_F(HistoryExportImportTest, TenThousandEntriesRoundTripWithImages) {
    roundTrip(true);
}
TEST_F(HistoryExportImportTest, TenThousandEntriesRoundTripWithoutImages) {
    roundTrip(false);
}

TEST_F(HistoryExportImportTest, ImportingTheSameFileTwiceAddsNothingTheSecondTime) {
    const fs::path file = writeTemporary(
        "h.xml",
        "<downloads>"
        "<download><url>https://example.com/a</url><title>A</title></download>"
        "<download><url>https://example.com/b</url><title>B</title></download>"
        "<download><url>https://example.com/a</url><title>A again</title></download>"
        "<download><title>No link</title></download>"
        "<download><url>no link either</url></download>"
        "<download><url>https://example.com/old</url><date>1012-05-01T12:34:56.789Z</date></download>"
        "<download><url>https://example.com/late</url><date>9999-05-01T12:34:56Z</date></download>"
        "</downloads>");
    // Has the link of the file's b under another title, which shows that the link decides what
    // counts as a duplicate.
    store().addCompletedDownload(entry("Already", "https://example.com/b"));
    auto first = runImport(file);
    EXPECT_FALSE(first->error());
    EXPECT_EQ(first->importedCount(), 1u)
        << "b is stored, the second a repeats the first, two have no link, two dates are beyond the clock";
    // The entry stored beforehand plus the one imported a.
    EXPECT_EQ(store().numberOfCompletedDownloads(), 2u);
    // Both usable links are in the store by now, so the same file has nothing new to offer.
    auto second = runImport(file);
    EXPECT_EQ(second->importedCount(), 0u);
    EXPECT_EQ(store().numberOfCompletedDownloads(), 2u);
}

TEST_F(HistoryExportImportTest, ADamagedOrForeignFileImportsNothingAndSaysWhy) {
    // Shows that a refused file neither adds an entry nor disturbs those already there.
    store().addCompletedDownload(entry("Kept", "https://example.com/kept"));
    // The first file has a complete download before the break, so a reader that stored entries as
    // it went would leave it behind.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"<downloads><download><url>https://example.com/new</url></download><download>", "not a valid XML"},
        {"<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         "<downloads><download><url>https://example.com/&e;</url></download></downloads>",
         "document type"},
        {"<rss><download><url>https://example.com/new</url></download></rss>", "There are no downloads"},
    };
    for (const auto& [text, reason] : files) {
        auto operation = runImport(writeTemporary("bad.xml", text));
        // Asserted because the next line dereferences the error.
        ASSERT_TRUE(operation->error()) << text;
        EXPECT_NE(operation->error()->find(reason), std::string::npos) << *operation->error();
        const auto all = store().fetchAllCompletedDownloads();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].title(), "Kept");
    }
}

TEST_F(HistoryExportImportTest, CancellingAnImportKeepsTheSavedBatchesWhole) {
    store().importCompletedDownloads(manyEntries(3000, false));
    const fs::path file = testkit::TemporaryHome::root() / "all.xml";
    runExport(file, false);
    store().clearAndSave();

    auto operation = Controller::ImportOperation::make(file);
    RecordingDelegate delegate(operation);
    delegate.onUpdate = [&] {
        // Cancels from within the first update that reports step 100 or more, while the import is
        // still under way. Later updates may call cancel again, so repeating it must do no harm.
        if (operation->currentStep() >= 100) {
            operation->cancel();
        }
    };
    operation->startImport();
    ASSERT_TRUE(delegate.waitForFinish());
    EXPECT_TRUE(operation->wasCancelled());
    // A cancel is not an error: the two are reported separately.
    EXPECT_FALSE(operation->error());
    const auto stored = store().fetchAllCompletedDownloads();
    // The count has to cover exactly what reached the store, even when the import stops early.
    EXPECT_EQ(stored.size(), operation->importedCount());
    EXPECT_LT(stored.size(), 3000u);
    // The cancel came no sooner than step 100, so at least that many entries must have been kept.
    EXPECT_GE(stored.size(), 100u);
    std::set<std::string> links;
    for (const auto& item : stored) {
        // The set refuses a link it already holds, which is how a repeated entry shows up.
        EXPECT_TRUE(links.insert(item.url().absoluteString()).second) << "no entry twice";
        // The number at the end of the link must be the one in the title: watch/7 goes with "Video
        // 7". An entry mixed from two others would fail here.
        EXPECT_EQ(item.title(), "Video " + item.url().absoluteString().substr(
                                               std::string("https://example.com/watch/").size()));
    }
    // What the cancel left out comes in with the next import, nothing twice.
    runImport(file);
    EXPECT_EQ(store().numberOfCompletedDownloads(), 3000u);
}

TEST_F(HistoryExportImportTest, ProgressComesEveryTenElementsAndAnEmptyHistoryExportsAnEmptyRoot) {
    // 25 is not a multiple of ten, so the last report has to come from the end of the list and not
    // from the ten-element rhythm.
    store().importCompletedDownloads(manyEntries(25, false));
    auto operation = Controller::ExportOperation::make(testkit::TemporaryHome::root() / "e.xml", false,
                                                       store().fetchAllCompletedDownloads());
    RecordingDelegate delegate(operation);
    operation->exportHistory();
    ASSERT_TRUE(delegate.waitForFinish());
    // The start is reported as step 0, then come 10 and 20, and finally the total of 25.
    EXPECT_EQ(delegate.steps, (std::vector<std::size_t>{0, 10, 20, 25}));
    EXPECT_EQ(delegate.actions.back(), "Writing file...");

    const fs::path empty = testkit::TemporaryHome::root() / "empty.xml";
    // An empty list is a valid export and still produces a document with its root element.
    auto none = Controller::ExportOperation::make(empty, false, {});
    RecordingDelegate emptyDelegate(none);
    none->exportHistory();
    ASSERT_TRUE(emptyDelegate.waitForFinish());
    const std::string text = testkit::readFile(empty);
    EXPECT_NE(text.find("<downloads />"), std::string::npos) << text;
}

TEST_F(HistoryExportImportTest, ACancelledExportWritesNothingAndAFailedOneLeavesTheOldFile) {
    store().importCompletedDownloads(manyEntries(50, false));
    const fs::path file = writeTemporary("old.xml", "old contents");
    auto operation = Controller::ExportOperation::make(file, false, store().fetchAllCompletedDownloads());
    RecordingDelegate delegate(operation);
    // Cancelled before it starts; it must still report its finish, or the wait below would run
    // out.
    operation->cancel();
    operation->exportHistory();
    ASSERT_TRUE(delegate.waitForFinish());
    EXPECT_TRUE(operation->wasCancelled());
    EXPECT_EQ(testkit::readFile(file), "old contents");

    // The parent folder does not exist, so the file cannot be written. The failure has to arrive
    // as an error on the operation, followed by the normal finish callback.
    auto failing = Controller::ExportOperation::make(testkit::TemporaryHome::root() / "no folder" / "x.xml",
                                                     false, store().fetchAllCompletedDownloads());
    RecordingDelegate failingDelegate(failing);
    failing->exportHistory();
    ASSERT_TRUE(failingDelegate.waitForFinish());
    EXPECT_TRUE(failing->error());
}

// ---- The window ----

class ZRHistoryWindowControllerUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // The window controller is reset before the store whose entries it shows, here and in
        // TearDown.
        ZRHistoryWindowController::resetSharedForTesting();
        ZRCompletedDownloadsController::resetSharedForTesting();
    }
    void TearDown() override {
        // A test that opened no window has nothing to close, so this asks first.
        if (ZRHistoryWindowController::hasShared()) {
            ZRHistoryWindowController::shared().close();
        }
        // Closing may leave work in the main loop, which has to run before the controller goes
        // away.
        testkit::runMainLoopUntilIdle();
        ZRHistoryWindowController::resetSharedForTesting();
        UITestBase::TearDown();
        ZRCompletedDownloadsController::resetSharedForTesting();
    }

    Controller& openWindow() {
        auto& controller = Controller::shared();
        // A fixed size limits how many cells are on screen, whatever the number of entries.
        controller.window().set_default_size(900, 600);
        controller.showWindow();
        testkit::runMainLoopUntilIdle();
        return controller;
    }

    // Reads the entries the grid holds, not the widgets it draws, so titles scrolled out of view
    // are included.
    static std::vector<std::string> shownTitles(Controller& controller) {
        std::vector<std::string> titles;
        auto& grid = controller.collectionView();
        for (std::size_t index = 0; index < grid.numberOfItems(); ++index) {
            titles.push_back(grid.entryAt(index)->entry().title());
        }
        return titles;
    }

    static void type(Controller& controller, const std::string& text) {
        controller.searchField().set_text(text);
        // Called directly so that the result does not depend on when the field reports its change.
        controller.search();
        testkit::runMainLoopUntilIdle();
    }
};

TEST_F(ZRHistoryWindowControllerUI, TheFilterFoldsCaseAndAccentsAndTakesQuotesAndPercentSignsLiterally) {
    // Ages of 5, 4, 3 and 2 minutes make the shown order the reverse of the order of adding.
    store().addCompletedDownload(entry("Café au lait", "https://example.com/cafe", 5));
    store().addCompletedDownload(entry("100% \"Quoted\" O'Brien", "https://example.com/percent", 4));
    store().addCompletedDownload(entry("Plain Ñandú", "https://VIDEOS.example.org/p", 3));
    store().addCompletedDownload(entry("Other", "https://example.com/x_y", 2));
    auto& controller = openWindow();
    EXPECT_EQ(shownTitles(controller),
              (std::vector<std::string>{"Other", "Plain Ñandú", "100% \"Quoted\" O'Brien", "Café au lait"}));
    struct Case {
        std::string text;
        std::vector<std::string> titles;
    };
    // The link is searched along with the title: "videos.EXAMPLE" and "x_y" occur only in links.
    // As wildcards, "%" and "_" would match every entry, while taken literally each finds one.
    const std::vector<Case> cases = {
        {"CAFE", {"Café au lait"}},
        {"café", {"Café au lait"}},
        {"videos.EXAMPLE", {"Plain Ñandú"}},
        {"NANDU", {"Plain Ñandú"}},
        {"%", {"100% \"Quoted\" O'Brien"}},
        {"0% \"q", {"100% \"Quoted\" O'Brien"}},
        {"o'b", {"100% \"Quoted\" O'Brien"}},
        {"x_y", {"Other"}},
        {"_", {"Other"}},
        {"nothing like it", {}},
        {"", {"Other", "Plain Ñandú", "100% \"Quoted\" O'Brien", "Café au lait"}},
    };
    // The texts follow one another in the same window, so each search also has to undo the one
    // before, and the final empty text brings back all four.
    for (const auto& c : cases) {
        type(controller, c.text);
        EXPECT_EQ(shownTitles(controller), c.titles) << c.text;
    }
    type(controller, "nothing like it");
    EXPECT_EQ(controller.contentStack().get_visible_child_name(), "empty");
    // A filter without matches has its own message, different from that of an empty history.
    EXPECT_EQ(controller.noDownloadsLabel().get_text(), "No Results Found");
}

TEST_F(ZRHistoryWindowControllerUI, RemovingANonContiguousSelectionRemovesExactlyThoseEntries) {
    for (int index = 0; index < 8; ++index) {
        // E0 is ten minutes old and E7 three, so the window shows them from E7 down to E0.
        store().addCompletedDownload(
            entry("E" + std::to_string(index), "https://example.com/" + std::to_string(index), 10 - index));
    }
    auto& controller = openWindow();
    auto& grid = controller.collectionView();
    ASSERT_EQ(shownTitles(controller),
              (std::vector<std::string>{"E7", "E6", "E5", "E4", "E3", "E2", "E1", "E0"}));
    // Ctrl-clicks on the first, third and sixth shown entries.
    ZRHistoryCollectionViewItem item;
    // One item stands in for the clicked cells: it is given an entry, toggled, and then given the
    // next.
    item.setCollectionView(&grid);
    // Shown positions 0, 2 and 5 are E7, E5 and E2, which leaves E6, E4, E3, E1 and E0 after the
    // removal.
    for (std::size_t index : {0u, 2u, 5u}) {
        item.setRepresentedObject(grid.entryAt(index));
        item.toggleSelection(true, false);
    }
    // Lets go of the last entry before it is removed from the grid.
    item.setRepresentedObject(nullptr);
    EXPECT_EQ(grid.selection().size(), 3u);
    // The menu action has to become available through the selection alone.
    EXPECT_TRUE(controller.actions()->lookup_action("remove-selection")->get_enabled());
    controller.removeSelection();
    // The grid follows the store through the main loop, so the new count is waited for.
    ASSERT_TRUE(apptest::waitFor([&] { return grid.numberOfItems() == 5; }));
    EXPECT_EQ(shownTitles(controller), (std::vector<std::string>{"E6", "E4", "E3", "E1", "E0"}));
    EXPECT_TRUE(grid.selection().empty());
    EXPECT_EQ(store().numberOfCompletedDownloads(), 5u);
    // Nothing selected: nothing removed.
    controller.removeSelection();
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(store().numberOfCompletedDownloads(), 5u);
}

TEST_F(ZRHistoryWindowControllerUI, ClicksMakeOneSelectionThatTheKeysRemove) {
    for (int index = 0; index < 9; ++index) {
        store().addCompletedDownload(
            entry("E" + std::to_string(index), "https://example.com/" + std::to_string(index), 10 - index));
    }
    auto& controller = openWindow();
    auto& grid = controller.collectionView();
    ZRHistoryCollectionViewItem item;
    item.setCollectionView(&grid);
    // The flags stand for the modifier keys: command for Ctrl, shift for a range.
    auto click = [&](std::size_t index, bool command, bool shift) {
        item.setRepresentedObject(grid.entryAt(index));
        item.toggleSelection(command, shift);
    };
    // The selection holds identifiers, not positions, so each is looked up in the grid to compare
    // it with the clicked places.
    auto selectedIndices = [&] {
        std::set<std::size_t> indices;
        for (auto identifier : grid.selection()) {
            indices.insert(*grid.indexOf(identifier));
        }
        return indices;
    };
    click(7, false, true);  // Shift with nothing selected selects the one item
    EXPECT_EQ(selectedIndices(), (std::set<std::size_t>{7}));
    // The range runs backwards from the item selected before, 7, to the one clicked, 2, with both
    // ends included.
    click(2, false, true);
    EXPECT_EQ(selectedIndices(), (std::set<std::size_t>{2, 3, 4, 5, 6, 7}));
    click(4, false, false);  // a plain click keeps that one alone
    EXPECT_EQ(selectedIndices(), (std::set<std::size_t>{4}));
    // Ctrl adds 0 to the selected 4, and the second Ctrl click takes 4 out again, which leaves 0.
    click(0, true, false);
    click(4, true, false);  // Ctrl flips
    EXPECT_EQ(selectedIndices(), (std::set<std::size_t>{0}));
    click(1, false, false);
    // The plain click on 1 drops the old selection and becomes the start of the range, so this
    // gives 1 to 3.
    click(3, false, true);
    EXPECT_EQ(selectedIndices(), (std::set<std::size_t>{1, 2, 3}));
    item.setRepresentedObject(nullptr);

    // False means the key was not handled. Backspace needs Ctrl, whereas Delete further down works
    // without a modifier.
    EXPECT_FALSE(grid.keyPressed(GDK_KEY_BackSpace, Gdk::ModifierType(0)));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(store().numberOfCompletedDownloads(), 9u) << "Backspace alone removes nothing";
    EXPECT_TRUE(grid.keyPressed(GDK_KEY_BackSpace, Gdk::ModifierType::CONTROL_MASK));
    // Nine entries less the three selected ones.
    ASSERT_TRUE(apptest::waitFor([&] { return store().numberOfCompletedDownloads() == 6; }));
    click(0, false, false);
    EXPECT_TRUE(grid.keyPressed(GDK_KEY_Delete, Gdk::ModifierType(0)));
    ASSERT_TRUE(apptest::waitFor([&] { return grid.numberOfItems() == 5; }));
}

TEST_F(ZRHistoryWindowControllerUI, ClearAsksFirstAndCancelKeepsEverything) {
    store().addCompletedDownload(entry("A", "https://example.com/a"));
    store().addCompletedDownload(entry("B", "https://example.com/b"));
    auto& controller = openWindow();
    {
        // Answers the next alert with the named button. The block limits its life, so the second
        // part can install one with another answer.
        apptest::AlertAnswerer answerer({{"Cancel"}});
        controller.clear();
        ASSERT_TRUE(apptest::waitFor([&] { return answerer.answered() == 1; }));
        // The alert has been answered, but the controller may act on the answer only when the main
        // loop runs again.
        testkit::runMainLoopUntilIdle();
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].message, "Do you really want to clear all history?");
        const auto& buttons = answerer.seen()[0].buttons;
        // Compared as sets, so the order of the buttons is left open.
        EXPECT_EQ(std::set<std::string>(buttons.begin(), buttons.end()),
                  (std::set<std::string>{"Cancel", "Clear"}));
    }
    EXPECT_EQ(controller.collectionView().numberOfItems(), 2u);
    EXPECT_EQ(store().numberOfCompletedDownloads(), 2u);
    {
        apptest::AlertAnswerer answerer({{"Clear"}});
        controller.clear();
        ASSERT_TRUE(apptest::waitFor([&] { return answerer.answered() == 1; }));
        testkit::runMainLoopUntilIdle();
    }
    EXPECT_EQ(controller.collectionView().numberOfItems(), 0u);
    EXPECT_EQ(store().numberOfCompletedDownloads(), 0u);
    EXPECT_EQ(controller.contentStack().get_visible_child_name(), "empty");
    // An empty history and a filter without results share the same page but differ in this text.
    EXPECT_EQ(controller.noDownloadsLabel().get_text(), "No Downloads in History");
}

// The titles and pictures of the cells on screen, in the grid's order.
void collectCells(Gtk::Widget& widget, std::vector<Gtk::Label*>& titles,
                  std::vector<ZRThumbnailImageView*>& pictures) {
    // A cell may hold other labels too, so the style class picks out the titles.
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget);
        label && label->has_css_class("history-item-title")) {
        titles.push_back(label);
    }
    if (auto* picture = dynamic_cast<ZRThumbnailImageView*>(&widget)) {
        pictures.push_back(picture);
    }
    // Walks depth first in sibling order, so the title and the picture at the same index belong to
    // the same cell.
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        // Unmapped children are not on screen, and whatever they still hold would be mistaken for
        // a wrong cell.
        if (child->get_mapped()) {
            collectCells(*child, titles, pictures);
        }
    }
}

TEST_F(ZRHistoryWindowControllerUI, CellsShowTheEntriesAtTheirPlacesAfterLargeAndSmallChanges) {
    store().importCompletedDownloads(manyEntries(300, true));
    auto& controller = openWindow();
    // Keeps the reason for the latest mismatch, so that the message is at hand when the waiting
    // gives up.
    std::string mismatch;
    auto cellsShowTheirEntries = [&] {
        std::vector<Gtk::Label*> titles;
        std::vector<ZRThumbnailImageView*> pictures;
        collectCells(controller.collectionView(), titles, pictures);
        const auto shown = shownTitles(controller);
        mismatch = std::to_string(titles.size()) + " cells, " + std::to_string(pictures.size()) +
                   " pictures, " + std::to_string(shown.size()) + " entries";
        // Fewer cells than entries is normal, since only some fit on screen. No cells, more cells
        // than entries or a cell without its picture view means the grid is not ready, and
        // returning false makes the wait try again.
        if (titles.empty() || titles.size() > shown.size() || pictures.size() != titles.size()) {
            return false;
        }
        // A change of many entries shows them from the first: the cells hold
        // the first entries, in order, each with its picture.
        for (std::size_t index = 0; index < titles.size(); ++index) {
            if (std::string(titles[index]->get_text()) != shown[index] || !pictures[index]->image()) {
                mismatch = "cell " + std::to_string(index) + " shows \"" +
                           std::string(titles[index]->get_text()) + "\" for \"" + shown[index] + "\"" +
                           (pictures[index]->image() ? "" : " without its picture");
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(apptest::waitFor(cellsShowTheirEntries)) << mismatch;
    // Typed on and taken back: changes far larger than GTK is told of one by one,
    // a change of a single entry, and one that leaves nothing.
    for (const std::string text : {"video 1", "video 12", "video 2", "", "video 299", "video 1", "nothing"}) {
        type(controller, text);
        // With no entries the empty page takes the place of the grid, and there are no cells to
        // compare.
        if (controller.collectionView().numberOfItems() == 0) {
            EXPECT_EQ(controller.contentStack().get_visible_child_name(), "empty") << text;
            continue;
        }
        EXPECT_TRUE(apptest::waitFor(cellsShowTheirEntries)) << text << ": " << mismatch;
    }
    type(controller, "");
    EXPECT_EQ(controller.collectionView().numberOfItems(), 300u);
    EXPECT_TRUE(apptest::waitFor(cellsShowTheirEntries)) << mismatch;
}

TEST_F(ZRHistoryWindowControllerUI, TheStoresChangesReachTheOpenWindowNewestFirst) {
    // An hour old, so that the entry added next has to be placed before it, not after.
    store().addCompletedDownload(entry("Old", "https://example.com/old", 60));
    auto& controller = openWindow();
    ASSERT_EQ(shownTitles(controller), (std::vector<std::string>{"Old"}));
    store().addCompletedDownload(entry("New", "https://example.com/new"));
    ASSERT_TRUE(apptest::waitFor([&] { return controller.collectionView().numberOfItems() == 2; }));
    EXPECT_EQ(shownTitles(controller), (std::vector<std::string>{"New", "Old"}));
    // The store also lists the newest first, so the last one is "Old".
    const auto old = store().fetchAllCompletedDownloads().back();
    store().removeCompletedDownload(old);
    ASSERT_TRUE(apptest::waitFor([&] { return controller.collectionView().numberOfItems() == 1; }));
    EXPECT_EQ(shownTitles(controller), (std::vector<std::string>{"New"}));
    // A download finished while the window was closed is there when it opens.
    controller.close();
    store().addCompletedDownload(entry("While closed", "https://example.com/closed"));
    // Lets the notice of the new entry pass while the window is closed, so that showing the window
    // has to bring the list up to date.
    testkit::runMainLoopUntilIdle();
    controller.showWindow();
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(shownTitles(controller).front(), "While closed");
}

TEST_F(ZRHistoryWindowControllerUI, AddFromQueueListsTheQueueOrSaysItIsEmpty) {
    auto& controller = openWindow();
    // The submenu is filled when the menu is about to open, so this comes before each look at its
    // contents.
    controller.menuWillOpen();
    const auto& menu = controller.addFromQueueSubmenu();
    // An empty queue still gives one entry, which carries the message. The expected label has
    // inner quotes because print returns the text form of the variant.
    ASSERT_EQ(menu->get_n_items(), 1);
    EXPECT_EQ(
        menu->get_item_attribute(0, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING).print(),
        "'No Downloads in Queue'");

    auto& queue = ZRDownloadsController::shared();
    std::vector<ZRDownloadsController::Downloader> downloads;
    for (const char* title : {"First", "Second", "Third"}) {
        auto download = testkit::FakeDownloader::inState(std::string("http://127.0.0.1:9/") + title,
                                                         testkit::FakeDownloader::Goal::paused);
        download->setTitle(title);
        downloads.push_back(download);
    }
    queue.addDownloaders(downloads);
    testkit::runMainLoopUntilIdle();
    controller.menuWillOpen();
    ASSERT_EQ(menu->get_n_items(), 2) << "the downloads, then Add All in a section of its own";
    // The downloads sit in a linked section, so their labels are read from that section and not
    // from the menu itself.
    auto section = menu->get_item_link(0, Gio::MenuModel::Link::SECTION);
    ASSERT_EQ(section->get_n_items(), 3);
    EXPECT_EQ(
        section->get_item_attribute(2, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING).print(),
        "'Third'");
    // Goes through the action by its name, as choosing the menu entry would, and not through a
    // method of the controller.
    controller.actions()->activate_action("add-all-from-queue");
    ASSERT_TRUE(apptest::waitFor([&] { return controller.collectionView().numberOfItems() == 3; }));
    // The queue is shared, and this fixture resets only the window and the history, so the
    // downloads are taken out here.
    queue.removeDownloaders(queue.downloaders());
    testkit::runMainLoopUntilIdle();
}

TEST_F(ZRHistoryWindowControllerUI, AnImportUnderTheProgressSheetShowsItsEntriesWhenItEnds) {
    store().importCompletedDownloads(manyEntries(30, true));
    const fs::path file = testkit::TemporaryHome::root() / "export.xml";
    runExport(file, true);
    // Emptied before the window opens, so the 30 entries seen later can only come from the import.
    store().clearAndSave();
    auto& controller = openWindow();
    ASSERT_EQ(controller.collectionView().numberOfItems(), 0u);
    std::vector<std::string> errors;
    // Collects the messages, so that the test can tell a quiet import from a failed one.
    controller.onErrorForTesting = [&](const std::string& message, const std::string&) {
        errors.push_back(message);
    };
    controller._import(file);
    // The progress window exists from the call on and is gone once the operation has ended, which
    // is the sign the wait below looks for.
    ASSERT_NE(controller.operationProgressWindowController(), nullptr);
    EXPECT_TRUE(controller.operationProgressWindowController()->window().get_visible());
    ASSERT_TRUE(
        apptest::waitFor([&] { return controller.operationProgressWindowController() == nullptr; }, 30));
    // The end of the operation and the update of the grid are separate steps, so each has its own
    // wait.
    ASSERT_TRUE(apptest::waitFor([&] { return controller.collectionView().numberOfItems() == 30; }));
    EXPECT_TRUE(errors.empty());

    // The tags are left open, so parsing fails and the error has to reach the hook.
    controller._import(writeTemporary("broken.xml", "<downloads><download>"));
    ASSERT_TRUE(apptest::waitFor([&] { return !errors.empty(); }, 30));
    EXPECT_EQ(errors[0], "The history could not be imported.");
    // The failed import must leave the 30 entries of the first one in place.
    EXPECT_EQ(controller.collectionView().numberOfItems(), 30u);
}

}  // namespace
