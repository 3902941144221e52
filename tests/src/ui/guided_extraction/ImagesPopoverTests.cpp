/*
 * Drives the images popover of the guided extraction window, its cells and its batch download as a
 * user would, and checks what is shown, saved and announced. Most tests hand items straight to the
 * window, click its toolbar button and then run the main loop until a condition holds; one loads a
 * real page in WebKit. Window, running batch, preferences and notification history are shared by
 * the whole process, so the fixture resets or ends them around each test.
 */
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "WKCompatibility/WKWebView.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZROperationProgressWindowController.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "src/ui/guided_extraction/ImageTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"
#include "ui/guided_extraction/ZRBadgedButton.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGEImageCollectionViewItem.h"
#include "ui/guided_extraction/ZRUGEImageItem.h"
#include "ui/guided_extraction/ZRUGEImagesViewController.h"

using namespace uge_image_tests;
using Window = ZRGuidedExtractionWindowController;
using Preference = ZRUGEImageResultClearingPreference;
using Batch = ZRUGEImagesViewController::DownloadOperation;
using Cell = ZRUGEImageCollectionViewItem;
using apptest::url;
namespace fs = std::filesystem;

namespace {

// Walks the widget tree depth first and does not look inside a cell once it is found, so cells
// come out in tree order.
void collectCells(Gtk::Widget& widget, std::vector<Cell*>& cells) {
    if (auto* cell = dynamic_cast<Cell*>(&widget)) {
        cells.push_back(cell);
        return;
    }
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        collectCells(*child, cells);
    }
}

std::vector<Cell*> cellsOf(ZRUGEImagesViewController& controller) {
    std::vector<Cell*> cells;
    collectCells(controller.collectionView(), cells);
    // A cell that currently holds no item shows nothing a test could check, so it is left out.
    std::erase_if(cells, [](Cell* cell) { return !cell->item(); });
    return cells;
}

// Empty when nothing was announced, so a test can compare the text without first checking for an
// entry.
std::string lastBanner() {
    const auto& history = ZRSystemNotificationCenter::shared().history();
    return history.empty() ? std::string() : history.back().message;
}

}  // namespace

// Ties the process-wide state to one test: SetUp starts from fresh preferences, an empty
// notification history and an existing download folder, and TearDown ends whatever is still
// running before the next test begins.
class ImagesPopoverUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // Set after the reset, which would otherwise drop it again.
        ZRPreferences::shared().set(Window::kFirstRunKey, PropertyList(true));
        ZRSystemNotificationCenter::shared().clearHistory();
        folder = downloadFolder();
    }

    void TearDown() override {
        // A batch a failed test left running ends before the next test.
        if (auto batch = Batch::shared()) {
            batch->cancel();
            testkit::runMainLoopUntil([] { return !Batch::shared(); }, std::chrono::seconds(60));
        }
        // The batch has ended by now, so closing the window cannot cut it short. Closing finishes
        // later on the main loop, hence the wait until no shared window exists.
        if (auto* shown = Window::existingShared()) {
            shown->close();
            testkit::runMainLoopUntil([] { return Window::existingShared() == nullptr; },
                                      std::chrono::seconds(10));
        }
        // Work still queued by the closed window runs here, before the preferences are reset and
        // the base class tears down.
        testkit::runMainLoopUntilIdle();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    static Window& window() { return Window::shared(); }

    // Calls the window's own callback for a found image, so a test needs no page and decides
    // itself which images arrive and when.
    static void deliver(const std::shared_ptr<ImageItem>& item) {
        window().resourceProcessorDidAddItem(window().resourceProcessor(), item);
    }

    // The window's images popover opened on the given images.
    ZRUGEImagesViewController& openPopover(const std::vector<std::shared_ptr<ImageItem>>& items) {
        window().showWindow();
        // Delivered before the click, so the popover opens with these images already listed.
        for (const auto& item : items) {
            deliver(item);
        }
        g_signal_emit_by_name(window().extractedImageItemsToolbarButton().gobj(), "clicked");
        testkit::runMainLoopUntilIdle();
        auto* controller = window().imagesPopover().viewController();
        EXPECT_NE(controller, nullptr);
        return *controller;
    }

    // The route is set before the item exists, so no load can reach the server too early. The page
    // address lies on the same server as the image.
    std::shared_ptr<ImageItem> served(const std::string& path, testkit::TestServer::Response response) {
        server.route(path, std::move(response));
        return imageItem(server.url(path), server.url("/page"));
    }

    // The delay holds back the answer, which gives a test time to act while the image is still
    // loading.
    static testkit::TestServer::Response picture(
        int width, int height, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        testkit::TestServer::Response response;
        response.body = pngImage(width, height);
        response.contentType = "image/png";
        response.delay = delay;
        return response;
    }

    testkit::TestServer server;
    fs::path folder;
};

