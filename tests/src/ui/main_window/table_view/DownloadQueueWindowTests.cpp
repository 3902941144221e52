// A window holding a queue of rows in different states, driven through the
// engine's queue, and a picture of a row in each state.

#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gsk/gsk.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "RowTestSupport.h"
#include "VarquineUI/VQTooltipButton.h"
#include "ZRCore/ZRPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/util/RenderSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/util/ZRDownloadProgressView.h"

using rowtest::quality;
using rowtest::RowDownloader;
using Goal = RowDownloader::Goal;
using Kind = ZRError::ErrorType;
using State = ZRDownloader::State;

namespace {

// The rows of a queue, one under the other.
class QueueWindow {
public:
    // Builds one row per download in the order given, so row(i) shows downloaders[i]. The tests
    // index the window and their own lists with the same number and rely on this.
    explicit QueueWindow(const std::vector<ZRDownloaderPointer>& downloaders)
        : box_(Gtk::Orientation::VERTICAL, 8) {
        ZRProgressManager::shared();  // the engine's delegate from now on
        for (const auto& downloader : downloaders) {
            auto row = std::make_unique<ZRDownloadCollectionViewItem>();
            row->setDownloader(downloader);
            // The request is a minimum size. Every row gets at least 560 by 92, so a picture has a
            // usable area even when the texts are short.
            row->view().set_size_request(560, 92);
            // The view is appended before the pointer moves into rows_. Moving a unique_ptr leaves
            // the row object where it is, so the box's link to the view stays valid.
            box_.append(row->view());
            rows_.push_back(std::move(row));
        }
        box_.set_margin(12);
        window_.set_child(box_);
        // The width is the row plus the margins on both sides: 560 + 2 * 12 = 584. The height
        // covers one row (92 + 24 = 116); more rows push the window past it, since their size
        // requests are minimums.
        window_.set_default_size(584, 120);
        window_.present();
        // present() only asks for the window. The loop has to run before the rows are mapped and
        // have a width and height, which the spinner and picture tests depend on.
        testkit::runMainLoopUntilIdle();
    }
    // Takes the views out of the box while their row objects still exist, then drops the rows, and
    // destroys the window last. In another order the box would still hold a view whose row is
    // going away.
    ~QueueWindow() {
        for (auto& row : rows_) {
            box_.remove(row->view());
        }
        rows_.clear();
        window_.destroy();
    }
    // at() throws std::out_of_range for a wrong index, so a mistake in a test ends as a failed
    // test and not as a read past the vector.
    ZRDownloadCollectionViewItem& row(std::size_t index) { return *rows_.at(index); }
    std::size_t count() const { return rows_.size(); }

private:
    Gtk::Window window_;
    Gtk::Box box_;
    // Rows sit behind pointers, so their addresses stay the same while the vector grows.
    // References taken from row() last as long as the window.
    std::vector<std::unique_ptr<ZRDownloadCollectionViewItem>> rows_;
};

// Each test gets new preferences with automatic starting switched off, so a ready download waits
// for the click that the test makes. Without that, the checks for "Start" could meet a download
// already running.
class DownloadQueueWindowUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // The reset comes before set(), because a value set earlier would be lost with the old
        // shared preferences.
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    }
    void TearDown() override {
        UITestBase::TearDown();
        // The next test must not inherit the switched-off automatic start, so the shared
        // preferences are dropped again here.
        ZRPreferences::resetSharedForTesting();
    }
};

// What a click on the button does.
void click(Gtk::Button& button) {
    // The signal is emitted directly: the handlers run before this call returns, with no pointer
    // position or focus involved. Whatever a handler leaves to the main loop still needs a loop
    // run afterwards.
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// Renders the widget as it is on screen into a PNG; returns the picture.
Cairo::RefPtr<Cairo::ImageSurface> render(Gtk::Widget& widget, const std::filesystem::path& file) {
    // The size is the one from the last layout, so the widget must be on screen and laid out
    // before it is rendered. Otherwise the picture would be 0 by 0.
    const int width = widget.get_width();
    const int height = widget.get_height();
    // This paintable is a new reference that the function owns and gives back with g_object_unref
    // at the end. The snapshot needs no such call, because gtk_snapshot_free_to_node consumes it.
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height);
    // The node is null when the widget drew nothing. The surface then stays fully transparent, and
    // the PNG is written all the same.
    if (node) {
        auto cr = Cairo::Context::create(surface);
        gsk_render_node_draw(node, cr->cobj());
        gsk_render_node_unref(node);
    }
    // Cairo may hold drawing back. The flush makes the pixels complete for callers that read them
    // through get_data().
    surface->flush();
    surface->write_to_png(file.string());
    g_object_unref(paintable);
    return surface;
}

