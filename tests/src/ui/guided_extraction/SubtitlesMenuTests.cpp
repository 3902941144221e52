#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "src/ui/guided_extraction/ResourceProcessorSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRBadgedButton.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGESubtitles.h"

using apptest::url;
using namespace uge_tests;
using Window = ZRGuidedExtractionWindowController;
namespace fs = std::filesystem;

namespace {

constexpr const char* kVTT = "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello <b>there</b>\n";
constexpr const char* kSRT = "1\n00:00:03,000 --> 00:00:04,000\nBonjour\n";

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct MenuEntry {
    std::string label;
    std::string action;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

void collect(const Glib::RefPtr<Gio::MenuModel>& model, std::vector<MenuEntry>& entries) {
    for (int i = 0; i < model->get_n_items(); ++i) {
        if (auto section = model->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
            if (!entries.empty()) {
                entries.push_back({"---", ""});
            }
            collect(section, entries);
            continue;
        }
        const Glib::VariantBase label =
            model->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
        const Glib::VariantBase action =
            model->get_item_attribute(i, Gio::MenuModel::Attribute::ACTION, Glib::VARIANT_TYPE_STRING);
        entries.push_back({Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get(),
                           action
                               ? Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(action).get()
                               : Glib::ustring()});
    }
}

std::vector<MenuEntry> menuEntries(ZRUGESubtitles& subtitles) {
    std::vector<MenuEntry> entries;
    collect(subtitles.menu().get_menu_model(), entries);
    return entries;
}

long downloadedBanners() {
    long count = 0;
    for (const auto& banner : ZRSystemNotificationCenter::shared().history()) {
        count += banner.message == "Downloaded";
    }
    return count;
}

}  // namespace

// Saving a track alone, with no window: the name, the folder, the format.
class SubtitleSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        folder = fs::path(testkit::TemporaryHome::root()) / "Downloads";
        ZRCorePreferences::setDownloadFolderURL(URL::fileURL(folder, true));
        source = fs::path(testkit::TemporaryHome::root()) / "track.vtt";
        std::ofstream(source) << kVTT;
    }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }

    SubtitleItem item(ZRSubtitleFormat format, const std::string& title, std::optional<URL> from = {}) {
        return SubtitleItem(from.value_or(URL::fileURL(source)), format,
                            {url("https://films.example/t"), title}, std::nullopt);
    }

    fs::path folder;
    fs::path source;
};

struct ExtensionCase {
    const char* name;
    ZRSubtitleFormat format;
    bool keepOriginal;
    const char* extension;
};

