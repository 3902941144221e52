/*
 * Follows an import from the text of a file to the download queue. The first tests check the CSV
 * rules and that an exported history can be read back; the others drive the real window. There,
 * choose() hands over a file and runs the main loop until the controller is no longer busy, then
 * importFile() or cancel() finishes the job. Results are read from the list, the alerts, the
 * shared downloads controller and the window's visibility. Queue and preferences outlive a single
 * test, so teardown empties the one and resets the other.
 */
#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "ui/history/ZRHistoryDocument.h"
#include "ui/import/ImportFromFileViewController.h"

namespace fs = std::filesystem;
using Controller = ImportFromFileViewController;
using Parser = Controller::Parser;
using URLToImport = Controller::URLToImport;

namespace {

// ---- CSV as RFC 4180 writes it ----

TEST(ImportCSVTest, RecordsAndFieldsFollowRFC4180) {
    struct Case {
        const char* what;
        std::string text;  // after the header "url,title,path" and its CRLF
        std::vector<URLToImport> expected;
    };
    // The default path is an empty string and not std::nullopt, because most rows below end in a
    // comma and so have an empty path cell. A row that lacks the cell must pass std::nullopt
    // itself.
    auto entry = [](const char* link, const char* title, std::optional<std::string> path = std::string()) {
        return URLToImport{*URL::fromString(link), title, std::move(path)};
    };
    // A quote opens a quoted field only as its first character: 5" disk keeps its quote, while
    // "Say ""hi""" becomes Say "hi". A line break inside quotes is kept as it stands, with both CR
    // and LF. Rows may differ from the header in length: two cells leave the path unset, and of
    // five cells the first three are used.
    const std::vector<Case> cases = {
        {"plain fields, CRLF", "https://e.com/a.mp4,A,/p\r\n", {entry("https://e.com/a.mp4", "A", "/p")}},
        {"LF alone ends a record too",
         "https://e.com/a.mp4,A,\nhttps://e.com/b.mp4,B,\n",
         {entry("https://e.com/a.mp4", "A"), entry("https://e.com/b.mp4", "B")}},
        {"the last record without a line break",
         "https://e.com/a.mp4,A,x",
         {entry("https://e.com/a.mp4", "A", "x")}},
        {"a comma inside quotes",
         "https://e.com/a.mp4,\"One, Two\",\r\n",
         {entry("https://e.com/a.mp4", "One, Two")}},
        {"a line break inside quotes",
         "https://e.com/a.mp4,\"One\r\nTwo\",\r\n",
         {entry("https://e.com/a.mp4", "One\r\nTwo")}},
        {"a doubled quote is one quote",
         "https://e.com/a.mp4,\"Say \"\"hi\"\"\",\r\n",
         {entry("https://e.com/a.mp4", "Say \"hi\"")}},
        {"every field quoted",
         "\"https://e.com/a.mp4\",\"A\",\"/p\"\r\n",
         {entry("https://e.com/a.mp4", "A", "/p")}},
        {"an empty quoted title drops the row",
         "https://e.com/a.mp4,\"\",\r\nhttps://e.com/b.mp4,B,\r\n",
         {entry("https://e.com/b.mp4", "B")}},
        {"a quote inside an unquoted field is a character",
         "https://e.com/a.mp4,5\" disk,\r\n",
         {entry("https://e.com/a.mp4", "5\" disk")}},
        {"blank lines between records",
         "\r\n\r\nhttps://e.com/a.mp4,A,\r\n\r\n",
         {entry("https://e.com/a.mp4", "A")}},
        {"a short row has no path",
         "https://e.com/a.mp4,A\r\n",
         {entry("https://e.com/a.mp4", "A", std::nullopt)}},
        {"a long row keeps its first cells",
         "https://e.com/a.mp4,A,/p,extra,more\r\n",
         {entry("https://e.com/a.mp4", "A", "/p")}},
        {"UTF-8 titles",
         "https://e.com/a.mp4,Ça va – 東京,\r\n",
         {entry("https://e.com/a.mp4", "Ça va – 東京")}},
    };
    for (const auto& c : cases) {
        // Runs each case with and without a byte order mark, and the result must be the same.
        for (const char* start : {"", "\xEF\xBB\xBF"}) {
            // For the empty prefix *start is the terminating zero, so the note about the mark is
            // left out of the message.
            EXPECT_EQ(Parser::importsInCSV(std::string(start) + "url,title,path\r\n" + c.text), c.expected)
                << c.what << (*start ? " (with a byte order mark)" : "");
        }
    }
}

TEST(ImportCSVTest, AnUnbalancedQuoteIsAnErrorNotAGuess) {
    // In the second text the quote opens before the first URL and swallows everything after it,
    // the row for b.mp4 included. The whole file is refused then, rather than returning the rows
    // that could be made out.
    for (const char* text : {"url,title\r\nhttps://e.com/a.mp4,\"open\r\n",
                             "url,title\r\n\"https://e.com/a.mp4,A\r\nhttps://e.com/b.mp4,B\r\n"}) {
        EXPECT_THROW(Parser::importsInCSV(text), Controller::Error) << text;
    }
}

TEST(ImportXMLTest, AnExportedHistoryIsAList) {
    ZRCompletedDownload::Values values;
    values.title = "From the history";
    values.url = *URL::fromString("https://example.com/history.mp4");
    values.originalWebSiteURLString = "https://example.com/watch";
    values.date = std::chrono::system_clock::now();
    auto document = ZRHistoryDocument::makeDocument();
    // As an export writes an entry.
    const auto stored = ZRCompletedDownloadsController::shared().addCompletedDownload(values);
    ASSERT_TRUE(stored);
    stored->xmlRepresentation(document->document_element(), false);
    ZRCompletedDownloadsController::shared().removeCompletedDownload(*stored);
    // Reads the pretty-printed form, so the white space between the elements must not turn into
    // entries or upset the reading.
    const auto entries = Parser::importsInXML(ZRHistoryDocument::prettyPrintedXMLData(*document));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "From the history");
}