TEST_F(ImagesPopoverUI, TheClearingPreferenceIsReadStoredAndApplied) {
    struct Case {
        Preference preference;
        const char* url;
        const char* previous;  // "" for none
        bool clears;
    };
    // Under onCrossSiteNavigation a new path on the same host keeps the images, while another
    // host, no previous page or an address without a host clears them. Hosts are compared as
    // written: A.test after a.test counts as another site.
    const Case cases[] = {
        {Preference::onNavigation, "http://a.test/2", "http://a.test/1", true},
        {Preference::never, "http://b.test/", "http://a.test/", false},
        {Preference::onCrossSiteNavigation, "http://a.test/2", "http://a.test/1", false},
        {Preference::onCrossSiteNavigation, "http://a.test/2", "", true},
        {Preference::onCrossSiteNavigation, "http://A.test/2", "http://a.test/1", true},
        {Preference::onCrossSiteNavigation, "http://b.test/", "http://a.test/", true},
        {Preference::onCrossSiteNavigation, "data:text/html,x", "http://a.test/", true},
    };
    for (const auto& c : cases) {
        // The empty string stands for no previous page and becomes nullopt instead of being parsed
        // as an address.
        const std::optional<URL> previous = *c.previous ? std::optional<URL>(url(c.previous)) : std::nullopt;
        EXPECT_EQ(ZRUGEImageClearing::clearsImages(c.preference, url(c.url), previous), c.clears)
            << static_cast<int>(c.preference) << " " << c.url << " from " << c.previous;
    }

    // Nothing stored, or a raw value no case has, reads as the first choice.
    EXPECT_EQ(ZRUGEImageClearing::storedPreference(), Preference::onNavigation);
    ZRPreferences::shared().set(ZRUGEImageClearing::kPreferenceKey, PropertyList(std::int64_t{3}));
    EXPECT_EQ(ZRUGEImageClearing::storedPreference(), Preference::onNavigation);

    auto& popover = openPopover({imageItem(pngDataURL(pngImage(2, 2)))});
    EXPECT_EQ(popover.imageClearingPreferencesPopUpButton().get_selected(), 0u);
    // The rows of the button match the stored numbers: row 0 is onNavigation, and picking row 2
    // stores 2, which the next navigation treats as never.
    popover.imageClearingPreferencesPopUpButton().set_selected(2);
    EXPECT_EQ(ZRPreferences::shared().integer(ZRUGEImageClearing::kPreferenceKey), 2);

    // The window applies it at each committed navigation.
    window().webViewDidCommitMainFrameLoad(url("http://b.test/"), url("http://a.test/"));
    EXPECT_EQ(window().extractedImageItemsToolbarButton().badge(), 1) << "never";
    ZRUGEImageClearing::store(Preference::onCrossSiteNavigation);
    // From b.test to b.test/next the host stays the same and the badge remains 1; the move to
    // c.test below then takes it to 0.
    window().webViewDidCommitMainFrameLoad(url("http://b.test/next"), url("http://b.test/"));
    EXPECT_EQ(window().extractedImageItemsToolbarButton().badge(), 1) << "same site";
    window().webViewDidCommitMainFrameLoad(url("http://c.test/"), url("http://b.test/next"));
    EXPECT_EQ(window().extractedImageItemsToolbarButton().badge(), 0) << "another site";
    EXPECT_EQ(popover.items().size(), 1u) << "the open popover keeps its own list";
}

