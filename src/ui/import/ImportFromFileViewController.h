#pragma once

#include <gtkmm/button.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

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

    ImportFromFileViewController();
    ~ImportFromFileViewController() override;

    Gtk::Widget& view() const { return outlet<Gtk::Widget>("view"); }
    Gtk::Button& importButton() const { return outlet<Gtk::Button>("importButton"); }
    Gtk::Button& cancelButton() const { return outlet<Gtk::Button>("cancelButton"); }
    Gtk::Label& pathLabel() const { return outlet<Gtk::Label>("pathLabel"); }

    const std::optional<URL>& chosenFile() const { return chosenFile_; }
    void setChosenFile(std::optional<URL> file);

    // The file panel, limited to CSV and XML files.
    void open();
    // Reads the chosen file and queues its entries; a file that cannot be
    // read, or holds nothing, is told in an alert and the window stays.
    void importFile();
    void cancel();
    void showHelp();

private:
    void import(const std::vector<URLToImport>& entries);
    void closeWindow();

    std::optional<URL> chosenFile_;
    Glib::RefPtr<Gtk::FileChooserNative> panel_;
};