// ---- The window ----

class ImportWindowUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // Set after the reset, which would otherwise discard it. With automatic starting off,
        // queued downloaders stay put and can be counted.
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        controller = std::make_unique<Controller>();
        // Has to come before present(), since showing the window would otherwise open the file
        // panel.
        controller->setOpensPanelOnAppear(false);
        window.set_child(controller->view());
        window.present();
        testkit::runMainLoopUntilIdle();
    }
    void TearDown() override {
        // Lets reading or queueing finish before the controller is destroyed.
        testkit::runMainLoopUntil([&] { return !controller->isBusy(); });
        // The window still holds the controller's view, so the view is detached before its owner
        // goes away.
        window.unset_child();
        controller.reset();
        apptest::dismissAlerts();
        ZRDownloadsController::shared().removeDownloaders(ZRDownloadsController::shared().downloaders());
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    static URL write(const std::string& name, const std::string& text) {
        const fs::path path = testkit::TemporaryHome::root() / name;
        testkit::writeFile(path, text);
        return URL::fileURL(path);
    }

    // setChosenFile() returns while the file is still being read, so this runs the main loop until
    // the controller is idle. ASSERT_TRUE leaves only this helper: after a timeout the test is
    // marked as failed, but its body carries on.
    void choose(const URL& file) {
        controller->setChosenFile(file);
        ASSERT_TRUE(
            testkit::runMainLoopUntil([&] { return !controller->isBusy(); }, std::chrono::seconds(60)));
    }

    // Counts the items in the model behind the view, not the row widgets, since a list view
    // creates widgets only for the rows around the visible part.
    guint listedRows() const {
        return g_list_model_get_n_items(G_LIST_MODEL(controller->entriesView().get_model()->gobj()));
    }

    // A downloader without a title yields an empty string instead of being skipped, so positions
    // match those in the queue.
    static std::vector<std::string> queuedTitles() {
        std::vector<std::string> titles;
        for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
            titles.push_back(downloader->metadata().title.value_or(""));
        }
        return titles;
    }

    std::unique_ptr<Controller> controller;
    Gtk::Window window;
};