TEST_F(ImagesPopoverUI, ACellDecodesOffTheMainThreadAndShowsOnlyItsCurrentImage) {
    // Room for the slow image on a loaded machine; the silent one still runs out.
    const ZRUGEImageLimitsOverride limits({1024 * 1024, std::chrono::seconds(8), 25'000'000});
    auto slow = served("/slow.png", picture(4, 4, std::chrono::seconds(2)));
    auto fast = served("/fast.png", picture(8, 6));
    auto silent = served("/silent.png", picture(2, 2, std::chrono::seconds(60)));

    // The cell is tested alone in a shown window, without the popover or its list.
    Gtk::Window holder;
    auto* cell = Gtk::make_managed<Cell>();
    holder.set_child(*cell);
    holder.present();

    cell->setItem(slow);
    // Read straight after setItem, before the main loop runs: the spinner must already show, and
    // the image must not have been loaded during the call.
    EXPECT_TRUE(cell->progressIndicator().get_visible()) << "the spinner turns while the image loads";
    EXPECT_FALSE(slow->didCacheImage()) << "the load is not on the main thread";
    // Called directly in place of a real pointer. The download button is visible only between
    // entering and leaving.
    cell->mouseEntered();
    EXPECT_EQ(cell->sizeInformationLabel().get_text(), "Loading...");
    EXPECT_TRUE(cell->downloadButton().get_visible());
    cell->mouseExited();
    EXPECT_FALSE(cell->downloadButton().get_visible());

    // Reused for another image while the first still loads.
    cell->setItem(fast);
    // Waiting for the slow image as well is the point: its late result is what could replace the
    // picture of the item set after it.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return fast->cachedImage() && slow->didCacheImage(); },
                                          std::chrono::seconds(30)));
    // Loading ends off the main thread, so half a second more gives a late update from the slow
    // image time to arrive before the cell is checked.
    testkit::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(cell->imageView().get_paintable(), Glib::RefPtr<Gdk::Paintable>(fast->cachedImage()));
    EXPECT_FALSE(cell->progressIndicator().get_visible());
    cell->mouseEntered();
    // The slow image is 4 x 4, so this text can only come from the fast one.
    EXPECT_EQ(cell->sizeInformationLabel().get_text(), "8 x 6");
    // Its round button saves it, with a banner.
    gtk_widget_activate(GTK_WIDGET(cell->downloadButton().gobj()));
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return lastBanner() == "Downloaded"; }, std::chrono::seconds(30)));
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"fast.png"});

    // One that never answers in time is refused, and shows as broken.
    cell->setItem(silent);
    // brokenImage is one shared picture, so comparing pointers is enough.
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] { return cell->imageView().get_paintable() == Cell::brokenImage(); }, std::chrono::seconds(30)));
    cell->mouseEntered();
    EXPECT_EQ(cell->sizeInformationLabel().get_text(), "Invalid image");
    // A timeout is not remembered as a result, which is why the save below can try to load the
    // image again.
    EXPECT_FALSE(silent->didCacheImage());
    // Saving it tries once more and tells why it could not.
    apptest::AlertAnswerer answerer({{"OK", std::nullopt}});
    cell->download();
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return answerer.answered() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(answerer.seen().at(0).message, "The image could not be saved.");
    EXPECT_NE(answerer.seen().at(0).informative.find("too long"), std::string::npos);
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"fast.png"});
    holder.set_visible(false);
}

// The second image takes 3 seconds, which leaves time to press Cancel while it loads. Cancelling
// lets that image finish but starts no other, so 1.png and 2.png are saved, the step count ends at
// 2, and the last two are never written.
TEST_F(ImagesPopoverUI, ABatchCancelledHalfwayReportsCancelled) {
    std::vector<std::shared_ptr<ImageItem>> items{
        served("/1.png", picture(3, 3)), served("/2.png", picture(3, 3, std::chrono::seconds(3))),
        served("/3.png", picture(3, 3)), served("/4.png", picture(3, 3))};
    auto& popover = openPopover(items);
    popover.downloadAll();
    // This reference keeps the batch alive after the shared one is dropped, so its final state can
    // be read below. It must then be the only owner, or something would still be holding on to an
    // ended batch.
    auto batch = Batch::shared();
    ASSERT_TRUE(batch);
    ASSERT_NE(batch->progressWindow(), nullptr);
    EXPECT_TRUE(batch->progressWindow()->window().get_visible());
    // The first saved, the second (slow to answer) in flight.
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return batch->currentStep() == 1; }, std::chrono::seconds(30)));
    gtk_widget_activate(GTK_WIDGET(batch->progressWindow()->cancelButton().gobj()));
    ASSERT_TRUE(testkit::runMainLoopUntil([] { return !Batch::shared(); }, std::chrono::seconds(30)));

    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"1.png", "2.png"}))
        << "the image in flight finishes";
    EXPECT_EQ(batch->currentStep(), 2u);
    EXPECT_EQ(lastBanner(), "Cancelled");
    EXPECT_EQ(batch->progressWindow(), nullptr) << "the window went with the batch";
    EXPECT_EQ(batch.use_count(), 1) << "nothing else holds the ended batch";
}