// GTK's light or dark theme for as long as it lives.
class ThemeVariant {
public:
    // The old value is read in the initializer list, before the body overwrites the setting. The
    // loop run lets existing widgets take up the new style before the test goes on.
    explicit ThemeVariant(bool dark)
        : settings_(Gtk::Settings::get_default()),
          before_(settings_->property_gtk_application_prefer_dark_theme().get_value()) {
        settings_->property_gtk_application_prefer_dark_theme() = dark;
        testkit::runMainLoopUntilIdle();
    }
    // The setting belongs to the whole process, so it is put back even when an ASSERT leaves the
    // test early; otherwise later tests would run in the wrong theme.
    ~ThemeVariant() {
        settings_->property_gtk_application_prefer_dark_theme() = before_;
        testkit::runMainLoopUntilIdle();
    }
    // A copy would restore the setting a second time, possibly in the middle of another variant's
    // life.
    ThemeVariant(const ThemeVariant&) = delete;
    ThemeVariant& operator=(const ThemeVariant&) = delete;

private:
    // Declared before before_, since members are initialized in this order and before_ is read
    // through settings_.
    Glib::RefPtr<Gtk::Settings> settings_;
    bool before_;
};

// A rectangle in whole pixels. The default, all zeros, stands for no area.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

// Gives the widget's bounds in the coordinates of target, so the result fits a picture rendered
// from that same target. Fractions are cut off: an origin of 10.7 becomes 10.
Region regionIn(Gtk::Widget& widget, Gtk::Widget& target) {
    graphene_rect_t rect;
    // GTK cannot compute bounds when the two widgets share no common ancestor, and rect is then of
    // no use. The empty region is returned in its place.
    if (!gtk_widget_compute_bounds(widget.gobj(), target.gobj(), &rect)) {
        return {};
    }
    return {static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y),
            static_cast<int>(rect.size.width), static_cast<int>(rect.size.height)};
}

double contrastOf(const Cairo::RefPtr<Cairo::ImageSurface>& picture, const Region& region) {
    return rendertest::contrastInRegion(picture, region.x, region.y, region.width, region.height);
}

TEST_F(DownloadQueueWindowUI, RowsFollowTheirDownloadsThroughTheQueue) {
    // This queue is shared by the whole process, so the test takes its downloads out again at the
    // end.
    auto& queue = ZRDownloadsController::shared();
    auto ready = RowDownloader::inState(Goal::ready);
    auto downloading = RowDownloader::inState(Goal::downloading);
    auto failed = RowDownloader::inState(Goal::failed, Kind::cancelled);
    queue.addDownloaders({ready, downloading, failed});
    testkit::runMainLoopUntilIdle();
    QueueWindow window({ready, downloading, failed});

    EXPECT_EQ(window.row(0).startButton().title(), "Start");
    EXPECT_EQ(window.row(1).startButton().title(), "Pause");
    EXPECT_EQ(window.row(2).statusLabel().get_text().raw(), "Cancelled.");

    // The start button of the first row starts it; the engine's events repaint it.
    click(window.row(0).startButton());
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(ready->state(), State::downloading);
    EXPECT_EQ(window.row(0).startButton().title(), "Pause");
    EXPECT_TRUE(window.row(0).progressView().get_visible());

    // Progress of the second reaches only the second row.
    downloading->progressTo(300, 1000);
    testkit::runMainLoopUntilIdle();
    // 300 of 1000 is 30%. Only the first six characters are compared, because the rest of the
    // status text is not fixed by the test.
    EXPECT_EQ(window.row(1).statusLabel().get_text().raw().substr(0, 6), "30% - ");
    EXPECT_NE(window.row(0).statusLabel().get_text().raw().substr(0, 6), "30% - ");

    // Retry of the cancelled one, from its button.
    click(window.row(2).startButton());
    // A retry first prepares the link again and starts later, so one idle run is not enough and
    // the state is waited for. The ASSERT stops here, as the title check below means nothing
    // without the restart.
    ASSERT_TRUE(apptest::waitFor([&] { return failed->state() == State::downloading; }));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(window.row(2).startButton().title(), "Pause");

    // Finishing: "Finished." and the reveal look.
    downloading->finishWith(URL::fileURL(testkit::TemporaryHome::root() / "v.mp4"));
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(window.row(1).statusLabel().get_text().raw(), "Finished.");
    EXPECT_EQ(window.row(1).startButton().title(), "Show in Files");

    // The stop button of the first row stops it; the row stays.
    click(window.row(0).stopButton());
    testkit::runMainLoopUntilIdle();
    // A stopped download counts as cancelled and keeps its place, so its row shows the same text
    // as the third row did at the start.
    EXPECT_EQ(window.row(0).statusLabel().get_text().raw(), "Cancelled.");
    queue.removeDownloaders({ready, downloading, failed});
    testkit::runMainLoopUntilIdle();
}

