// The row's file and link commands, against a fake file manager on a private
// session bus and an application of the test's own.

#include <gtest/gtest.h>

#include <gdkmm/clipboard.h>
#include <glibmm/main.h>

#include <nlohmann/json.hpp>

#include "LumoraCore/ZRCorePreferences.h"
#include "RowTestSupport.h"
#include "VarquineUI/VQOpenWithMenu.h"
#include "VarquineUI/VQTooltipButton.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "src/support/AppTestSupport.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/quicklook/ZRQuickLookWindowController.h"
#include "ui/util/ZRDownloadProgressView.h"
#include "ui/util/ZRDownloadTitleTextField.h"
#include "ui/util/ZRThumbnailImageView.h"

using rowtest::RowDownloader;
using Goal = RowDownloader::Goal;
using Panel = ZRDownloadCollectionViewItem::PanelRequest;
using State = ZRDownloader::State;

namespace {

// Each test starts with a real file on disk and with file panels replaced by a recorder, so no
// dialog opens. Commands are mostly run by name through the row's action group, with the download
// bound beforehand.
class DownloadRowFileActionsUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        folder = testkit::TemporaryHome::root() / "Downloads";
        std::filesystem::create_directories(folder);
        file = folder / "A Video.txt";
        testkit::writeFile(file, "media");
        // The runner is static and so serves every row. It notes the request and returns the
        // answer held at that moment, so a test must set the answer before it activates the
        // command.
        ZRDownloadCollectionViewItem::setPanelRunner([this](const Panel& request) {
            panels.push_back(request);
            return answer;
        });
    }
    void TearDown() override {
        // The runner captures this fixture, so it has to be removed before the fixture is
        // destroyed, or a later panel would call into freed memory.
        ZRDownloadCollectionViewItem::setPanelRunner({});
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }
    // Goes through start() and then straight to finishWith(), so the download ends with the
    // prepared file and nothing is transferred.
    std::shared_ptr<RowDownloader> finished() {
        auto downloader = RowDownloader::make();
        downloader->start();
        downloader->finishWith(URL::fileURL(file));
        return downloader;
    }
    // Clipboard reads are asynchronous, so the main loop has to run until the callback has stored
    // the text. If no text arrives the result is an empty string.
    std::string clipboardText() {
        std::optional<std::string> text;
        auto clipboard = row.view().get_clipboard();
        clipboard->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
            text = clipboard->read_text_finish(result).raw();
        });
        testkit::runMainLoopUntil([&] { return text.has_value(); });
        return text.value_or("");
    }

    std::filesystem::path folder;
    std::filesystem::path file;
    std::vector<Panel> panels;
    // The path the next panel returns; no value stands for Cancel.
    std::optional<std::filesystem::path> answer;
    ZRDownloadCollectionViewItem row;
};

TEST_F(DownloadRowFileActionsUI, RevealAsksTheFileManager) {
    testkit::PrivateBus bus;
    // The session bus must be in place before the row looks for a file manager, or it would not
    // find the fake one.
    ASSERT_TRUE(bus.makeSessionBus());
    GDBusConnection* connection = bus.connect();
    {
        // The fake manager uses the connection, so the inner scope ends its life before the
        // connection is released below.
        rowtest::FakeFileManager manager(connection);
        ASSERT_TRUE(manager.isReady());
        row.setDownloader(finished());
        EXPECT_EQ(row.startButton().get_tooltip_text().raw(), "Show in Files");
        // For a finished download the start button reveals the file. The reveal action further
        // down must lead to a second, separate request.
        row.startButtonAction();
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return manager.shownItems().size() == 1; }));
        // The file manager is given a list with one file URI, not a plain path.
        EXPECT_EQ(manager.shownItems()[0], std::vector<std::string>{URL::fileURL(file).absoluteString()});
        row.actionGroup()->activate_action("reveal");
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return manager.shownItems().size() == 2; }));
    }
    g_object_unref(connection);
}

TEST_F(DownloadRowFileActionsUI, WithoutAFileManagerTheFolderOpens) {
    testkit::PrivateBus bus;
    ASSERT_TRUE(bus.makeSessionBus());
    rowtest::TestOpener opener({"inode/directory"});
    // Checks the premise first: if another application were the default for folders, the command
    // would launch that one and the wait below would fail without a clear reason.
    ASSERT_EQ(Gio::AppInfo::get_default_for_type("inode/directory", false)->get_id(), opener.desktopID);
    row.setDownloader(finished());
    row.actionGroup()->activate_action("reveal");
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !opener.openedLines().empty(); }));
    // The fallback opens the folder that holds the file, not the file itself.
    EXPECT_EQ(std::filesystem::path(opener.openedLines()[0]), folder);
}