class SubtitleExtensionTest : public SubtitleSaveTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(SubtitleExtensionTest, TheExtensionFollowsTheDeclaredFormatAndTheSetting) {
    const auto& c = GetParam();
    ZRPreferences::shared().set(ZRCorePreferences::keepOriginalSubtitlesFormat, c.keepOriginal);
    const auto request = ZRUGESubtitles::saveRequest(item(c.format, "Trailer"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->pathExtension, c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubtitleExtensionTest,
    ::testing::Values(ExtensionCase{"ttmlKept", ZRSubtitleFormat::ttml, true, "ttml"},
                      ExtensionCase{"sbvKept", ZRSubtitleFormat::sbv, true, "srt"},
                      ExtensionCase{"assKept", ZRSubtitleFormat::ass, true, "ass"},
                      ExtensionCase{"subKept", ZRSubtitleFormat::sub, true, "sub"},
                      ExtensionCase{"ttmlConverted", ZRSubtitleFormat::ttml, false, "srt"},
                      ExtensionCase{"sbvConverted", ZRSubtitleFormat::sbv, false, "srt"},
                      // Detected as WebVTT by its name, still named for what it declared.
                      ExtensionCase{"otherDetectedKept", ZRSubtitleFormat::other("json3"), true, "srt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubtitleSaveTest, AnUnreadableTrackHasNoSaveAndADetectedOneIsReadAsWhatItIs) {
    const auto json = url("https://films.example/track.json3");
    EXPECT_FALSE(ZRUGESubtitles::saveRequest(item(ZRSubtitleFormat::other("json3"), "T", json)));
    const auto detected = ZRUGESubtitles::saveRequest(item(ZRSubtitleFormat::other("json3"), "T"));
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->format, ZRSubtitleFormat::webVTT);
    EXPECT_EQ(detected->folder, ZRCorePreferences::downloadFolderURL());
}

TEST_F(SubtitleSaveTest, NamesStayInsideTheDownloadFolderAndNeverReplaceAFile) {
    struct NameCase {
        const char* title;
        std::optional<const char*> expected;  // none: any name made safe
    };
    for (const NameCase& c :
         {NameCase{"Films/Trailer", "Films:Trailer.srt"}, NameCase{"Films/Trailer", "Films:Trailer 2.srt"},
          NameCase{"../../escape", std::nullopt}, NameCase{"..", std::nullopt}}) {
        SCOPED_TRACE(c.title);
        const auto request = ZRUGESubtitles::saveRequest(item(ZRSubtitleFormat::webVTT, c.title));
        ASSERT_TRUE(request);
        const fs::path written = ZRUGESubtitles::save(*request);
        EXPECT_EQ(written.parent_path(), folder);
        EXPECT_FALSE(written.filename().string().starts_with("."));
        EXPECT_EQ(readAll(written), "1\n00:00:01,000 --> 00:00:02,500\nHello <b>there</b>\n\n");
        if (c.expected) {
            EXPECT_EQ(written.filename(), *c.expected);
        }
    }
    EXPECT_EQ(filesIn(folder).size(), 4u);
}

TEST_F(SubtitleSaveTest, AFailedFetchLeavesNoFileBehind) {
    auto request = ZRUGESubtitles::saveRequest(item(ZRSubtitleFormat::webVTT, "Gone"));
    ASSERT_TRUE(request);
    request->source = URL::fileURL(folder.parent_path() / "missing.vtt");
    EXPECT_THROW(ZRUGESubtitles::save(*request), std::runtime_error);
    EXPECT_TRUE(filesIn(folder).empty());
}

// The subtitles button of the window, with tracks served on loopback.
class SubtitlesMenuUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(Window::kFirstRunKey, PropertyList(true));
        folder = fs::path(testkit::TemporaryHome::root()) / "Downloads";
        ZRCorePreferences::setDownloadFolderURL(URL::fileURL(folder, true));
        ZRSystemNotificationCenter::shared().clearHistory();
    }

    void TearDown() override {
        apptest::dismissAlerts();
        if (auto* window = Window::existingShared()) {
            window->close();
            testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; },
                                      std::chrono::seconds(10));
        }
        ZRSystemNotificationCenter::shared().clearHistory();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    static Window& window() { return Window::shared(); }
    static ZRUGESubtitles& subtitles() { return window().subtitles(); }
    static long badge() { return window().extractedSubtitleItemsToolbarButton().badge(); }

    std::shared_ptr<SubtitleItem> track(const std::string& path, ZRSubtitleFormat format,
                                        const std::string& title = "Films/Trailer") {
        auto item = std::make_shared<SubtitleItem>(url(server.url(path)), format,
                                                   Processor::BrowserContext{url(server.url("/page")), title},
                                                   std::nullopt);
        window().resourceProcessorDidAddItem(window().resourceProcessor(), item);
        return item;
    }

    // Answered only after a few seconds, so that its save is still under way meanwhile.
    void serveSlowly(const std::string& path, const std::string& body, const std::string& type) {
        testkit::TestServer::Response slow;
        slow.body = body;
        slow.contentType = type;
        slow.delay = std::chrono::seconds(3);
        server.route(path, slow);
    }

    static void choose(int index) {
        subtitles().menu().activate_action("subtitles.download", Glib::Variant<int>::create(index));
    }

    testkit::TestServer server;
    fs::path folder;
};