// The rows' spinners step on one shared timer, and only while their link is
// prepared and they are on screen; the steps' pictures show the brightest
// spoke moving round.
TEST_F(DownloadQueueWindowUI, SpinnersStepOnlyWhilePreparingAndShown) {
    using Indicator = ZRDownloadCollectionViewItemProgressIndicator;
    auto first = RowDownloader::inState(Goal::processing);
    auto second = RowDownloader::inState(Goal::processing);
    auto ready = RowDownloader::inState(Goal::ready);
    QueueWindow window({first, second, ready});
    auto& a = window.row(0).activityIndicator();
    auto& b = window.row(1).activityIndicator();
    auto& idle = window.row(2).activityIndicator();
    EXPECT_TRUE(a.isTicking());
    EXPECT_TRUE(b.isTicking());
    EXPECT_FALSE(idle.isTicking());
    EXPECT_FALSE(idle.get_spinning());

    // Every ticking indicator moves on together; a hidden one stays.
    const int stepA = a.step();
    // The parent is hidden and not the indicator. The indicator still wants to spin, yet it is no
    // longer on screen, which separates get_spinning() from isTicking() in the checks below.
    b.get_parent()->set_visible(false);
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(b.get_spinning());
    EXPECT_FALSE(b.isTicking()) << "off screen";
    const int stepB = b.step();
    // One step is made by hand, without waiting for the timer. It is a static call for all
    // indicators, so a should move on by one and b, being hidden, should stay.
    Indicator::tick();
    // The remainder wraps the count round: after step kSpokes - 1 comes step 0.
    EXPECT_EQ(a.step(), (stepA + 1) % Indicator::kSpokes);
    EXPECT_EQ(b.step(), stepB);
    b.get_parent()->set_visible(true);
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(b.isTicking());

    // The link is prepared: the start button replaces the spinner, which stops.
    first->endPreparationNow();
    // These downloads were not added to the queue, so the test hands the row its state change
    // itself.
    window.row(0).downloaderDidUpdateState(first, first->state());
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(a.get_spinning());
    EXPECT_FALSE(a.isTicking());
    EXPECT_TRUE(b.isTicking());

    // Step 0's brightest spoke points up, step 2's to the right (a quarter turn on).
    Gdk::RGBA white("white");
    // Reads the opacity of one pixel of a step's 32 by 32 picture. The row begins y * stride bytes
    // into the data, and ARGB32 keeps alpha in the top eight bits of a pixel, hence the shift by
    // 24. All spokes are white, so opacity is what tells them apart.
    auto alphaAt = [&](int step, int x, int y) {
        const auto picture = Indicator::drawStep(step, white, 32);
        const auto* line =
            reinterpret_cast<const std::uint32_t*>(picture->get_data() + y * picture->get_stride());
        return static_cast<int>(line[x] >> 24);
    };
    // The centre is at 16, and each point lies 4 pixels inside an edge, so 32 - 4 = 28 gives the
    // right and the bottom one. The order is clockwise, matching the indices used below.
    const std::vector<std::pair<int, int>> spokes{
        {16, 4}, {28, 16}, {16, 28}, {4, 16}};  // up, right, down, left
    // Each pair holds a step and the index of the spoke that should be brightest. Two steps make a
    // quarter turn, so step 4 belongs to index 2 (down) and step 6 to index 3 (left).
    for (const auto& [step, brightest] :
         std::vector<std::pair<int, std::size_t>>{{0, 0}, {2, 1}, {4, 2}, {6, 3}}) {
        SCOPED_TRACE(step);
        for (std::size_t other = 0; other < spokes.size(); ++other) {
            if (other != brightest) {
                EXPECT_GT(alphaAt(step, spokes[brightest].first, spokes[brightest].second),
                          alphaAt(step, spokes[other].first, spokes[other].second));
            }
        }
    }
}

