/*
 * Reads links from a CSV or XML file, previews them and turns them into downloads for the shared
 * downloads controller. setChosenFile() has a worker parse the file and look up a downloader class
 * per entry; didRead() then fills the list on the main thread and keeps the result in contents_.
 * Importing works from that stored result, not from the file, and makes the downloaders in slices
 * on the main loop before handing them over in one call. Deferred blocks compare generation_ and
 * alive_ first, so one that arrives after a new choice, a cancel or the view's destruction does
 * nothing.
 */
#include "ui/import/ImportFromFileViewController.h"

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/listitem.h>
#include <gtkmm/noselection.h>
#include <gtkmm/window.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <system_error>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRURLHandler.h"

namespace fs = std::filesystem;

namespace {

// Lowercase, because _downloaderClass() lowercases a link's extension before it searches here; an
// uppercase entry would never match.
constexpr std::array<std::string_view, 7> kPictureExtensions = {"jpeg", "jpg", "png", "gif",
                                                                "svg",  "tif", "tiff"};

// Titles are shown in the interface, which needs UTF-8.
std::string validUTF8(std::string_view text) {
    // The length is passed because a string_view need not end in a NUL. GLib returns a new buffer
    // with invalid bytes replaced by U+FFFD, and the caller has to release it with g_free().
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// One entry from the cells of a row or the children of an element.
std::optional<ImportFromFileViewController::URLToImport> makeEntry(std::string_view urlText,
                                                                   std::string_view titleText,
                                                                   std::optional<std::string_view> pathText) {
    // Both formats pass through here, so they share one rule: an entry needs a URL that parses and
    // a title that is not blank after trimming. Anything else gives nullopt, and the callers leave
    // that entry out without failing the whole import.
    auto url = URL::fromString(ZRString::trimmingWhitespaceAndNewlines(urlText));
    std::string title = validUTF8(ZRString::trimmingWhitespaceAndNewlines(titleText));
    if (!url || title.empty()) {
        return std::nullopt;
    }
    ImportFromFileViewController::URLToImport entry{*url, std::move(title), std::nullopt};
    if (pathText) {
        // The folder is kept as text and not checked yet; createDownloader() does that. A blank
        // cell or element becomes an empty string rather than nullopt, and createDownloader()
        // treats both as no folder.
        entry.customPath = ZRString::trimmingWhitespaceAndNewlines(*pathText);
    }
    return entry;
}

// RFC 4180 records: "," between fields, CRLF or LF between records, double
// quotes around fields that hold either or a quote (doubled inside).
std::vector<std::vector<std::string>> csvRecords(std::string_view text) {
    // A UTF-8 byte order mark would otherwise stick to the first header cell, and a first column
    // named "url" would not be found.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool fieldWasQuoted = false;
    auto endField = [&] {
        // A moved-from string has an unspecified value, so the clear() that follows is what
        // guarantees an empty start for the next field.
        record.push_back(std::move(field));
        field.clear();
        fieldWasQuoted = false;
    };
    // A record's last field has no comma after it, so it is closed here. For "a,b" and a line
    // break, the comma stores "a" and the line break stores "b" and then the record.
    auto endRecord = [&] {
        endField();
        // Blank lines are no records.
        if (!(record.size() == 1 && record.front().empty())) {
            records.push_back(std::move(record));
        }
        record.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes, two quotes stand for one and the second is skipped: "a""b" gives
                // a"b. A single quote ends the quoted part.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Commas and line breaks are ordinary text inside quotes, so one field can span
                // several lines.
                field += c;
            }
        } else if (c == '"' && field.empty() && !fieldWasQuoted) {
            // A quote opens a quoted field only at the field's start. In 5" disk the quote comes
            // after a character and is kept as text.
            quoted = true;
            fieldWasQuoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n' || c == '\r') {
            // CRLF is consumed as one line break. A lone CR also ends a record.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            endRecord();
        } else {
            field += c;
        }
    }
    if (quoted) {
        // Without this, a missing closing quote would quietly swallow the rest of the file into
        // one field.
        throw ImportFromFileViewController::Error(Localized("The CSV file ends inside a quoted field."));
    }
    // Stores a last record that has no line break after it. The record is tested as well as the
    // field, because text ending in "a," has an empty current field but still owes the record
    // ["a", ""].
    if (!field.empty() || !record.empty()) {
        endRecord();
    }
    return records;
}

}  // namespace