TEST_F(DownloadRowFileActionsUI, OpenWithTheDefaultOrAChosenApplication) {
    rowtest::TestOpener opener({"text/plain"});
    ASSERT_EQ(Gio::AppInfo::get_default_for_type("text/plain", false)->get_id(), opener.desktopID);
    row.setDownloader(finished());
    const auto menu = rowtest::submenuOf(row.makeContextMenu(), "Open With");
    ASSERT_TRUE(menu);
    const auto lines = rowtest::menuLines(menu);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Test Opener")
        << "the default application comes first; type " << VQOpenWithMenu::contentType(URL::fileURL(file));

    // The action's parameter is the application's desktop ID. Waiting for one line here and two
    // below ties each launch to its own command.
    row.actionGroup()->activate_action("open-with", Glib::Variant<Glib::ustring>::create(opener.desktopID));
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return opener.openedLines().size() == 1; }));
    row.actionGroup()->activate_action("open-external");
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return opener.openedLines().size() == 2; }));
    for (const auto& line : opener.openedLines()) {
        // An application may be handed a URI or a plain path, so both are reduced to a path.
        // Parsing the URI also decodes it: the space in "A Video.txt" arrives as %20.
        const std::string path =
            line.rfind("file://", 0) == 0 ? URL::fromString(line)->fileSystemPath().string() : line;
        EXPECT_EQ(std::filesystem::path(path), file);
    }
    // An application that is not there is only logged.
    row.actionGroup()->activate_action("open-with", Glib::Variant<Glib::ustring>::create("missing.desktop"));
}

// A submenu with no application in it would open onto nothing.
TEST_F(DownloadRowFileActionsUI, WithoutAnApplicationForTheFileThereIsNoOpenWith) {
    const auto unknown = folder / "clip.lumora-test-unknown-type";
    // GIO also looks at the content when the extension tells it nothing. Control bytes do not pass
    // for text, so the file is not matched to a text editor.
    testkit::writeFile(unknown, std::string(64, '\x01'));
    ASSERT_TRUE(VQOpenWithMenu::applications(URL::fileURL(unknown)).empty())
        << "type " << VQOpenWithMenu::contentType(URL::fileURL(unknown));
    auto downloader = RowDownloader::make();
    downloader->start();
    downloader->finishWith(URL::fileURL(unknown));
    row.setDownloader(downloader);
    const auto menu = row.makeContextMenu();
    EXPECT_FALSE(rowtest::submenuOf(menu, "Open With"));
    // Just the submenu is dropped; the plain command for the external application stays in the
    // menu.
    EXPECT_TRUE(rowtest::contains(rowtest::menuLines(menu), "Open in External Application"));
}

TEST_F(DownloadRowFileActionsUI, OnlyWebLinksGoToTheBrowser) {
    // The opener also takes text/plain, so a file link that got through would add a line and be
    // noticed.
    rowtest::TestOpener opener({"x-scheme-handler/http", "x-scheme-handler/https", "text/plain"});
    auto downloader = finished();
    downloader->setRefererURL(apptest::url("https://127.0.0.1:9/page"));
    row.setDownloader(downloader);
    row.actionGroup()->activate_action("open-in-browser");
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return opener.openedLines().size() == 1; }));
    EXPECT_EQ(opener.openedLines()[0], "https://127.0.0.1:9/page");

    downloader->setRefererURL(URL::fileURL(file));
    // The row is not rebound, so the command must read the page address when it is activated.
    row.actionGroup()->activate_action("open-in-browser");
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
    // in which a wrongly started opener could report.
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(opener.openedLines().size(), 1u);
}

TEST_F(DownloadRowFileActionsUI, MoveToTrash) {
    row.setDownloader(finished());
    row.actionGroup()->activate_action("trash");
    // Checked with no main loop in between: the move is complete when the action returns.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(
        std::filesystem::exists(ZRFileUtilities::dataDirectory() / "Trash" / "files" / "A Video.txt"));

    // Only a finished download's file goes.
    testkit::writeFile(file, "media");
    row.setDownloader(RowDownloader::inState(Goal::failed));
    row.actionGroup()->activate_action("trash");
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(DownloadRowFileActionsUI, CopyLinks) {
    auto downloader = finished();
    row.setDownloader(downloader);
    row.actionGroup()->activate_action("copy-url");
    // copy-url prefers the page address and uses the media link when there is none.
    // copy-download-url gives the media link even when a page is set.
    EXPECT_EQ(clipboardText(), downloader->url().absoluteString()) << "no page: the media link";
    downloader->setRefererURL(apptest::url("https://example.org/watch"));
    row.actionGroup()->activate_action("copy-url");
    EXPECT_EQ(clipboardText(), "https://example.org/watch");
    row.actionGroup()->activate_action("copy-download-url");
    EXPECT_EQ(clipboardText(), downloader->url().absoluteString());
}