TEST_F(SubtitlesMenuUI, TheMenuListsTheTracksAndSavesEachIntoTheDownloadFolder) {
    server.serve("/subs/en_US.vtt", kVTT, "text/vtt");
    serveSlowly("/subs/fr.srt", kSRT, "application/x-subrip");
    window().showWindow();
    track("/subs/en_US.vtt", ZRSubtitleFormat::webVTT);
    track("/subs/fr.srt", ZRSubtitleFormat::srt);
    EXPECT_EQ(badge(), 2);

    subtitles().showSubtitles();
    EXPECT_EQ(menuEntries(subtitles()),
              (std::vector<MenuEntry>{{"Download 'en__US.vtt'", "subtitles.download"},
                                      {"Download 'fr.srt'", "subtitles.download"},
                                      {"---", ""},
                                      {"Clear", "subtitles.clear"}}));
    for (bool dark : {false, true}) {
        apptest::ThemeVariant theme(dark);
        const auto picture =
            apptest::savePicture(subtitles().menu(), dark ? "subtitles-menu-dark" : "subtitles-menu-light");
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->meanBrightness < 0.5, dark);
    }
    subtitles().menu().popdown();

    // The slow track first, so the quick one ends while it still runs.
    choose(1);
    choose(0);
    EXPECT_EQ(subtitles().savesInFlight(), 2);
    EXPECT_TRUE(subtitles().progressIndicator().get_reveal_child());
    ASSERT_TRUE(
        testkit::runMainLoopUntil([] { return subtitles().savesInFlight() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(subtitles().progressIndicator().get_reveal_child()) << "the other save still runs";
    EXPECT_EQ(badge(), 1);
    {
        apptest::ThemeVariant theme(false);
        EXPECT_TRUE(apptest::savePicture(window().window(), "subtitles-saving"));
    }
    ASSERT_TRUE(
        testkit::runMainLoopUntil([] { return subtitles().savesInFlight() == 0; }, std::chrono::seconds(20)));
    EXPECT_FALSE(subtitles().progressIndicator().get_reveal_child());
    EXPECT_EQ(badge(), 0);
    EXPECT_TRUE(window().foundItems().subtitleItems().empty());
    EXPECT_EQ(downloadedBanners(), 2);

    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"Films:Trailer.srt", "Films:Trailer 2.srt"}));
    std::set<std::string> contents{readAll(folder / "Films:Trailer.srt"),
                                   readAll(folder / "Films:Trailer 2.srt")};
    EXPECT_EQ(contents,
              (std::set<std::string>{"1\n00:00:01,000 --> 00:00:02,500\nHello <b>there</b>\n\n", kSRT}))
        << "SubRip is saved as it came";
}

TEST_F(SubtitlesMenuUI, WithoutTracksTheMenuOnlySaysSoAndClearEmptiesTheList) {
    window().showWindow();
    subtitles().showSubtitles();
    EXPECT_EQ(menuEntries(subtitles()), (std::vector<MenuEntry>{{"No Subtitles", "subtitles.none"}}));
    EXPECT_FALSE(subtitles().actions()->get_action_enabled("none"));
    subtitles().menu().popdown();

    track("/a.vtt", ZRSubtitleFormat::webVTT);
    track("/b.vtt", ZRSubtitleFormat::webVTT);
    subtitles().showSubtitles();
    subtitles().menu().activate_action("subtitles.clear");
    EXPECT_TRUE(window().foundItems().subtitleItems().empty());
    EXPECT_EQ(badge(), 0);
    EXPECT_TRUE(filesIn(folder).empty());
}

TEST_F(SubtitlesMenuUI, AFailedSaveIsToldAndTheTrackStays) {
    window().showWindow();
    track("/missing.vtt", ZRSubtitleFormat::webVTT);
    subtitles().showSubtitles();
    apptest::AlertAnswerer answers({{"OK"}});
    choose(0);
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }, 20));
    EXPECT_NE(answers.seen()[0].message.find("404"), std::string::npos) << answers.seen()[0].message;
    EXPECT_EQ(subtitles().savesInFlight(), 0);
    EXPECT_FALSE(subtitles().progressIndicator().get_reveal_child());
    EXPECT_EQ(window().foundItems().subtitleItems().size(), 1u);
    EXPECT_EQ(badge(), 1);
    EXPECT_EQ(downloadedBanners(), 0);
    EXPECT_TRUE(filesIn(folder).empty()) << "no empty file left";
}

TEST_F(SubtitlesMenuUI, ATrackNoParserReadsStartsNothingAndStays) {
    window().showWindow();
    track("/captions.json3", ZRSubtitleFormat::other("json3"));
    subtitles().showSubtitles();
    choose(0);
    EXPECT_EQ(subtitles().savesInFlight(), 0);
    EXPECT_FALSE(subtitles().progressIndicator().get_reveal_child());
    EXPECT_EQ(window().foundItems().subtitleItems().size(), 1u);
}

TEST_F(SubtitlesMenuUI, ATrackClearedWhileSavingIsStillSavedAndTheListStaysEmpty) {
    serveSlowly("/slow.vtt", kVTT, "text/vtt");
    window().showWindow();
    track("/slow.vtt", ZRSubtitleFormat::webVTT, "Slow");
    subtitles().showSubtitles();
    choose(0);
    subtitles()._clearSubtitles();
    track("/other.vtt", ZRSubtitleFormat::webVTT);
    ASSERT_TRUE(
        testkit::runMainLoopUntil([] { return subtitles().savesInFlight() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(downloadedBanners(), 1);
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"Slow.srt"});
    ASSERT_EQ(window().foundItems().subtitleItems().size(), 1u) << "the track found later stays";
    EXPECT_EQ(badge(), 1);
}
