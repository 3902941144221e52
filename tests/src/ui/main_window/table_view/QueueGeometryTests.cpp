// The queue as it is laid out on screen: the rows' height, the gaps between
// them and the margins beside them, measured on the widgets, in the main
// window's grid and in the status item's single narrow column.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "RowTestSupport.h"
#include "VarquineUI/VQTooltipButton.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/main_window/ZRQueueManagerBase.h"
#include "ui/util/ZRThumbnailImageView.h"

using rowtest::RowDownloader;
using Goal = RowDownloader::Goal;

namespace {

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};

Box boundsIn(Gtk::Widget& widget, Gtk::Widget& target) {
    graphene_rect_t rect;
    if (!gtk_widget_compute_bounds(widget.gobj(), target.gobj(), &rect)) {
        return {};
    }
    return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// Where a label's text ends, in the target's coordinates.
double textEnd(Gtk::Label& label, Gtk::Widget& target) {
    int width = 0, height = 0;
    label.get_layout()->get_pixel_size(width, height);
    return boundsIn(label, target).x + width;
}

int minimumHeight(Gtk::Widget& widget, int forWidth) {
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    widget.measure(Gtk::Orientation::VERTICAL, forWidth, minimum, natural, minimumBaseline, naturalBaseline);
    return minimum;
}

int naturalHeight(Gtk::Widget& widget) {
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    widget.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    return natural;
}

int minimumWidth(Gtk::Widget& widget) {
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    widget.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    return minimum;
}

// A queue manager over a grid in a window of its own, fed by the engine's queue.
class QueueGeometryUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        ZRProgressManager::shared().resetForTesting();
        scroll.set_child(*view);
        scroll.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        window.set_child(scroll);
        manager = std::make_unique<ZRQueueManagerBase>();
        manager->setOutlets({view, nullptr, nullptr, nullptr, nullptr});
        manager->awakeFromNib();
    }

    void TearDown() override {
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        manager.reset();
        window.destroy();
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    void show(const std::vector<Goal>& goals, int width, int height = 700) {
        std::vector<std::shared_ptr<RowDownloader>> downloaders;
        for (const Goal goal : goals) {
            downloaders.push_back(RowDownloader::inState(goal));
        }
        show(downloaders, width, height);
    }

    void show(const std::vector<std::shared_ptr<RowDownloader>>& downloaders, int width, int height = 700) {
        std::vector<ZRDownloaderPointer> all;
        for (const auto& downloader : downloaders) {
            downloader->setTitle("A rather long title of a download that the row has to cut short");
            all.push_back(downloader);
        }
        const auto& goals = downloaders;
        ZRDownloadsController::shared().addDownloaders(all);
        ASSERT_TRUE(apptest::waitFor([&] { return manager->downloaders().size() >= goals.size(); }));
        window.set_default_size(width, height);
        window.present();
        // Until the grid has laid the cells out for the window's width.
        ASSERT_TRUE(apptest::waitFor([&] {
            testkit::runMainLoopUntilIdle();
            const auto shown = rows();
            return shown.size() == goals.size() && scroll.get_width() == width &&
                   std::abs(shown.front()->view().get_width() -
                            manager->layout().itemSize(view->frameWidth(), goals.size()).width) <= 1;
        }));
    }

    // The rows the grid shows, in reading order.
    std::vector<ZRDownloadCollectionViewItem*> rows() const {
        std::vector<ZRDownloadCollectionViewItem*> found;
        collect(GTK_WIDGET(view->gobj()), found);
        std::sort(found.begin(), found.end(), [this](auto* a, auto* b) {
            const auto boxA = boundsIn(a->view(), *view);
            const auto boxB = boundsIn(b->view(), *view);
            return boxA.y != boxB.y ? boxA.y < boxB.y : boxA.x < boxB.x;
        });
        return found;
    }

    static void collect(GtkWidget* widget, std::vector<ZRDownloadCollectionViewItem*>& found) {
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            if (auto* cell = dynamic_cast<ZRQueueCell*>(Glib::wrap(child, false))) {
                if (cell->get_mapped()) {
                    found.push_back(&cell->item());
                }
                continue;
            }
            collect(child, found);
        }
    }

    Gtk::Window window;
    Gtk::ScrolledWindow scroll;
    ZRCollectionView* view = Gtk::make_managed<ZRCollectionView>();
    std::unique_ptr<ZRQueueManagerBase> manager;
};