TEST_F(DownloadRowFileActionsUI, SaveMetadata) {
    auto downloader = finished();
    row.setDownloader(downloader);
    answer = folder / "meta.json";
    row.actionGroup()->activate_action("save-metadata");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].suggestedName, "A Video.json");
    EXPECT_EQ(panels[0].allowedFileTypes, std::vector<std::string>{"json"});
    ASSERT_TRUE(panels[0].initialFolder);
    EXPECT_EQ(*panels[0].initialFolder, folder);
    // Parsed values are compared instead of text, so indentation and key order in the written file
    // do not matter.
    EXPECT_EQ(nlohmann::json::parse(testkit::readFile(*answer)),
              downloader->metadata().dictionaryRepresentation());

    // A download without a file starts nowhere in particular; a failed write says so.
    row.setDownloader(RowDownloader::inState(Goal::ready));
    // The folder "missing" is not created, so writing must fail and lead to the alert that the
    // answerer closes with OK. The answerer has to exist before the command runs.
    answer = folder / "missing" / "meta.json";
    apptest::AlertAnswerer answerer({{"OK", std::nullopt}});
    row.actionGroup()->activate_action("save-metadata");
    EXPECT_FALSE(panels[1].initialFolder);
    EXPECT_EQ(answerer.answered(), 1u);
    EXPECT_FALSE(std::filesystem::exists(*answer));

    // Cancel writes nothing.
    answer.reset();
    row.actionGroup()->activate_action("save-metadata");
    // The count stays at one, so cancelling the panel raises no alert.
    EXPECT_EQ(answerer.answered(), 1u);
}

TEST_F(DownloadRowFileActionsUI, SaveThumbnail) {
    auto downloader = finished();
    auto metadata = downloader->metadata();
    // The suggested name comes from the title, which may hold anything a site sends. Slashes must
    // be gone, or the name would lead to another folder.
    metadata.title = "../../Evil/Name";
    metadata.previewImage = rowtest::pngImage();
    downloader->setMetadata(metadata);
    row.setDownloader(downloader);
    answer = folder / "thumb.jpg";
    row.actionGroup()->activate_action("save-thumbnail");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].suggestedName.find('/'), std::string::npos) << panels[0].suggestedName;
    EXPECT_EQ(panels[0].allowedFileTypes, std::vector<std::string>{"jpg"});
    // The source picture is a PNG, while a JPEG starts with the bytes FF D8. Finding them shows
    // that the image was converted and not just saved under a new extension. The size check keeps
    // the indexing in range.
    const std::string written = testkit::readFile(*answer);
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(written[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(written[1]), 0xD8);
    ASSERT_FALSE(ZRSystemNotificationCenter::shared().history().empty());
    EXPECT_EQ(ZRSystemNotificationCenter::shared().history().back().message, "Done");
}

TEST_F(DownloadRowFileActionsUI, RenameSetsTheTitleAsTyped) {
    auto downloader = RowDownloader::inState(Goal::ready);
    row.setDownloader(downloader);
    {
        // The trailing space is part of the test: the title must be stored without trimming. Each
        // answerer lives for one dialog, so its count starts from zero again.
        apptest::AlertAnswerer answerer({{"Rename", std::string("New Name ")}});
        row.renameDownload();
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answerer.answered() == 1; }));
        // The dialog being answered does not yet mean the title is set, so the remaining main loop
        // work is finished before the checks.
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(answerer.seen()[0].message, "Enter new name:");
        EXPECT_EQ(answerer.seen()[0].buttons, (std::vector<std::string>{"Cancel", "Rename"}))
            << "the first button stands rightmost";
    }
    EXPECT_EQ(downloader->metadata().title, "New Name ");
    EXPECT_TRUE(downloader->metadata().wasRenamed);
    EXPECT_TRUE(downloader->metadata().hasCustomTitle);
    EXPECT_EQ(row.titleLabel().get_text().raw(), "New Name ");
    {
        // An empty name is accepted and replaces the old title; it does not count as a cancelled
        // dialog.
        apptest::AlertAnswerer answerer({{"Rename", std::string("")}});
        row.renameDownload();
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answerer.answered() == 1; }));
        testkit::runMainLoopUntilIdle();
    }
    EXPECT_EQ(downloader->metadata().title, "");
    {
        // Text was typed before Cancel, so a title still empty afterwards shows that the button
        // decides and not the field.
        apptest::AlertAnswerer answerer({{"Cancel", std::string("Other")}});
        row.renameDownload();
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answerer.answered() == 1; }));
        testkit::runMainLoopUntilIdle();
    }
    EXPECT_EQ(downloader->metadata().title, "");
}