// ---- Parser ----

std::vector<ImportFromFileViewController::URLToImport> ImportFromFileViewController::Parser::imports() const {
    const fs::path path = url.fileSystemPath();
    std::error_code error;
    if (path.empty()) {
        throw Error(Localized("Only local files can be imported."));
    }
    // The size is taken before reading, so a file over the limit is refused without being loaded
    // into memory. This overload reports failure through the error code instead of throwing.
    const auto size = fs::file_size(path, error);
    if (error) {
        throw Error(Localized("The file cannot be read: ") + error.message());
    }
    if (size > kMaximumFileSize) {
        throw Error(Localized("The file is too large for a list of links."));
    }
    std::string text;
    try {
        // Read failures are rethrown as this class's Error, the type that read() catches and turns
        // into a message for the view.
        text = ZRFileUtilities::readFile(path);
    } catch (const ZRFileUtilities::Error& failure) {
        throw Error(Localized("The file cannot be read: ") + failure.code().message());
    }
    // The extension alone picks the format, in any letter case; whatever is not "csv" is parsed as
    // XML.
    if (ZRString::lowercasedASCII(url.pathExtension()) == "csv") {
        return importsInCSV(text);
    }
    return importsInXML(text);
}

std::vector<ImportFromFileViewController::URLToImport> ImportFromFileViewController::Parser::importsInCSV(
    std::string_view text) {
    const auto records = csvRecords(text);
    if (records.empty()) {
        throw Error(Localized("The CSV file has no header row."));
    }
    const auto& header = records.front();
    // Names are compared case-sensitively after trimming, so " url" matches and "URL" does not. If
    // a name occurs twice, the leftmost column wins.
    auto column = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (ZRString::trimmingWhitespaceAndNewlines(header[i]) == name) {
                return i;
            }
        }
        return std::nullopt;
    };
    const auto urlColumn = column("url");
    const auto titleColumn = column("title");
    const auto pathColumn = column("path");
    if (!urlColumn || !titleColumn) {
        throw Error(Localized("The CSV file has no \"url\" and \"title\" columns."));
    }
    std::vector<URLToImport> entries;
    for (std::size_t row = 1; row < records.size(); ++row) {
        const auto& cells = records[row];
        // Rows may be shorter than the header. A row too short for its link or title is skipped,
        // while one that lacks just the path is imported without a folder. The returned view
        // points into records, and makeEntry() copies what it keeps.
        auto cell = [&](std::size_t index) -> std::optional<std::string_view> {
            if (index < cells.size()) {
                return cells[index];
            }
            return std::nullopt;
        };
        auto urlCell = cell(*urlColumn);
        auto titleCell = cell(*titleColumn);
        if (!urlCell || !titleCell) {
            continue;
        }
        if (auto entry = makeEntry(*urlCell, *titleCell, pathColumn ? cell(*pathColumn) : std::nullopt)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::vector<ImportFromFileViewController::URLToImport> ImportFromFileViewController::Parser::importsInXML(
    std::string_view text) {
    // pugixml expands no external entities and reads no DTD: a list cannot reach other files.
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size());
    if (!result) {
        throw Error(Localized("The XML document is malformed: ") + result.description() + " (offset " +
                    std::to_string(result.offset) + ")");
    }
    std::vector<URLToImport> entries;
    const pugi::xml_node root = document.document_element();
    // Another root element counts as a list without links, not as an error, so the view reports
    // that no links were found. Malformed XML throws above instead.
    if (std::string_view(root.name()) != "downloads") {
        return entries;
    }
    // Only direct children of the root are visited; a "download" element nested deeper is not
    // found.
    for (const pugi::xml_node download : root.children("download")) {
        const pugi::xml_node urlNode = download.child("url");
        const pugi::xml_node titleNode = download.child("title");
        if (!urlNode || !titleNode) {
            continue;
        }
        const pugi::xml_node pathNode = download.child("path");
        std::optional<std::string_view> path;
        if (pathNode) {
            // The view points into the document's own memory, which outlives the makeEntry() call
            // that copies it. An element without text yields an empty string here, and for the
            // link or title that makes makeEntry() drop the entry.
            path = pathNode.text().as_string();
        }
        if (auto entry = makeEntry(urlNode.text().as_string(), titleNode.text().as_string(), path)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// ---- URLToImport ----

std::optional<fs::path> ImportFromFileViewController::URLToImport::acceptableDestinationFolder(
    std::string_view text, std::string* reason) {
    // The reason is written on refusal alone, and the caller may pass null if it does not need
    // one.
    auto refuse = [&](const std::string& why) -> std::optional<fs::path> {
        if (reason) {
            *reason = why;
        }
        return std::nullopt;
    };
    const fs::path home = ZRFileUtilities::homeDirectory();
    fs::path given;
    if (text == "~") {
        given = home;
    } else if (text.starts_with("~/")) {
        // "~/Music" becomes the home folder plus "Music". Forms such as "~name/Music" are not
        // expanded, so they stay relative and are refused below.
        given = home / fs::path(text.substr(2));
    } else {
        given = fs::path(text);
    }
    if (!given.is_absolute()) {
        return refuse("it is not an absolute path");
    }
    std::error_code error;
    // canonical() resolves symbolic links and ".." and fails if the path does not exist. The home
    // check therefore judges the real location: a link inside the home folder that points to /etc
    // is seen as /etc and refused.
    const fs::path folder = fs::canonical(given, error);
    if (error) {
        return refuse("it does not exist");
    }
    if (!fs::is_directory(folder, error)) {
        return refuse("it is not a folder");
    }
    // The home folder may itself be reached through a link, so it is resolved too; otherwise the
    // two paths could differ in spelling and a folder inside it would look outside.
    const fs::path canonicalHome = fs::canonical(home, error);
    if (error) {
        return refuse("the home folder cannot be resolved");
    }
    // The comparison goes by whole components. With the home /home/ann, /home/ann/Music gives
    // "Music", the home itself gives "." and passes, and /home/anna gives "../anna" and is
    // refused, which a plain prefix test would let through.
    const fs::path inside = folder.lexically_relative(canonicalHome);
    if (inside.empty() || *inside.begin() == "..") {
        return refuse("it is outside the home folder");
    }
    // Both as written and as resolved: a link must not lead into a hidden folder either.
    auto hidden = [](const fs::path& path) {
        // A component is hidden if it starts with a dot, except "." and "..", which are navigation
        // and not names.
        return std::any_of(path.begin(), path.end(), [](const fs::path& component) {
            const std::string name = component.string();
            return name.size() > 1 && name.front() == '.' && name != "..";
        });
    };
    if (hidden(inside) || hidden(given.lexically_normal())) {
        return refuse("it is a hidden folder or inside one");
    }
    return folder;
}

// The order matters: the scheme is checked first, then a registered downloader class gets its
// chance, and plain HTTP downloading is the fallback for links to files or pictures. Null means
// that the link is not supported, which the list shows and the import skips.
const ZRDownloaderClass* ImportFromFileViewController::URLToImport::_downloaderClass() const {
    if (!ZRPathUtilities::isDownloadableScheme(url)) {
        return nullptr;
    }
    if (const ZRDownloaderClass* type = ZRDownloader::downloaderClass(url)) {
        return type;
    }
    const std::string extension = ZRString::lowercasedASCII(url.pathExtension());
    const bool isPicture = std::find(kPictureExtensions.begin(), kPictureExtensions.end(), extension) !=
                           kPictureExtensions.end();
    if (ZRPathUtilities::isDirectFile(url) || isPicture) {
        return &HTTPDirectDownloader::classDescriptor();
    }
    return nullptr;
}

std::shared_ptr<ZRDownloader> ImportFromFileViewController::URLToImport::createDownloader() const {
    // This form looks the class up itself; importSlice() uses the other one with the class the
    // worker already found.
    return createDownloader(_downloaderClass());
}

std::shared_ptr<ZRDownloader> ImportFromFileViewController::URLToImport::createDownloader(
    const ZRDownloaderClass* type) const {
    if (!type) {
        return nullptr;
    }
    auto downloader = type->make(url, ZRDownloadQualities::empty());
    auto metadata = downloader->metadata();
    metadata.title = title;
    downloader->setMetadata(metadata);
    // The metadata is read back before the flag is added, so the second call builds on what the
    // downloader holds after the title was set rather than on the earlier copy.
    metadata = downloader->metadata();
    metadata.hasCustomTitle = true;
    downloader->setMetadata(metadata);
    if (customPath && !customPath->empty()) {
        std::string reason;
        // A refused folder does not lose the download: the downloader keeps its default
        // destination and the reason goes to the log, with the link redacted.
        if (auto folder = acceptableDestinationFolder(*customPath, &reason)) {
            downloader->setCustomDestinationFolderURL(URL::fileURL(*folder, true));
        } else {
            ZRLog("Not using the folder \"" + *customPath + "\" for " +
                  ZRRedactedURLForLog(url.absoluteString()) + " because " + reason +
                  "; it goes to the download folder");
        }
    }
    return downloader;
}

// ---- Reading on a worker ----

std::size_t ImportFromFileViewController::Contents::unsupportedCount() const {
    return static_cast<std::size_t>(std::count(classes.begin(), classes.end(), nullptr));
}

// Runs on a worker, so it must not touch widgets. An Error becomes text in the result instead of
// leaving the worker's block. On success, classes runs parallel to entries: classes[i] belongs to
// entries[i], and null marks an unsupported link.
ImportFromFileViewController::Contents ImportFromFileViewController::read(const URL& file) {
    Contents contents;
    try {
        contents.entries = Parser{file}.imports();
    } catch (const Error& error) {
        contents.error = error.what();
        return contents;
    }
    contents.classes.reserve(contents.entries.size());
    for (const auto& entry : contents.entries) {
        contents.classes.push_back(entry._downloaderClass());
    }
    return contents;
}

// ---- The view ----

namespace {

// One row of the list: an entry's texts.
class ImportEntryObject : public Glib::Object {
public:
    static Glib::RefPtr<ImportEntryObject> create(const ImportFromFileViewController::URLToImport& entry,
                                                  bool supported) {
        return Glib::make_refptr_for_instance(new ImportEntryObject(entry, supported));
    }
    std::string title;
    std::string link;
    std::string folder;
    bool supported;

private:
    // The link is stored in its redacted form, since it is shown on screen. The folder is the text
    // from the file; it has not passed the destination check and may still be refused at import.
    ImportEntryObject(const ImportFromFileViewController::URLToImport& entry, bool supported)
        : title(entry.title),
          link(ZRRedactedURLForLog(entry.url.absoluteString())),
          folder(entry.customPath.value_or("")),
          supported(supported) {}
};

// The list view recycles its rows, so show() sets every text and the status label's visibility
// again; anything left out would linger from the entry shown before.
class ImportEntryRow : public Gtk::Box {
public:
    ImportEntryRow() : Gtk::Box(Gtk::Orientation::VERTICAL, 2) {
        add_css_class("import-entry");
        set_margin_top(4);
        set_margin_bottom(4);
        set_margin_start(8);
        set_margin_end(8);
        auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        for (auto* label : {&title, &status, &link}) {
            label->set_xalign(0);
            label->set_ellipsize(Pango::EllipsizeMode::END);
        }
        title.set_hexpand(true);
        title.add_css_class("heading");
        status.add_css_class("error");
        status.add_css_class("caption");
        link.add_css_class("dim-label");
        link.add_css_class("caption");
        // Replaces the end ellipsis set in the loop, so that a long link keeps both its start and
        // its end visible.
        link.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        top->append(title);
        top->append(status);
        append(*top);
        append(link);
    }
    void show(const ImportEntryObject& entry) {
        title.set_text(entry.title);
        link.set_text(entry.folder.empty() ? entry.link : entry.link + "  \u2192  " + entry.folder);
        status.set_text(Localized("Not supported"));
        status.set_visible(!entry.supported);
    }
    Gtk::Label title;
    Gtk::Label status;
    Gtk::Label link;
};

}  // namespace

ImportFromFileViewController::ImportFromFileViewController() : ZRNibController(kNibName) {
    importButton().set_sensitive(false);
    outlet<Gtk::Button>("chooseButton").signal_clicked().connect([this] { open(); });
    importButton().signal_clicked().connect([this] { importFile(); });
    cancelButton().signal_clicked().connect([this] { cancel(); });
    outlet<Gtk::Button>("helpButton").signal_clicked().connect([this] { showHelp(); });

    model_ = Gio::ListStore<Glib::Object>::create();
    factory_ = Gtk::SignalListItemFactory::create();
    factory_->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_child(*Gtk::make_managed<ImportEntryRow>());
    });
    factory_->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        // The factory's two handlers capture nothing, so they work from the list item alone and do
        // not depend on the controller's lifetime.
        auto* row = dynamic_cast<ImportEntryRow*>(item->get_child());
        auto entry = std::dynamic_pointer_cast<ImportEntryObject>(item->get_item());
        if (row && entry) {
            row->show(*entry);
        }
    });
    entriesView().set_factory(factory_);
    entriesView().set_model(Gtk::NoSelection::create(model_));
    // The file panel opens by itself when the view first appears. The flag is cleared before
    // open(), so that showing the view again later does not bring the panel back.
    view().signal_map().connect([this] {
        if (opensPanelOnAppear_ && !panel_ && !chosenFile_) {
            opensPanelOnAppear_ = false;
            open();
        }
    });
    const std::string label = Localized("Links in the file");
    // The C function takes a variable list of property and value pairs, and -1 marks its end.
    gtk_accessible_update_property(GTK_ACCESSIBLE(entriesView().gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);
}

// Blocks still queued hold their own copy of the alive_ pointer, so they can read the false set
// here after the view is gone and return before touching it.
ImportFromFileViewController::~ImportFromFileViewController() {
    *alive_ = false;
    // The timer's handler holds a reference to the progress bar and must not fire once the bar may
    // be gone.
    pulse_.disconnect();
    entriesView().set_model({});
    entriesView().set_factory({});
}

void ImportFromFileViewController::setBusy(bool busy, const std::string& what) {
    busy_ = busy;
    // The previous timer is stopped whichever way the state changes, so two busy calls in a row do
    // not leave two timers pulsing the bar.
    pulse_.disconnect();
    auto& bar = progressBar();
    bar.set_visible(busy);
    bar.set_text(what);
    bar.set_show_text(!what.empty());
    bar.set_fraction(0);
    if (busy) {
        pulse_ = Glib::signal_timeout().connect(
            [&bar] {
                bar.pulse();
                // Returning true keeps the timer running, every 100 milliseconds, until pulse_ is
                // disconnected.
                return true;
            },
            100);
    }
    outlet<Gtk::Button>("chooseButton").set_sensitive(!busy);
    // A chosen file is enough to enable Import, even if reading it failed; importFile() then shows
    // the error.
    importButton().set_sensitive(!busy && chosenFile_.has_value());
}

void ImportFromFileViewController::setChosenFile(std::optional<URL> file) {
    chosenFile_ = std::move(file);
    // With the old result gone, importFile() does nothing until the new file has been read.
    contents_.reset();
    model_->remove_all();
    // Makes earlier reads and import slices stale. If file A is being read as generation 4 and B
    // is chosen as 5, A's result arrives with 4 and is dropped, even if it finishes after B's.
    ++generation_;
    pathLabel().set_text(chosenFile_ ? chosenFile_->fileSystemPath().string() : Localized("No file chosen"));
    summaryLabel().set_text("");
    if (!chosenFile_) {
        setBusy(false);
        return;
    }
    setBusy(true, Localized("Reading the file…"));
    // The file and the generation are captured by value, so the worker does not read members that
    // the main thread may change meanwhile.
    DispatchQueue::global().async([file = *chosenFile_, generation = generation_, alive = alive_, this] {
        auto contents = read(file);
        DispatchQueue::main().async([contents = std::move(contents), generation, alive, this]() mutable {
            // *alive has to be tested first, because generation_ is read through this, which is
            // not valid once the view is destroyed.
            if (*alive && generation == generation_) {
                didRead(std::move(contents));
            }
        });
    });
}

void ImportFromFileViewController::didRead(Contents contents) {
    setBusy(false);
    if (contents.error) {
        summaryLabel().set_text(*contents.error);
    } else {
        std::vector<Glib::RefPtr<Glib::Object>> rows;
        rows.reserve(contents.entries.size());
        for (std::size_t i = 0; i < contents.entries.size(); ++i) {
            rows.push_back(ImportEntryObject::create(contents.entries[i], contents.classes[i] != nullptr));
        }
        // One splice replaces the whole list, so the view gets a single change instead of one per
        // row.
        model_->splice(0, model_->get_n_items(), rows);
        const std::size_t unsupported = contents.unsupportedCount();
        // The counts go in as text. With 12 entries of which 3 have no downloader class, the label
        // reads "12 links, 3 not supported".
        std::string summary = LocalizedFormat("%lu links", {std::to_string(contents.entries.size())});
        if (unsupported) {
            summary = LocalizedFormat("%lu links, %lu not supported",
                                      {std::to_string(contents.entries.size()), std::to_string(unsupported)});
        }
        summaryLabel().set_text(contents.entries.empty() ? Localized("No links found in the file.")
                                                         : summary);
    }
    // Stored after a failure too, so that importFile() can show the error. The move comes last
    // because the code above still reads contents.
    contents_ = std::move(contents);
}

void ImportFromFileViewController::open() {
    auto* parent = dynamic_cast<Gtk::Window*>(view().get_root());
    // GTK does not own native choosers, so panel_ holds the reference that keeps this one alive
    // while it is open.
    panel_ = Gtk::FileChooserNative::create(Localized("Import"), Gtk::FileChooser::Action::OPEN,
                                            Localized("Open"), Localized("Cancel"));
    if (parent) {
        panel_->set_transient_for(*parent);
    }
    panel_->set_modal(true);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(Localized("Link Lists (CSV, XML)"));
    filter->add_suffix("csv");
    filter->add_suffix("xml");
    panel_->add_filter(filter);
    panel_->signal_response().connect([this](int response) {
        if (response == Gtk::ResponseType::ACCEPT) {
            if (auto file = panel_->get_file()) {
                // The view does not open the file here; setChosenFile() passes it to the worker.
                setChosenFile(URL::fileURL(file->get_path()));
            }
        }
        // Released on cancel as well as on acceptance.
        panel_.reset();
    });
    panel_->show();
}

void ImportFromFileViewController::importFile() {
    // busy_ stops a second import while slices are still running, and contents_ is empty until a
    // read has finished.
    if (!chosenFile_ || busy_ || !contents_) {
        return;
    }
    const std::string extension = ZRString::lowercasedASCII(chosenFile_->pathExtension());
    // The parser treats any extension but "csv" as XML, so this is where files with other
    // extensions are kept from being imported.
    if (extension != "csv" && extension != "xml") {
        return;
    }
    if (contents_->error) {
        ZRAlert alert;
        alert.setMessageText(Localized("The file could not be read."));
        alert.setInformativeText(*contents_->error);
        alert.addOKButton();
        alert.runModal();
        return;
    }
    import(*contents_);
}

void ImportFromFileViewController::import(const Contents& contents) {
    if (contents.entries.empty()) {
        ZRAlert alert;
        alert.setMessageText(Localized("No content found in the selected file."));
        alert.setInformativeText(Localized("Please verify the file format and try again."));
        alert.addOKButton();
        alert.runModal();
        return;
    }
    // The downloads are made on the main thread, a slice per turn, so the window keeps drawing.
    setBusy(true, Localized("Adding the links…"));
    // setBusy() has just started the pulsing timer. It is stopped because importSlice() sets real
    // fractions, which pulsing would disturb.
    pulse_.disconnect();
    importSlice(std::make_shared<ImportWork>());
}

// Makes the downloaders for one slice and schedules itself for the rest; work carries the position
// and the results between turns. With 250 entries and a slice size of 100, the turns would end at
// 100, 200 and 250, and the bar would show 0.4, 0.8 and 1.
void ImportFromFileViewController::importSlice(std::shared_ptr<ImportWork> work) {
    const auto& entries = contents_->entries;
    const std::size_t end = std::min(entries.size(), work->next + kDownloadersPerTurn);
    for (; work->next < end; ++work->next) {
        const auto& entry = entries[work->next];
        // Null means that no class handles the link; it is noted for the alert and the import goes
        // on.
        if (auto downloader = entry.createDownloader(contents_->classes[work->next])) {
            work->downloaders.push_back(std::move(downloader));
        } else {
            work->skipped.push_back(entry.title + " [" + ZRRedactedURLForLog(entry.url.absoluteString()) +
                                    "]");
        }
    }
    // import() has already turned away an empty list, so the divisor is at least 1.
    progressBar().set_fraction(static_cast<double>(work->next) / static_cast<double>(entries.size()));
    if (work->next < entries.size()) {
        // At idle priority: input and drawing go first.
        Glib::signal_idle().connect_once([this, work, alive = alive_, generation = generation_] {
            // Between turns the user may cancel or another file may be chosen. Both change
            // generation_, and a new choice also clears contents_, which the next slice would
            // read.
            if (*alive && generation == generation_ && contents_) {
                importSlice(work);
            }
        });
        return;
    }
    setBusy(false);
    finishImport(std::move(work->downloaders), std::move(work->skipped));
}

// Called once, after the last slice. The alert about skipped links is modal, so the downloads are
// added after it is dismissed, and the window closes last.
void ImportFromFileViewController::finishImport(std::vector<std::shared_ptr<ZRDownloader>> downloaders,
                                                std::vector<std::string> skipped) {
    if (!skipped.empty()) {
        std::string list = "• ";
        for (std::size_t i = 0; i < skipped.size(); ++i) {
            // The first bullet is already in the string, so later items bring their own line
            // break: "• A", then "• B" on the next line.
            list += (i ? "\n• " : "") + skipped[i];
        }
        ZRAlert alert;
        alert.setMessageText(
            Localized("Some links were skipped as Lumora does not know how to process them."));
        alert.setInformativeText(list);
        alert.addOKButton();
        alert.runModal();
    }
    ZRDownloadsController::shared().addDownloaders(downloaders);
    closeWindow();
}

void ImportFromFileViewController::cancel() {
    // Makes a pending read or slice stale. Downloaders made so far exist only in the ImportWork
    // object, so a cancelled import adds none of them to the queue.
    ++generation_;
    closeWindow();
}

void ImportFromFileViewController::showHelp() {
    HelpBookManager::shared().openPage("import", "html");
}

void ImportFromFileViewController::closeWindow() {
    auto* window = dynamic_cast<Gtk::Window*>(view().get_root());
    if (!window) {
        return;
    }
    // The modal session is ended before the window is hidden. The window is not destroyed here.
    ZRApplication::shared().stopModal(*window, ZRApplication::kModalResponseStop);
    window->set_visible(false);
}