TEST_F(ImportWindowUI, ASpreadsheetsListIsListedAndQueuedWithTheUnsupportedOnesTold) {
    fs::create_directories(ZRFileUtilities::homeDirectory() / "Videos");
    const std::string videos = (ZRFileUtilities::homeDirectory() / "Videos").string();
    // As a spreadsheet saves it: a byte order mark, CRLF, quotes where needed.
    const URL file = write("Links.CSV",
                           "\xEF\xBB\xBFtitle,url,path\r\n"
                           "\"Concert, live\",http://127.0.0.1:9/concert.mp4," +
                               videos +
                               "\r\n"
                               "A page,http://127.0.0.1:9/page.html,\r\n"
                               "\"The \"\"best\"\" one\",http://127.0.0.1:9/best.PNG,\r\n"
                               "Another page,http://127.0.0.1:9/other.html,\r\n");
    // Nothing has been chosen yet, so there is nothing to import.
    EXPECT_FALSE(controller->importButton().get_sensitive());
    choose(file);
    EXPECT_TRUE(controller->importButton().get_sensitive());
    EXPECT_EQ(listedRows(), 4u) << "every entry is listed, the unsupported ones too";
    ASSERT_TRUE(controller->contents());
    // The two .html links are the unsupported ones; concert.mp4 and best.PNG make up the rest of
    // the four.
    EXPECT_EQ(controller->contents()->unsupportedCount(), 2u);
    EXPECT_EQ(controller->summaryLabel().get_text(), "4 links, 2 not supported");

    // Must exist before importFile(), because the alert about the skipped links needs an answer
    // while the main loop runs below.
    apptest::AlertAnswerer answers({{"OK", std::nullopt}});
    controller->importFile();
    ASSERT_TRUE(
        testkit::runMainLoopUntil([] { return ZRDownloadsController::shared().numberOfDownloaders() == 2; }));
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].message,
              "Some links were skipped as Lumora does not know how to process them.");
    EXPECT_EQ(answers.seen()[0].informative,
              "• A page [http://127.0.0.1:9/page.html]\n• Another page [http://127.0.0.1:9/other.html]");
    EXPECT_EQ(queuedTitles(), (std::vector<std::string>{"Concert, live", "The \"best\" one"}));
    const auto queued = ZRDownloadsController::shared().downloaders();
    // The path cell of the first row reaches its downloader with links resolved and marked as a
    // directory, hence the canonical path and the true.
    EXPECT_EQ(queued[0]->customDestinationFolderURL(),
              std::optional<URL>(URL::fileURL(fs::canonical(videos), true)));
    EXPECT_EQ(&queued[1]->downloaderClassOfInstance(), &HTTPDirectDownloader::classDescriptor());
    EXPECT_FALSE(window.get_visible()) << "the window closes once the links are queued";
}

TEST_F(ImportWindowUI, AFileThatCannotBeUsedIsToldAndTheWindowStays) {
    // A null message means that the case may end either way, with an alert or with an import.
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // The cases fall into two groups. Text that cannot be parsed, or a header without the needed
    // columns, gives "could not be read"; a well-formed file that yields no entries gives "No
    // content found".
    const std::vector<Case> cases = {
        {"open.csv", "url,title\nhttp://127.0.0.1:9/a.mp4,\"never closed\n", "The file could not be read."},
        {"columns.csv", "link,name\nhttp://127.0.0.1:9/a.mp4,A\n", "The file could not be read."},
        {"empty.csv", "url,title\n", "No content found in the selected file."},
        {"other.xml",
         "<history><download><url>http://127.0.0.1:9/a.mp4</url><title>A</title></download></history>",
         "No content found in the selected file."},
        {"broken.xml", "<downloads><download>", "The file could not be read."},
        {"entity.xml",
         "<!DOCTYPE downloads [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><downloads><download>"
         "<url>http://127.0.0.1:9/a.mp4</url><title>&x;</title></download></downloads>",
         nullptr},
    };
    for (const auto& c : cases) {
        apptest::AlertAnswerer answers({{"OK", std::nullopt}});
        // One controller serves all cases, so each choice also has to replace what the file before
        // it left behind.
        choose(write(c.name, c.text));
        controller->importFile();
        // Stops at whichever comes first, an answered alert or a closed window, as the case
        // without a message may lead to either.
        testkit::runMainLoopUntil([&] { return answers.answered() == 1 || !window.get_visible(); });
        if (c.message) {
            ASSERT_EQ(answers.seen().size(), 1u) << c.name;
            EXPECT_EQ(answers.seen()[0].message, c.message) << c.name;
            EXPECT_TRUE(window.get_visible()) << c.name;
        }
        for (const auto& title : queuedTitles()) {
            EXPECT_EQ(title.find("root:"), std::string::npos) << "no other file is read: " << c.name;
        }
        // Where a message is expected the queue must have stayed empty; the case without one may
        // have queued its link.
        EXPECT_TRUE(ZRDownloadsController::shared().downloaders().empty() || !c.message) << c.name;
        // A successful import closes the window, so it is shown again for the next case.
        window.set_visible(true);
    }
}

