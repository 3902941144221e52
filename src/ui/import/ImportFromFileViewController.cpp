#include "ui/import/ImportFromFileViewController.h"

#include <glib.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/window.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <system_error>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRPathUtilities.h"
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

constexpr std::array<std::string_view, 7> kPictureExtensions = {"jpeg", "jpg", "png", "gif",
                                                                "svg",  "tif", "tiff"};

// Titles are shown in the interface, which needs UTF-8.
std::string validUTF8(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// One entry from the cells of a row or the children of an element.
std::optional<ImportFromFileViewController::URLToImport> makeEntry(std::string_view urlText,
                                                                   std::string_view titleText,
                                                                   std::optional<std::string_view> pathText) {
    auto url = URL::fromString(ZRString::trimmingWhitespaceAndNewlines(urlText));
    std::string title = validUTF8(ZRString::trimmingWhitespaceAndNewlines(titleText));
    if (!url || title.empty()) {
        return std::nullopt;
    }
    ImportFromFileViewController::URLToImport entry{*url, std::move(title), std::nullopt};
    if (pathText) {
        entry.customPath = ZRString::trimmingWhitespaceAndNewlines(*pathText);
    }
    return entry;
}

// RFC 4180 records: "," between fields, CRLF or LF between records, double
// quotes around fields that hold either or a quote (doubled inside).
std::vector<std::vector<std::string>> csvRecords(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool fieldWasQuoted = false;
    auto endField = [&] {
        record.push_back(std::move(field));
        field.clear();
        fieldWasQuoted = false;
    };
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
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty() && !fieldWasQuoted) {
            quoted = true;
            fieldWasQuoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            endRecord();
        } else {
            field += c;
        }
    }
    if (quoted) {
        throw ImportFromFileViewController::Error(Localized("The CSV file ends inside a quoted field."));
    }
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
    const auto size = fs::file_size(path, error);
    if (error) {
        throw Error(Localized("The file cannot be read: ") + error.message());
    }
    if (size > kMaximumFileSize) {
        throw Error(Localized("The file is too large for a list of links."));
    }
    std::string text;
    try {
        text = ZRFileUtilities::readFile(path);
    } catch (const ZRFileUtilities::Error& failure) {
        throw Error(Localized("The file cannot be read: ") + failure.code().message());
    }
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
    if (std::string_view(root.name()) != "downloads") {
        return entries;
    }
    for (const pugi::xml_node download : root.children("download")) {
        const pugi::xml_node urlNode = download.child("url");
        const pugi::xml_node titleNode = download.child("title");
        if (!urlNode || !titleNode) {
            continue;
        }
        const pugi::xml_node pathNode = download.child("path");
        std::optional<std::string_view> path;
        if (pathNode) {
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
        given = home / fs::path(text.substr(2));
    } else {
        given = fs::path(text);
    }
    if (!given.is_absolute()) {
        return refuse("it is not an absolute path");
    }
    std::error_code error;
    const fs::path folder = fs::canonical(given, error);
    if (error) {
        return refuse("it does not exist");
    }
    if (!fs::is_directory(folder, error)) {
        return refuse("it is not a folder");
    }
    const fs::path canonicalHome = fs::canonical(home, error);
    if (error) {
        return refuse("the home folder cannot be resolved");
    }
    const fs::path inside = folder.lexically_relative(canonicalHome);
    if (inside.empty() || *inside.begin() == "..") {
        return refuse("it is outside the home folder");
    }
    // Both as written and as resolved: a link must not lead into a hidden folder either.
    auto hidden = [](const fs::path& path) {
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

std::shared_ptr<ZRDownloader> ImportFromFileViewController::URLToImport::createDownloader() const {
    if (!ZRPathUtilities::isDownloadableScheme(url)) {
        return nullptr;
    }
    const ZRDownloaderClass* type = ZRDownloader::downloaderClass(url);
    if (!type) {
        const std::string extension = ZRString::lowercasedASCII(url.pathExtension());
        const bool isPicture = std::find(kPictureExtensions.begin(), kPictureExtensions.end(), extension) !=
                               kPictureExtensions.end();
        if (ZRPathUtilities::isDirectFile(url) || isPicture) {
            type = &HTTPDirectDownloader::classDescriptor();
        }
    }
    if (!type) {
        return nullptr;
    }
    auto downloader = type->make(url, ZRDownloadQualities::empty());
    auto metadata = downloader->metadata();
    metadata.title = title;
    downloader->setMetadata(metadata);
    metadata = downloader->metadata();
    metadata.hasCustomTitle = true;
    downloader->setMetadata(metadata);
    if (customPath && !customPath->empty()) {
        std::string reason;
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

// ---- The view ----

ImportFromFileViewController::ImportFromFileViewController() : ZRNibController(kNibName) {
    importButton().set_sensitive(false);
    outlet<Gtk::Button>("chooseButton").signal_clicked().connect([this] { open(); });
    importButton().signal_clicked().connect([this] { importFile(); });
    cancelButton().signal_clicked().connect([this] { cancel(); });
    outlet<Gtk::Button>("helpButton").signal_clicked().connect([this] { showHelp(); });
}

ImportFromFileViewController::~ImportFromFileViewController() = default;

void ImportFromFileViewController::setChosenFile(std::optional<URL> file) {
    chosenFile_ = std::move(file);
    importButton().set_sensitive(chosenFile_.has_value());
    pathLabel().set_text(chosenFile_ ? chosenFile_->fileSystemPath().string() : Localized("No file chosen"));
}

void ImportFromFileViewController::open() {
    auto* parent = dynamic_cast<Gtk::Window*>(view().get_root());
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
                setChosenFile(URL::fileURL(file->get_path()));
            }
        }
        panel_.reset();
    });
    panel_->show();
}

void ImportFromFileViewController::importFile() {
    if (!chosenFile_) {
        return;
    }
    const std::string extension = ZRString::lowercasedASCII(chosenFile_->pathExtension());
    if (extension != "csv" && extension != "xml") {
        return;
    }
    std::vector<URLToImport> entries;
    try {
        entries = Parser{*chosenFile_}.imports();
    } catch (const Error& error) {
        ZRAlert alert;
        alert.setMessageText(Localized("The file could not be read."));
        alert.setInformativeText(error.what());
        alert.addOKButton();
        alert.runModal();
        return;
    }
    import(entries);
}

void ImportFromFileViewController::import(const std::vector<URLToImport>& entries) {
    if (entries.empty()) {
        ZRAlert alert;
        alert.setMessageText(Localized("No content found in the selected file."));
        alert.setInformativeText(Localized("Please verify the file format and try again."));
        alert.addOKButton();
        alert.runModal();
        return;
    }
    std::vector<std::shared_ptr<ZRDownloader>> downloaders;
    std::vector<std::string> skipped;
    for (const auto& entry : entries) {
        if (auto downloader = entry.createDownloader()) {
            downloaders.push_back(std::move(downloader));
        } else {
            skipped.push_back(entry.title + " [" + ZRRedactedURLForLog(entry.url.absoluteString()) + "]");
        }
    }
    if (!skipped.empty()) {
        std::string list = "• ";
        for (std::size_t i = 0; i < skipped.size(); ++i) {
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
    ZRApplication::shared().stopModal(*window, ZRApplication::kModalResponseStop);
    window->set_visible(false);
}