// The first image takes 2 seconds, which keeps the batch running while the button is pressed
// again.
TEST_F(ImagesPopoverUI, DownloadAllWhileABatchRunsSavesNothingTwice) {
    auto& popover = openPopover({served("/a.png", picture(3, 3, std::chrono::seconds(2))),
                                 served("/b.png", picture(3, 3)), served("/c.png", picture(3, 3))});
    popover.downloadAll();
    popover.downloadAll();
    auto batch = Batch::shared();
    ASSERT_TRUE(batch);
    // The second press found all three images already in the batch, so the steps stay at 3 instead
    // of growing to 6.
    EXPECT_EQ(batch->numberOfSteps(), 3u);
    // An image found meanwhile joins the running batch with the next press.
    deliver(served("/d.png", picture(3, 3)));
    // The open popover takes in an image that arrives later, but the batch grows from 3 to 4 steps
    // only with the next press.
    EXPECT_EQ(popover.items().size(), 4u);
    popover.downloadAll();
    EXPECT_EQ(batch->numberOfSteps(), 4u);
    ASSERT_TRUE(testkit::runMainLoopUntil([] { return !Batch::shared(); }, std::chrono::seconds(60)));

    // A second save of the same image would get a numbered name such as "a 2.png", so the exact
    // list rules out duplicates.
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png"}))
        << "each saved once";
    EXPECT_EQ(lastBanner(), "Downloaded");
}

// The good image sits between two failing ones, so its file shows that a failure does not stop the
// batch. Both errors, 404 and 500, must appear in the single alert at the end.
TEST_F(ImagesPopoverUI, FailedImagesOfABatchEndInOneAlert) {
    testkit::TestServer::Response missing;
    missing.status = 404;
    testkit::TestServer::Response broken;
    broken.status = 500;
    auto& popover = openPopover(
        {served("/missing.png", missing), served("/ok.png", picture(3, 3)), served("/broken.png", broken)});
    apptest::AlertAnswerer answerer({{"OK", std::nullopt}});
    popover.downloadAll();
    // Waits for the answer to the alert, since the failures are reported there and not by the
    // "Downloaded" banner.
    ASSERT_TRUE(
        testkit::runMainLoopUntil([&] { return answerer.answered() == 1; }, std::chrono::seconds(60)));
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].message, "Some images failed to download.");
    EXPECT_NE(answerer.seen()[0].informative.find("404"), std::string::npos)
        << answerer.seen()[0].informative;
    EXPECT_NE(answerer.seen()[0].informative.find("500"), std::string::npos)
        << answerer.seen()[0].informative;
    EXPECT_NE(lastBanner(), "Downloaded");
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"ok.png"});
}

// With an empty list no batch may start, and SetUp cleared the history, so even one banner would
// be noticed.
TEST_F(ImagesPopoverUI, DownloadAllWithNoImagesDoesNothing) {
    auto& popover = openPopover({});
    popover.downloadAll();
    EXPECT_FALSE(Batch::shared());
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(ZRSystemNotificationCenter::shared().history().empty());
}