TEST_F(ImportWindowUI, AHundredThousandLinesDoNotStopTheWindow) {
    std::string text = "url,title\r\n";
    constexpr int kLines = 100'000;
    for (int i = 0; i < kLines; ++i) {
        text +=
            "http://127.0.0.1:9/video" + std::to_string(i) + ".mp4,\"Video " + std::to_string(i) + "\"\r\n";
    }
    const URL file = write("large.csv", text);

    // The main loop's heartbeat while the file is read.
    int beats = 0;
    // The timer fires only when the main loop gets its turn, and it counts only while the
    // controller is busy. Reading that blocked the loop would therefore leave the count at zero.
    // Returning true keeps the timer going.
    auto heartbeat = Glib::signal_timeout().connect(
        [&] {
            beats += controller->isBusy() ? 1 : 0;
            return true;
        },
        10);
    // Calls the controller directly instead of choose(), because the next two checks need the
    // state before the main loop has run and the reading has ended.
    controller->setChosenFile(file);
    EXPECT_TRUE(controller->progressBar().get_visible()) << "progress shows while the file is read";
    EXPECT_FALSE(controller->importButton().get_sensitive()) << "Import waits for the list";
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !controller->isBusy(); }, std::chrono::seconds(120)));
    // The timer's lambda refers to a local variable, so it is disconnected before the test
    // returns.
    heartbeat.disconnect();
    EXPECT_GE(beats, 2) << "the main loop kept turning while the file was read";
    EXPECT_EQ(listedRows(), static_cast<guint>(kLines));
    EXPECT_FALSE(controller->progressBar().get_visible());
}

TEST_F(ImportWindowUI, QueueingALongListTakesTurnsWithTheMainLoop) {
    std::string text = "url,title\n";
    // Three full turns and seven links more, so the queueing has to come back several times and
    // also finish with a turn that is not full.
    const std::size_t lines = 3 * Controller::kDownloadersPerTurn + 7;
    for (std::size_t i = 0; i < lines; ++i) {
        text += "http://127.0.0.1:9/v" + std::to_string(i) + ".mp4,V" + std::to_string(i) + "\n";
    }
    choose(write("turns.csv", text));
    std::vector<double> fractions;
    // Samples the progress bar every millisecond or so. A new fraction can be seen only if the
    // main loop ran between two turns.
    auto heartbeat = Glib::signal_timeout().connect(
        [&] {
            if (controller->isBusy()) {
                fractions.push_back(controller->progressBar().get_fraction());
            }
            return true;
        },
        1);
    controller->importFile();
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] { return ZRDownloadsController::shared().numberOfDownloaders() == lines; },
        std::chrono::seconds(60)));
    heartbeat.disconnect();
    // The set folds repeated samples into one, so the count is of different progress values and
    // not of timer ticks.
    std::set<double> distinct(fractions.begin(), fractions.end());
    EXPECT_GE(distinct.size(), 3u) << "the progress moved in steps between which the loop ran";
    // The first and last titles show that splitting the work into turns keeps the order of the
    // file.
    EXPECT_EQ(queuedTitles().front(), "V0");
    EXPECT_EQ(queuedTitles().back(), "V" + std::to_string(lines - 1));
}

TEST_F(ImportWindowUI, CancelLeavesTheQueueAsItWas) {
    // The list is fully loaded before the cancel, so the empty queue shows that choosing a file
    // alone queues nothing.
    choose(write("list.csv", "url,title\nhttp://127.0.0.1:9/a.mp4,A\n"));
    controller->cancel();
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(window.get_visible());
    EXPECT_EQ(ZRDownloadsController::shared().numberOfDownloaders(), 0u);
}

}  // namespace

namespace {

TEST_F(ImportWindowUI, TheWindowDrawsItsListInTheLightAndTheDarkTheme) {
    // Mixes rows with and without a folder and one link that is not supported, so that the
    // pictures show the different kinds of row.
    choose(write("shows.csv",
                 "url,title,path\r\n"
                 "http://127.0.0.1:9/episode-1.mp4,Episode 1,~/Videos\r\n"
                 "http://127.0.0.1:9/episode-2.mp4,Episode 2,\r\n"
                 "http://127.0.0.1:9/trailer.html,Trailer (a page),\r\n"
                 "http://127.0.0.1:9/poster.jpg,Poster,\r\n"));
    // Declared outside the block because the picture has to outlive the theme, which lasts only as
    // long as its scope.
    std::optional<apptest::WidgetPicture> light;
    {
        apptest::ThemeVariant theme(false);
        light = apptest::savePicture(window, "import-window-light");
    }
    ASSERT_TRUE(light);
    std::optional<apptest::WidgetPicture> dark;
    {
        apptest::ThemeVariant theme(true);
        dark = apptest::savePicture(window, "import-window-dark");
    }
    ASSERT_TRUE(dark);
    // The dark picture must be darker by more than 0.2 in mean brightness: with a light one at
    // 0.9, the dark one has to stay below 0.7. A window that ignored the theme would give two
    // nearly equal values and fail.
    EXPECT_LT(dark->meanBrightness + 0.2, light->meanBrightness) << light->file << " " << dark->file;
}

}  // namespace
