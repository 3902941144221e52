// What the queue's rows cost the processor while their links are being
// prepared: a window with a grid of ten rows in the "Preparing..." state,
// drawn by GTK as the application draws it, against the same window with ten
// rows that wait to start (nothing moves). Prints the process's CPU time per
// second of wall time, as a share of one core:
//     spinner_cpu: 1.2 % of a core (goal: < 3)
// Run it through bench/spinner_cpu, which gives it a display and a profile.

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRPreferences.h"
#include "ui/main_window/ZRCollectionView.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/main_window/ZRQueueManagerBase.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"

namespace {

constexpr int kRows = 10;

// A download whose link is prepared for as long as the benchmark runs.
class PreparingDownloader : public ZRDownloader {
public:
    static const ZRDownloaderClass& classDescriptor() {
        static const ZRDownloaderClass descriptor{
            "PreparingDownloader", "Bench", false, nullptr,
            [](const URL& url, const ZRDownloadQualities& qualities) -> std::shared_ptr<ZRDownloader> {
                return std::shared_ptr<PreparingDownloader>(new PreparingDownloader(url, qualities));
            }};
        return descriptor;
    }
    static std::shared_ptr<PreparingDownloader> make(int index, bool preparing) {
        const auto url = URL::fromString("http://127.0.0.1:9/video-" + std::to_string(index) + ".mp4");
        auto downloader = std::static_pointer_cast<PreparingDownloader>(classDescriptor().make(*url));
        auto metadata = downloader->metadata();
        metadata.title = "A download of the benchmark, number " + std::to_string(index);
        downloader->setMetadata(metadata);
        if (preparing) {
            downloader->beginPreparation();
        }
        return downloader;
    }
    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }

protected:
    using ZRDownloader::ZRDownloader;
    void startTransfer() override {}
    void stopTransfer() override {}
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runFor(std::chrono::duration<double> duration) {
    bool done = false;
    // Wakes the loop at the end; until then an idle process sleeps in it.
    g_timeout_add(
        static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &done);
    auto* context = g_main_context_default();
    while (!done) {
        g_main_context_iteration(context, TRUE);
    }
}

struct Figure {
    double share = 0;  // CPU seconds per wall second
    int spinning = 0;  // rows whose indicator runs
    int shown = 0;     // rows on screen
};

void collectRows(GtkWidget* widget, std::vector<ZRDownloadCollectionViewItem*>& rows) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (auto* cell = dynamic_cast<ZRQueueCell*>(Glib::wrap(child, false))) {
            if (cell->get_mapped()) {
                rows.push_back(&cell->item());
            }
            continue;
        }
        collectRows(child, rows);
    }
}

// The window of the application's queue: a grid of rows under a queue manager.
Figure measure(bool preparing, std::chrono::duration<double> duration) {
    auto& queue = ZRDownloadsController::shared();
    std::vector<ZRDownloaderPointer> downloaders;
    for (int index = 0; index < kRows; ++index) {
        downloaders.push_back(PreparingDownloader::make(index, preparing));
    }
    Figure figure;
    {
        Gtk::Window window;
        Gtk::ScrolledWindow scroll;
        auto* view = Gtk::make_managed<ZRCollectionView>();
        scroll.set_child(*view);
        window.set_child(scroll);
        window.set_default_size(900, 1200);
        ZRQueueManagerBase manager;
        manager.setOutlets({view, nullptr, nullptr, nullptr, nullptr});
        manager.awakeFromNib();
        queue.addDownloaders(downloaders);
        window.present();
        runFor(std::chrono::seconds(2));  // laid out, the fades over

        std::vector<ZRDownloadCollectionViewItem*> rows;
        collectRows(GTK_WIDGET(view->gobj()), rows);
        figure.shown = static_cast<int>(rows.size());
        for (auto* row : rows) {
            figure.spinning += row->isActivityIndicatorAnimating() ? 1 : 0;
        }

        const double cpuBefore = cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        runFor(duration);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        figure.share = (cpuSeconds() - cpuBefore) / wall;

        queue.removeDownloaders(queue.downloaders());
        runFor(std::chrono::milliseconds(300));
        window.destroy();
    }
    runFor(std::chrono::milliseconds(300));
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "spinner_cpu: no display (run bench/spinner_cpu)\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    ZRProgressManager::shared();  // the engine's delegate, as in the application

    const auto still = measure(false, std::chrono::duration<double>(seconds));
    const auto spinning = measure(true, std::chrono::duration<double>(seconds));
    if (still.shown != kRows || spinning.shown != kRows || spinning.spinning != kRows ||
        still.spinning != 0) {
        std::fprintf(stderr,
                     "spinner_cpu: expected %d rows, %d of them preparing; saw %d and %d (%d spinning)\n",
                     kRows, kRows, still.shown, spinning.shown, spinning.spinning);
        return 1;
    }
    std::printf("spinner_cpu_baseline: %.2f %% of a core (goal: none, the same window with rows waiting)\n",
                still.share * 100);
    std::printf("spinner_cpu: %.2f %% of a core (goal: < 3)\n", spinning.share * 100);
    return spinning.share * 100 < 3 ? 0 : 2;
}