TEST_F(DownloadQueueWindowUI, TheContextMenuOpensFromTheOptionsButton) {
    auto downloader = RowDownloader::inState(Goal::paused);
    QueueWindow window({downloader});
    click(window.row(0).optionsButton());
    testkit::runMainLoopUntilIdle();
    // The popover is fetched after the click, and the ASSERT guards the uses of the pointer that
    // follow.
    ASSERT_NE(window.row(0).contextMenuPopover(), nullptr);
    EXPECT_TRUE(window.row(0).contextMenuPopover()->get_visible());
    // The menu is closed and the loop run before the window goes, so the popover is not torn down
    // while still open.
    window.row(0).contextMenuPopover()->popdown();
    testkit::runMainLoopUntilIdle();
}

TEST_F(DownloadQueueWindowUI, PictureOfARowInEachState) {
    auto finished = RowDownloader::inState(Goal::downloading);
    finished->progressTo(2400000, 2400000);
    finished->finishWith(URL::fileURL(testkit::TemporaryHome::root() / "Finished Video.mp4"));
    finished->setTitle("A finished download");
    auto downloading = RowDownloader::inState(Goal::downloading);
    // 12.3 of 45.6 million bytes is about 27%, so the bar in the picture is partly filled.
    downloading->progressTo(12300000, 45600000);
    downloading->setTitle("A download in progress");
    // This is a copy. The image reaches the download only through setMetadata() below.
    auto metadata = downloading->metadata();
    metadata.previewImage = rowtest::pngImage(160, 90);
    downloading->setMetadata(metadata);
    auto processing = RowDownloader::inState(Goal::processing);
    processing->setTitle("A link being processed");
    auto ready = RowDownloader::inState(Goal::ready);
    ready->setTitle("A download waiting to start");
    auto paused = RowDownloader::inState(Goal::paused);
    paused->setTitle("A paused download");
    auto failed = RowDownloader::inState(Goal::failed, Kind::httpError);
    failed->setTitle("A failed download");
    auto cancelled = RowDownloader::inState(Goal::failed, Kind::cancelled);
    cancelled->setTitle("A cancelled download");
    // The names become part of the PNG file names and of the failure messages, so each has to be
    // different; a repeated one would overwrite a picture.
    const std::vector<std::pair<std::string, ZRDownloaderPointer>> rows{
        {"processing", processing}, {"ready", ready},   {"paused", paused},      {"downloading", downloading},
        {"finished", finished},     {"failed", failed}, {"cancelled", cancelled}};
    // Filled in the order of rows, so that one index finds both the name and the window's row in
    // the loop below.
    std::vector<ZRDownloaderPointer> downloaders;
    for (const auto& [name, downloader] : rows) {
        downloaders.push_back(downloader);
    }
    QueueWindow window(downloaders);
    testkit::runMainLoopFor(std::chrono::milliseconds(400));  // the fades end
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].first);
        auto& view = window.row(index).view();
        // Guards the pixel access below: a view without a layout would give an empty picture, and
        // width - 4 would lie outside it.
        ASSERT_GT(view.get_width(), 100);
        const auto picture =
            render(view, rendertest::screenshotPath("DownloadRow-" + rows[index].first + ".png"));
        // The row draws dark whatever the theme: its middle is a dark colour.
        const auto* data = picture->get_data() + (picture->get_height() / 2) * picture->get_stride();
        const auto pixel = reinterpret_cast<const std::uint32_t*>(data)[picture->get_width() - 4];
        const int red = static_cast<int>((pixel >> 16) & 0xff);
        EXPECT_LT(red, 90);
        // The pixel must be opaque. This also catches an empty picture, whose red is 0 and would
        // pass the darkness check on its own.
        EXPECT_EQ((pixel >> 24) & 0xff, 255u);
    }
    // And the whole window, for people to look at.
    auto& first = window.row(0).view();
    // The window keeps its box private, so it is reached as the parent of the first row's view.
    auto* box = first.get_parent();
    ASSERT_NE(box, nullptr);
    render(*box, rendertest::screenshotPath("DownloadQueue.png"));
}