TEST_F(DownloadRowFileActionsUI, DestinationOnlyBeforeTheDownloadStarts) {
    auto downloader = RowDownloader::inState(Goal::ready);
    row.setDownloader(downloader);
    answer = folder;
    row.actionGroup()->activate_action("select-destination");
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].kind, Panel::Kind::chooseFolder);
    ASSERT_TRUE(downloader->customDestinationFolderURL());
    // The folder is stored on the download itself, so other downloads keep the general
    // destination.
    EXPECT_EQ(downloader->customDestinationFolderURL()->fileSystemPath(), folder);

    auto started = RowDownloader::inState(Goal::downloading);
    row.setDownloader(started);
    // The answer still holds a folder, so a command that ignored the state would set it and fail
    // the check.
    row.actionGroup()->activate_action("select-destination");
    EXPECT_FALSE(started->customDestinationFolderURL());
}

TEST_F(DownloadRowFileActionsUI, SubtitleExtensions) {
    // Extensions expected when the original format is to be kept. WebVTT, SBV and unknown formats
    // such as json3 still become srt; without that wish every format does.
    const std::vector<std::pair<ZRSubtitleFormat, std::string>> kept{
        {ZRSubtitleFormat::ttml, "ttml"},  {ZRSubtitleFormat::srt, "srt"},
        {ZRSubtitleFormat::webVTT, "srt"}, {ZRSubtitleFormat::sbv, "srt"},
        {ZRSubtitleFormat::ass, "ass"},    {ZRSubtitleFormat::xml, "xml"},
        {ZRSubtitleFormat::sub, "sub"},    {ZRSubtitleFormat::other("json3"), "srt"}};
    for (const auto& [format, extension] : kept) {
        const ZRSubtitleQuality track{apptest::url("http://127.0.0.1:9/t"), "T", format};
        EXPECT_EQ(ZRDownloadCollectionViewItem::subtitleFileExtension(track, true), extension)
            << format.description();
        EXPECT_EQ(ZRDownloadCollectionViewItem::subtitleFileExtension(track, false), "srt");
    }
}

TEST_F(DownloadRowFileActionsUI, SaveSubtitles) {
    const auto source = folder / "track.srt";
    testkit::writeFile(source, "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n");
    auto downloader = RowDownloader::inState(Goal::ready);
    // The track points to a local file, so saving it needs no server.
    const ZRSubtitleQuality track{URL::fileURL(source), "English", ZRSubtitleFormat::srt};
    // The third list of an offer holds the subtitle tracks. There are no video qualities here and
    // none is selected.
    downloader->offer({{}, {}, {track}}, std::nullopt);
    row.setDownloader(downloader);

    answer = folder / "saved.srt";
    // The parameter is the index of the track in the offered list, so 0 is the first one.
    row.actionGroup()->activate_action("download-subtitles", Glib::Variant<gint32>::create(0));
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].suggestedName, "A Video.srt");
    EXPECT_EQ(panels[0].allowedFileTypes, std::vector<std::string>{"srt"});
    // The track is fetched and written after the action returns, so the test waits for the file to
    // appear.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return std::filesystem::exists(*answer); }));
    EXPECT_NE(testkit::readFile(*answer).find("Hello"), std::string::npos);

    // The selected track, with none selected and the original format kept.
    ZRPreferences::shared().set(ZRCorePreferences::keepOriginalSubtitlesFormat, true);
    // No answer means Cancel, so this part checks what the panel is asked for and writes nothing.
    answer.reset();
    row.actionGroup()->activate_action("save-subtitles");
    ASSERT_EQ(panels.size(), 2u);
    // With the original format kept the panel does not restrict the file type, though the
    // suggested name still carries the track's own extension.
    EXPECT_TRUE(panels[1].allowedFileTypes.empty());
    EXPECT_EQ(panels[1].suggestedName, "A Video.srt");
}

TEST_F(DownloadRowFileActionsUI, QuickLookAndGuidedExtraction) {
    auto downloader = finished();
    downloader->setRefererURL(apptest::url("https://example.org/watch"));
    row.setDownloader(downloader);
    row.actionGroup()->activate_action("quick-look");
    EXPECT_EQ(ZRQuickLookWindowController::shared().downloader(), downloader);
    // The controller is shared by the whole process, so its window is closed here and does not
    // stay open for later tests.
    ZRQuickLookWindowController::shared().close();

    row.actionGroup()->activate_action("open-in-uge");
    // existingShared() may return null, so the check comes before the pointer is used and also
    // shows that the action created the window.
    auto* controller = ZRGuidedExtractionWindowController::existingShared();
    ASSERT_NE(controller, nullptr);
    // Guided extraction starts from the page address, not from the media link.
    EXPECT_EQ(controller->addressField().get_text().raw(), "https://example.org/watch");
    controller->close();
}

}  // namespace