TEST_F(QueueGeometryUI, RowsAre96HighFiveApartAndTenFromTheSides) {
    struct Case {
        const char* name;
        int width;
        std::vector<Goal> goals;
        int columns;
        bool thumbnails;
        double height;
    };
    const std::vector<Case> cases{
        {"one column",
         600,
         {Goal::ready, Goal::downloading, Goal::paused, Goal::finished, Goal::failed},
         1,
         true,
         96},
        {"two columns", 1000, {Goal::processing, Goal::downloading, Goal::paused, Goal::failed}, 2, true, 96},
        {"without thumbnails",
         600,
         {Goal::processing, Goal::downloading, Goal::paused, Goal::failed},
         1,
         false,
         68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRPreferences::shared().set(ZRPreferencesUI::disableThumbnailsKey, !c.thumbnails);
        NotificationCenter::defaultCenter().post(std::string(thumbnailsDisabledDidChange));
        show(c.goals, c.width);
        const auto shown = rows();
        ASSERT_EQ(shown.size(), c.goals.size());
        // The grid's own padding is part of the margins: measured from the scroll view.
        const double viewWidth = scroll.get_width();
        for (std::size_t index = 0; index < shown.size(); ++index) {
            SCOPED_TRACE(index);
            const auto box = boundsIn(shown[index]->view(), scroll);
            EXPECT_EQ(box.height, c.height);
            const std::size_t column = index % static_cast<std::size_t>(c.columns);
            if (column == 0) {
                EXPECT_EQ(box.x, 10) << "the left margin";
            } else {
                const auto before = boundsIn(shown[index - 1]->view(), scroll);
                EXPECT_EQ(box.x - (before.x + before.width), 5) << "the spacing between items";
                EXPECT_EQ(box.y, before.y);
            }
            if (column + 1 == static_cast<std::size_t>(c.columns) || index + 1 == shown.size()) {
                EXPECT_NEAR(viewWidth - (box.x + box.width), 10, 1) << "the right margin";
            }
            if (index < static_cast<std::size_t>(c.columns)) {
                EXPECT_EQ(box.y, 5) << "the top margin";
            } else {
                const auto above =
                    boundsIn(shown[index - static_cast<std::size_t>(c.columns)]->view(), scroll);
                EXPECT_EQ(box.y - (above.y + above.height), 5) << "the spacing between lines";
            }
        }
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
    }
}

// The options take the status line's place: the row keeps its height, and
// its texts and controls fit the 96 points in every state.
TEST_F(QueueGeometryUI, TheOptionsTakeTheStatusLinesPlace) {
    show({Goal::processing, Goal::ready, Goal::downloading, Goal::paused, Goal::finished, Goal::failed}, 600);
    for (auto* row : rows()) {
        SCOPED_TRACE(static_cast<int>(row->downloader()->state()));
        const int width = row->view().get_width();
        const int plain = minimumHeight(row->view(), width);
        EXPECT_LE(plain, 96);
        row->mouseEntered();
        testkit::runMainLoopUntilIdle();
        EXPECT_EQ(minimumHeight(row->view(), width), plain);
        EXPECT_EQ(row->view().get_height(), 96);
        row->mouseExited();
    }
}

// The status item's popover lists the rows in one column of its own width.
TEST_F(QueueGeometryUI, RowsFitANarrowSingleColumn) {
    manager->layout().setMaximumNumberOfColumns(1);
    show({Goal::processing, Goal::ready, Goal::downloading, Goal::paused, Goal::finished, Goal::failed}, 360);
    for (auto* row : rows()) {
        SCOPED_TRACE(static_cast<int>(row->downloader()->state()));
        const auto box = boundsIn(row->view(), scroll);
        EXPECT_EQ(box.width, 340);
        EXPECT_LE(minimumWidth(row->view()), 340);
        row->mouseEntered();
        testkit::runMainLoopUntilIdle();
        EXPECT_LE(minimumWidth(row->view()), 340) << "with the options shown";
        // The details line keeps the row's width, inside the row.
        const auto details = boundsIn(row->detailsLabel(), row->view());
        EXPECT_GE(details.x, 0);
        EXPECT_LE(details.x + details.width, box.width);
        // The site's name behind the texts stays clear of the buttons and of
        // the status line's text.
        const auto controls = boundsIn(*row->startButton().get_parent(), row->view());
        const auto name = row->backgroundImageView().nameFrame();
        EXPECT_GE(name.width, 0);
        EXPECT_LE(name.x + name.width, controls.x);
        if (row->statusLabel().is_drawable()) {
            EXPECT_GE(name.x, textEnd(row->statusLabel(), row->view()));
        }
        row->mouseExited();
    }
}

// The site's name, drawn where a row has no preview, takes the room between
// the status line's text and the buttons, and stays out where there is none.
TEST_F(QueueGeometryUI, TheSiteNameKeepsClearOfTheStatusText) {
    show({Goal::downloading, Goal::ready}, 960);
    for (auto* row : rows()) {
        SCOPED_TRACE(static_cast<int>(row->downloader()->state()));
        ASSERT_TRUE(row->statusLabel().is_drawable());
        row->statusLabel().set_text("0% - 1.77 MB of 419 MB (234 KB/s) - 30 minutes remaining");
        testkit::runMainLoopUntilIdle();
        auto& background = row->backgroundImageView();
        ASSERT_FALSE(background.hasImageLayer());
        const double statusEnd = textEnd(row->statusLabel(), row->view());
        auto name = background.nameFrame();
        EXPECT_GE(name.x, statusEnd + ZRThumbnailImageView::kNameSpacing) << "after the status text";
        EXPECT_GT(name.width, 0) << "a wide row has room for it";

        // A status text as long as the row pushes the name out altogether.
        row->statusLabel().set_text(std::string(400, 'W'));
        testkit::runMainLoopUntilIdle();
        name = background.nameFrame();
        const auto controls = boundsIn(*row->startButton().get_parent(), row->view());
        EXPECT_LE(name.x + name.width, controls.x);
        EXPECT_LT(name.width, 20) << "no room left beside the text";
        EXPECT_GE(name.x, boundsIn(row->statusLabel(), row->view()).x);
    }
}

// Every section of a row's menu holds items (an empty one draws a blank
// band), and the longest menu, a finished download's, fits an 800-pixel
// screen with room for the row it opens from.
TEST_F(QueueGeometryUI, TheRowMenuHasNoEmptySectionsAndFitsTheScreen) {
    auto finished = RowDownloader::make("http://127.0.0.1:9/media/video.mp4");
    finished->setRefererURL(apptest::url("http://127.0.0.1:9/page"));
    auto metadata = finished->metadata();
    metadata.previewImage = rowtest::pngImage();
    finished->setMetadata(metadata);
    finished->start();
    finished->finishWith(URL::fileURL(testkit::TemporaryHome::root() / "video.mp4"));
    auto failed = RowDownloader::inState(Goal::failed);
    failed->setRefererURL(apptest::url("http://127.0.0.1:9/page"));
    show({finished, failed, RowDownloader::inState(Goal::ready), RowDownloader::inState(Goal::paused),
          RowDownloader::inState(Goal::processing)},
         600);
    for (auto* row : rows()) {
        SCOPED_TRACE(static_cast<int>(row->downloader()->state()));
        EXPECT_FALSE(rowtest::hasEmptySection(row->makeContextMenu()));
        row->showMenu();
        testkit::runMainLoopFor(std::chrono::milliseconds(200));
        auto* menu = row->contextMenuPopover();
        ASSERT_NE(menu, nullptr);
        // A popover menu scrolls: its natural height is what it wants on screen.
        EXPECT_LE(naturalHeight(*menu), 560);
        menu->popdown();
        testkit::runMainLoopUntilIdle();
    }
}

}  // namespace
