// The History window over a store of 100,000 completed downloads: the time
// it takes to open, to filter per keystroke (through the window's own
// filter, from the search field to the grid's list), and to export and
// import every entry. Prints one line per figure:
//     open: 850 ms
//     filter: 12 ms (goal: under 50 ms)
//     export: 1.2 s (goal: under 3 s)
//     import: 2.1 s (goal: under 3 s)
// The filter figure is the slowest keystroke of a typed sequence, from the
// field's text to an idle main loop (the grid laid out again); each result
// is checked against the store's own search. LUMORA_BENCH_VERBOSE=1 prints
// every keystroke, LUMORA_BENCH_FILTER_ONLY=1 stops after the filter.
// Run it through bench/history, which gives it a display and a profile
// (LUMORA_BENCH_WRAPPER="perf record -g" runs it under a profiler).

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCoreUI/ZRProgressableOperation.h"
#include "testkit/TestEnvironment.h"
#include "ui/history/ZRHistoryWindowController.h"

namespace {

constexpr std::size_t kEntries = 100000;
using Clock = std::chrono::steady_clock;
using Controller = ZRHistoryWindowController;

void iterateUntilIdle() {
    auto* context = g_main_context_default();
    while (g_main_context_pending(context)) {
        g_main_context_iteration(context, FALSE);
    }
}

double milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void fail(const std::string& what) {
    std::fprintf(stderr, "history: %s\n", what.c_str());
    std::exit(1);
}

const char* const kWords[] = {"Concert",   "Lecture", "Trailer",  "Café",
                              "Interview", "Episode", "Tutorial", "Naïve"};

void fillStore() {
    auto& store = ZRCompletedDownloadsController::shared();
    const auto image = testkit::onePixelPNG();
    const auto now = std::chrono::system_clock::now();
    std::vector<ZRCompletedDownload::Values> batch;
    for (std::size_t index = 0; index < kEntries; ++index) {
        ZRCompletedDownload::Values values;
        values.title =
            std::string(kWords[index % 8]) + " number " + std::to_string(index) + " of the benchmark";
        values.url = URL::fromString("https://media.example.com/v/" + std::to_string(index) + ".mp4");
        values.originalWebSiteURLString = "https://www.example.com/watch?v=" + std::to_string(index);
        values.width = 1280;
        values.height = 720;
        values.previewImage = image;
        values.date = now - std::chrono::seconds(index);
        batch.push_back(std::move(values));
        if (batch.size() == 5000) {
            store.importCompletedDownloads(batch);
            batch.clear();
        }
    }
    if (store.numberOfCompletedDownloads() != kEntries) {
        fail("the store was not filled");
    }
}

class WaitingDelegate : public ZRProgressableOperationDelegate {
public:
    void progressableOperationDidFinish(ZRProgressableOperation&) override { finished = true; }
    void progressableOperationDidUpdate(ZRProgressableOperation&) override {}
    bool finished = false;
};

void runUntilFinished(ZRProgressableOperation& operation) {
    WaitingDelegate delegate;
    operation.setDelegate(&delegate);
    while (!delegate.finished) {
        g_main_context_iteration(g_main_context_default(), TRUE);
    }
    operation.setDelegate(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    if (!gtk_init_check()) {
        fail("no display");
    }
    Gtk::init_gtkmm_internals();
    fillStore();
    auto& store = ZRCompletedDownloadsController::shared();

    // Open: from the first use of the window to its first idle moment.
    auto start = Clock::now();
    auto& controller = Controller::shared();
    controller.showWindow();
    iterateUntilIdle();
    const double open = milliseconds(start);
    if (controller.collectionView().numberOfItems() != kEntries) {
        fail("the window does not list every entry");
    }

    // Filter: each keystroke typed, then the window runs until idle.
    const std::vector<std::string> typed = {
        "c",       "ca",       "caf",       "cafe",           "cafe ",          "cafe n",
        "cafe nu", "cafe num", "cafe numb", "cafe number 1",  "cafe number 12", "cafe number 1",
        "cafe",    "",         "naive",     "NAÏVE NUMBER 9", "watch?v=99",     ""};
    double worst = 0;
    for (const auto& text : typed) {
        start = Clock::now();
        // Typed on at the end, as a keystroke does; anything else replaces the text.
        auto& field = controller.searchField();
        const std::string current = field.get_text();
        if (text.size() > current.size() && text.compare(0, current.size(), current) == 0) {
            int position = static_cast<int>(Glib::ustring(current).size());
            field.insert_text(text.substr(current.size()), -1, position);
        } else {
            field.set_text(text);
        }
        controller.search();
        const double searched = milliseconds(start);
        iterateUntilIdle();
        const double took = milliseconds(start);
        worst = std::max(worst, took);
        if (std::getenv("LUMORA_BENCH_VERBOSE")) {
            std::fprintf(stderr, "  \"%s\": %.1f ms (%.1f in the filter), %u shown\n", text.c_str(), took,
                         searched, controller.collectionView().numberOfItems());
        }
        if (controller.collectionView().numberOfItems() != store.fetchCompletedDownloads(text).size()) {
            fail("the filter disagrees with the store's search for \"" + text + "\"");
        }
    }

    if (std::getenv("LUMORA_BENCH_FILTER_ONLY")) {
        std::printf("open: %.0f ms\nfilter: %.1f ms (goal: under 50 ms)\n", open, worst);
        return 0;
    }

    // Export of every entry with its picture, from the snapshot to the file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("lumora-history-bench-" + std::to_string(getpid()) + ".xml");
    start = Clock::now();
    auto exporting = Controller::ExportOperation::make(file, true, store.fetchAllCompletedDownloads());
    exporting->exportHistory();
    runUntilFinished(*exporting);
    const double exportTime = milliseconds(start) / 1000;
    if (exporting->error() || !std::filesystem::exists(file)) {
        fail("the export failed");
    }

    // Import of the whole file into an empty store.
    Controller::resetSharedForTesting();
    store.clearAndSave();
    iterateUntilIdle();
    start = Clock::now();
    auto importing = Controller::ImportOperation::make(file);
    importing->startImport();
    runUntilFinished(*importing);
    const double importTime = milliseconds(start) / 1000;
    std::filesystem::remove(file);
    if (importing->error() || store.numberOfCompletedDownloads() != kEntries) {
        fail("the import did not bring every entry back");
    }

    std::printf("open: %.0f ms\n", open);
    std::printf("filter: %.1f ms (goal: under 50 ms)\n", worst);
    std::printf("export: %.2f s (goal: under 3 s)\n", exportTime);
    std::printf("import: %.2f s (goal: under 3 s)\n", importTime);
    return 0;
}
