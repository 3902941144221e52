#pragma once

#include <giomm/liststore.h>
#include <gtkmm/button.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "ZRCore/URL.h"
#include "ZRCoreUI/ZRNib.h"

// The import of link lists: a CSV table or an XML document naming a link, a
// title and optionally a destination folder per entry. The view runs in a
// modal window of its own; Import and Cancel end that run and close it.
// Main thread only.
class ImportFromFileViewController : public ZRNibController {
public:
    static constexpr const char* kNibName = "ImportFromFileViewController";

    // A file that cannot be read as a link list.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // One entry of a list.
    struct URLToImport {
        URL url;
        std::string title;  // never empty
        std::optional<std::string> customPath;

        // The download for the entry: the engine's class for the link, else
        // the direct-file class for direct files and pictures; nothing for any
        // other link. The title is the download's and stays. A custom path is
        // the destination only when it is an existing folder inside the home
        // folder with no hidden component; otherwise the download goes to the
        // download folder and the log says why.
        std::shared_ptr<ZRDownloader> createDownloader() const;
        // The same with the class already chosen (none: no download). Main thread.
        std::shared_ptr<ZRDownloader> createDownloader(const ZRDownloaderClass* type) const;
        // The class for the entry's link, or none; any thread.
        const ZRDownloaderClass* _downloaderClass() const;

        // The folder a custom path stands for, resolved, when it may be used;
        // else nothing, with the reason.
        static std::optional<std::filesystem::path> acceptableDestinationFolder(
            std::string_view path, std::string* reason = nullptr);

        friend bool operator==(const URLToImport&, const URLToImport&) = default;
    };

    // Reads a list file: a "csv" extension (any case) as CSV with a header
    // row whose columns "url", "title" and optionally "path" are found by
    // name; anything else as XML, "download" elements under a root
    // "downloads" with "url", "title" and "path" children. Entries without a
    // URL or a title are left out; the rest keep the file's order.
    struct Parser {
        URL url;

        // Throws Error for a file that cannot be read or is malformed.
        std::vector<URLToImport> imports() const;

        static std::vector<URLToImport> importsInCSV(std::string_view text);
        static std::vector<URLToImport> importsInXML(std::string_view text);
    };

    // Lists are small; a larger file is refused.
    static constexpr std::uintmax_t kMaximumFileSize = 64 * 1024 * 1024;

    // What a worker made of a file: its entries and the class of each, or
    // the reason it could not be read.
    struct Contents {
        std::vector<URLToImport> entries;
        std::vector<const ZRDownloaderClass*> classes;  // one per entry
        std::optional<std::string> error;
        std::size_t unsupportedCount() const;
    };
    // Reads and sorts out a file; on a worker, never the main thread's work.
    static Contents read(const URL& file);

    // Downloads made per main-loop turn when the list is queued.
    static constexpr std::size_t kDownloadersPerTurn = 500;

    ImportFromFileViewController();
    ~ImportFromFileViewController() override;

    Gtk::Widget& view() const { return outlet<Gtk::Widget>("view"); }
    Gtk::Button& importButton() const { return outlet<Gtk::Button>("importButton"); }
    Gtk::Button& cancelButton() const { return outlet<Gtk::Button>("cancelButton"); }
    Gtk::Label& pathLabel() const { return outlet<Gtk::Label>("pathLabel"); }
    Gtk::ProgressBar& progressBar() const { return outlet<Gtk::ProgressBar>("progressBar"); }
    Gtk::Label& summaryLabel() const { return outlet<Gtk::Label>("summaryLabel"); }
    Gtk::ListView& entriesView() const { return outlet<Gtk::ListView>("entriesView"); }

    const std::optional<URL>& chosenFile() const { return chosenFile_; }
    // Reads the file on a worker and lists its entries; Import waits for it.
    void setChosenFile(std::optional<URL> file);
    // Whether a file is being read or queued.
    bool isBusy() const { return busy_; }
    // What the list shows, once read.
    const std::optional<Contents>& contents() const { return contents_; }

    // The file panel, limited to CSV and XML files; it opens by itself
    // when the view first shows, unless told otherwise.
    void open();
    void setOpensPanelOnAppear(bool opens) { opensPanelOnAppear_ = opens; }
    // Queues the entries of the file read; a file that cannot be read, or
    // holds nothing, is told in an alert and the window stays.
    void importFile();
    void cancel();
    void showHelp();

private:
    struct ImportWork {
        std::size_t next = 0;
        std::vector<std::shared_ptr<ZRDownloader>> downloaders;
        std::vector<std::string> skipped;
    };
    void import(const Contents& contents);
    void importSlice(std::shared_ptr<ImportWork> work);
    void finishImport(std::vector<std::shared_ptr<ZRDownloader>> downloaders,
                      std::vector<std::string> skipped);
    void didRead(Contents contents);
    void setBusy(bool busy, const std::string& what = {});
    void closeWindow();

    std::optional<URL> chosenFile_;
    std::optional<Contents> contents_;
    // Tells a late worker's answer from the one for the file shown.
    std::uint64_t generation_ = 0;
    bool busy_ = false;
    bool opensPanelOnAppear_ = true;
    sigc::connection pulse_;
    Glib::RefPtr<Gio::ListStore<Glib::Object>> model_;
    Glib::RefPtr<Gtk::SignalListItemFactory> factory_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Glib::RefPtr<Gtk::FileChooserNative> panel_;
};