// The options over the row and the menus opened from it take the theme's
// colours: their texts stand out from their backgrounds in both themes.
TEST_F(DownloadQueueWindowUI, OptionsAndMenusAreReadableInEitherTheme) {
    constexpr double kReadable = 4.5;
    for (const bool dark : {false, true}) {
        const std::string theme = dark ? "dark" : "light";
        SCOPED_TRACE(theme);
        // Declared before the window, so it is destroyed after it: the old theme comes back only
        // once this round's widgets are gone.
        ThemeVariant variant(dark);
        auto downloader = RowDownloader::inState(Goal::ready);
        downloader->setTitle("A download with two qualities");
        const auto high = quality(ZRVideoQuality::Format::mp4, 1920, 1080);
        const auto low = quality(ZRVideoQuality::Format::mp4, 640, 360);
        // Two qualities are offered because the quality pop-up is hidden for a ready download that
        // has none.
        downloader->offer({{high, low}, {}, {}}, high);
        QueueWindow window({downloader});
        auto& row = window.row(0);
        // The pointer's arrival is simulated by calling the handler. The wait after it lets the
        // options fade in fully, since half-transparent text would lower the measured contrast.
        row.mouseEntered();
        testkit::runMainLoopFor(std::chrono::milliseconds(400));
        ASSERT_TRUE(row.isShowingMouseOverOptions());
        const auto picture =
            render(row.view(), rendertest::screenshotPath("DownloadRow-options-" + theme + ".png"));
        // The casts give both buttons one type, which the braced list needs in order to be
        // deduced.
        for (Gtk::Widget* popUp : {static_cast<Gtk::Widget*>(&row.postprocessingPopUpButton()),
                                   static_cast<Gtk::Widget*>(&row.qualitiesPopUpButton())}) {
            // The region is computed relative to row.view(), the widget that was rendered, so it
            // lands on the button in the picture.
            EXPECT_GE(contrastOf(picture, regionIn(*popUp, row.view())), kReadable) << popUp->get_name();
        }

        row.showMenu();
        testkit::runMainLoopFor(std::chrono::milliseconds(300));
        auto* menu = row.contextMenuPopover();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->get_visible());
        const auto menuPicture =
            render(*menu, rendertest::screenshotPath("DownloadRow-menu-" + theme + ".png"));
        // The menu was rendered by itself, so its region starts at 0, 0 and covers the whole
        // picture.
        EXPECT_GE(contrastOf(menuPicture, {0, 0, menu->get_width(), menu->get_height()}), kReadable);
        // Closed before the quality menu opens, so that the two popovers are not open together.
        menu->popdown();

        row.qualitiesPopUpButton().popup();
        testkit::runMainLoopFor(std::chrono::milliseconds(300));
        auto* qualities = row.qualitiesPopUpButton().get_popover();
        ASSERT_NE(qualities, nullptr);
        const auto qualitiesPicture =
            render(*qualities, rendertest::screenshotPath("DownloadRow-qualities-" + theme + ".png"));
        EXPECT_GE(contrastOf(qualitiesPicture, {0, 0, qualities->get_width(), qualities->get_height()}),
                  kReadable);
        qualities->popdown();
        testkit::runMainLoopUntilIdle();
        row.mouseExited();
    }
}

}  // namespace