TEST_F(ImagesPopoverUI, AFoundPageListsItsImagesWithTheirSizes) {
    // This test needs WebKit itself to report the images a page loads, so it is skipped where the
    // library is not available.
    if (!WKWebView::isResourceLoadDelegateAvailable()) {
        GTEST_SKIP() << "WebKitGTK cannot be loaded here";
    }
    server.serve("/page",
                 "<!DOCTYPE html><html><head><title>Pictures</title></head><body>"
                 "<img src=\"/img/wide.png\"><img src=\"/img/small.png\"><img src=\"/img/broken.png\">"
                 "</body></html>",
                 "text/html");
    server.route("/img/wide.png", picture(64, 48));
    server.route("/img/small.png", picture(3, 2));
    // Served as a PNG but not decodable: it still counts as a found image and gets a cell, which
    // must read "Invalid image".
    server.serve("/img/broken.png", "no picture here", "image/png");

    Window::openURLInUserGuidedExtraction(url(server.url("/page")));
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [] { return window().extractedImageItemsToolbarButton().badge() >= 3; }, std::chrono::seconds(30)));
    g_signal_emit_by_name(window().extractedImageItemsToolbarButton().gobj(), "clicked");
    testkit::runMainLoopUntilIdle();
    auto* popover = window().imagesPopover().viewController();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(window().imagesPopover().popover().get_visible());
    std::vector<Cell*> cells;
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] {
            // Collected afresh on each round, because the list may create or rebind cells while
            // the images load. Ready means three filled cells with no spinner left.
            cells = cellsOf(*popover);
            return cells.size() == 3 && std::none_of(cells.begin(), cells.end(), [](Cell* cell) {
                       return cell->progressIndicator().get_visible();
                   });
        },
        std::chrono::seconds(30)));
    // A multiset, because the images may be reported in any order and only the set of labels
    // matters.
    std::multiset<std::string> sizes;
    for (Cell* cell : cells) {
        // The label is read while the cell counts as hovered, which is when it shows the size.
        cell->mouseEntered();
        sizes.insert(std::string(cell->sizeInformationLabel().get_text()));
        cell->mouseExited();
    }
    EXPECT_EQ(sizes, (std::multiset<std::string>{"64 x 48", "3 x 2", "Invalid image"}));

    // Closing the popover drops its content; opening it again lists the window's images.
    window().imagesPopover().popover().popdown();
    ASSERT_TRUE(testkit::runMainLoopUntil([] { return window().imagesPopover().viewController() == nullptr; },
                                          std::chrono::seconds(10)));
}

// Needs no server: all the images come from data URLs, and the controller is placed in a plain
// window, so the picture shows only the popover's content.
TEST_F(ImagesPopoverUI, TheImagesPopoverReadsInLightAndDark) {
    const unsigned colours[] = {0x2a7ab0, 0xe0a030, 0x40a060, 0xc04050, 0xf0f0f0, 0x202020};
    std::vector<std::shared_ptr<ImageItem>> items;
    int index = 0;
    for (unsigned colour : colours) {
        // The widths run through 160, 200 and 240 and the heights alternate between 120 and 140,
        // so the grid shows several shapes. The first image is 160 x 120, the size checked at the
        // end.
        auto item = imageItem(pngDataURL(pngImage(160 + 40 * (index % 3), 120 + 20 * (index % 2), colour)));
        ++index;
        // Decoded in advance, so these six are ready before the window opens.
        ASSERT_TRUE(runOffMainThread([item] { item->cacheImage(); }));
        items.push_back(item);
    }
    // The only item not loaded beforehand, and the last in the list, so the picture also includes
    // a cell that has to load its own content.
    items.push_back(imageItem("data:image/png;base64,AAAA"));
    ZRUGEImagesViewController controller(items);
    Gtk::Window holder;
    holder.set_title("Images");
    holder.set_default_size(620, 560);
    holder.set_child(controller.view());
    holder.present();
    std::vector<Cell*> cells;
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] {
            cells = cellsOf(controller);
            // All seven cells must exist. The last one is the one to wait for, since the others
            // were decoded before.
            return cells.size() == items.size() && cells.back()->imageView().get_paintable();
        },
        std::chrono::seconds(30)));
    // The first cell stays hovered in both pictures, so its size label is part of what they show.
    cells.front()->mouseEntered();
    std::optional<apptest::WidgetPicture> light, dark;
    {
        // Each theme lives in its own block, so the light one has ended before the dark one
        // starts. The short run of the main loop lets the window redraw before the picture is
        // taken.
        apptest::ThemeVariant theme(false);
        testkit::runMainLoopFor(std::chrono::milliseconds(300));
        light = apptest::savePicture(holder, "uge-images-popover-light");
    }
    {
        apptest::ThemeVariant theme(true);
        testkit::runMainLoopFor(std::chrono::milliseconds(300));
        dark = apptest::savePicture(holder, "uge-images-popover-dark");
    }
    ASSERT_TRUE(light && dark);
    // A darker average shows that the theme really reached the drawn widgets.
    EXPECT_LT(dark->meanBrightness, light->meanBrightness);
    EXPECT_EQ(cells.front()->sizeInformationLabel().get_text(), "160 x 120");
    // The view comes from the controller, so it is taken out of the window before either of them
    // is destroyed.
    holder.unset_child();
    holder.set_visible(false);
}
