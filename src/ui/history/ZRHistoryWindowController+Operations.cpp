/*
 * Runs the history's export and import: dialogs on the main thread choose a file, a background
 * task does the work, and a progress sheet follows it. _export() and _import() make an operation,
 * begin the sheet and only then start the work; they refuse a second operation while the first
 * one's sheet controller exists. The workers leave the step and the action name to postUpdate(),
 * and the outcome to postFinish(), which set them on the main queue and call the delegate there.
 * An import stores its entries in batches while it reads on, and the window reloads after its
 * sheet has ended.
 */
#include "ui/history/ZRHistoryWindowController.h"

#include <giomm/file.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>

#include <future>
#include <optional>
#include <unordered_set>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRedactedURL.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZROperationProgressWindowController.h"
#include "ui/history/ZRHistoryDocument.h"

namespace {

constexpr const char* kExportingActionName = "Exporting...";
constexpr const char* kWritingActionName = "Writing file...";
constexpr const char* kReadingActionName = "Reading XML File...";
constexpr const char* kImportingActionName = "Importing...";
// Progress goes to the main queue for every this many elements.
constexpr std::size_t kProgressInterval = 10;

Glib::RefPtr<Gtk::FileFilter> xmlFilter() {
    auto filter = Gtk::FileFilter::create();
    filter->set_name(Localized("XML Documents"));
    filter->add_suffix("xml");
    filter->add_mime_type("application/xml");
    filter->add_mime_type("text/xml");
    return filter;
}

// The panels live until they answer.
std::vector<Glib::RefPtr<Gtk::FileChooserNative>>& openPanels() {
    static std::vector<Glib::RefPtr<Gtk::FileChooserNative>> panels;
    return panels;
}

void forgetPanel(const Glib::RefPtr<Gtk::FileChooserNative>& panel) {
    auto& panels = openPanels();
    panels.erase(std::remove(panels.begin(), panels.end(), panel), panels.end());
}

// Stores an import's batches on a thread of its own, one at a time, while
// the next batch is read.
class BatchSaver {
public:
    // The counter is held by reference and must outlive the saver. In run() it belongs to the
    // operation, which the background task keeps alive.
    explicit BatchSaver(std::atomic<std::size_t>& imported) : imported_(imported) {}
    ~BatchSaver() { wait(); }

    // Waiting first keeps the batches in order and allows at most two at a time, one being stored
    // and one being filled.
    void save(ZRCompletedDownloadsController::BackgroundContext batch) {
        wait();
        saving_ = std::async(std::launch::async,
                             [batch = std::move(batch)]() mutable { return batch.save().size(); });
    }
    void wait() {
        // The future is invalid before the first save() and again after get(), so a repeated
        // wait() does nothing and no batch is counted twice.
        if (saving_.valid()) {
            imported_ += saving_.get();
        }
    }

private:
    std::atomic<std::size_t>& imported_;
    std::future<std::size_t> saving_;
};

}  // namespace

// ---- Operations ----

std::shared_ptr<ZRHistoryWindowController::OperationBase> ZRHistoryWindowController::OperationBase::self() {
    // Null until make() has stored the weak pointer; the constructor cannot do it, as no
    // shared_ptr exists yet. It is weak because an operation holding a strong pointer to itself
    // would never be freed.
    return self_.lock();
}

// A nullopt leaves that value as it is. The shared pointer taken here keeps the operation alive
// until the main queue has run the update.
void ZRHistoryWindowController::OperationBase::postUpdate(std::optional<std::size_t> step,
                                                          std::optional<std::string> actionName) {
    DispatchQueue::main().async([operation = self(), step, actionName = std::move(actionName)] {
        if (step) {
            operation->currentStep_ = *step;
        }
        if (actionName) {
            operation->currentActionName_ = *actionName;
        }
        if (auto* delegate = operation->delegate()) {
            delegate->progressableOperationDidUpdate(*operation);
        }
    });
}

// cancelled is the outcome, isCancelled the request: a cancel asked for after the worker's last
// check ends as a normal finish. Both results are set before the delegate is called, so that it
// can read them.
void ZRHistoryWindowController::OperationBase::postFinish(std::optional<std::string> error, bool cancelled) {
    DispatchQueue::main().async([operation = self(), error = std::move(error), cancelled] {
        operation->error_ = error;
        operation->cancelledAtEnd_ = cancelled;
        if (auto* delegate = operation->delegate()) {
            delegate->progressableOperationDidFinish(*operation);
        }
    });
}

ZRHistoryWindowController::ExportOperation::ExportOperation(
    std::filesystem::path url, bool includeImages, std::vector<ZRCompletedDownload> completedDownloads)
    : OperationBase(std::move(url)),
      completedDownloads(std::move(completedDownloads)),
      includeImages(includeImages) {
    currentActionName_ = kExportingActionName;
}

std::shared_ptr<ZRHistoryWindowController::ExportOperation> ZRHistoryWindowController::ExportOperation::make(
    std::filesystem::path url, bool includeImages, std::vector<ZRCompletedDownload> completedDownloads) {
    auto operation =
        std::make_shared<ExportOperation>(std::move(url), includeImages, std::move(completedDownloads));
    operation->self_ = operation;
    return operation;
}

void ZRHistoryWindowController::ExportOperation::exportHistory() {
    DispatchQueue::global().async([operation = std::static_pointer_cast<ExportOperation>(self())] {
        auto document = ZRHistoryDocument::makeDocument();
        auto root = document->document_element();
        const auto& entries = operation->completedDownloads;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            // Nothing has been written yet, so a cancel here leaves a file already at the path
            // untouched. Once the loop is over, a cancel is no longer looked at.
            if (operation->isCancelled) {
                operation->postFinish(std::nullopt, true);
                return;
            }
            entries[index].xmlRepresentation(root, operation->includeImages);
            // With 25 entries the steps sent are 0, 10 and 20, and the call after the loop sends
            // 25.
            if (index % kProgressInterval == 0) {
                operation->postUpdate(index, std::nullopt);
            }
        }
        operation->postUpdate(entries.size(), std::string(kWritingActionName));
        std::optional<std::string> error;
        try {
            // A file that was there stays whole until the new one is complete.
            ZRFileUtilities::writeFileAtomically(operation->url,
                                                 ZRHistoryDocument::prettyPrintedXMLData(*document));
        } catch (const std::exception& failure) {
            error = LocalizedFormat("The history could not be written to \"%@\": %@",
                                    {operation->url.filename().string(), failure.what()});
        }
        operation->postFinish(std::move(error));
    });
}

ZRHistoryWindowController::ImportOperation::ImportOperation(std::filesystem::path url)
    : OperationBase(std::move(url)) {
    currentActionName_ = kReadingActionName;
}

std::shared_ptr<ZRHistoryWindowController::ImportOperation> ZRHistoryWindowController::ImportOperation::make(
    std::filesystem::path url) {
    auto operation = std::make_shared<ImportOperation>(std::move(url));
    operation->self_ = operation;
    return operation;
}

void ZRHistoryWindowController::ImportOperation::startImport() {
    DispatchQueue::global().async(
        [operation = std::static_pointer_cast<ImportOperation>(self())] { operation->run(); });
}

void ZRHistoryWindowController::ImportOperation::run() {
    ZRHistoryDocument::Contents contents;
    try {
        contents = ZRHistoryDocument::read(url);
    } catch (const ZRHistoryDocument::Error& error) {
        postFinish(std::string(error.what()));
        return;
    }
    const std::size_t count = contents.downloads.size();
    // Queued ahead of the first update, so that the total is in place before step 0 is reported.
    DispatchQueue::main().async([operation = std::static_pointer_cast<ImportOperation>(self()), count] {
        operation->numberOfElements_ = count;
    });
    postUpdate(0, std::string(kImportingActionName));

    auto& store = ZRCompletedDownloadsController::shared();
    std::optional<ZRCompletedDownloadsController::BackgroundContext> context(store.createBackgroundContext());
    BatchSaver saver(imported_);
    // save() takes the batch away, so a fresh context has to replace it at once: the loop goes on
    // inserting into it.
    const auto saveBatch = [&] {
        saver.save(std::move(*context));
        context.emplace(store.createBackgroundContext());
    };
    // What the store's duplicate lookup matches, read once rather than once
    // per element; what this import adds joins it, so that within one file a
    // page counts once, as it does against the store.
    auto known = store.duplicityAddresses();
    // An element adds at most two addresses, its url and its originalWebSiteURLString: 500 known
    // ones and 100 elements reserve 700, so the table need not grow during the loop.
    known.reserve(known.size() + 2 * count);
    auto lastSave = std::chrono::steady_clock::now();
    for (std::size_t index = 0; index < count; ++index) {
        if (isCancelled) {
            // Every element read before the cancel is kept whole; the next
            // import of the file brings the rest.
            saveBatch();
            saver.wait();
            postFinish(std::nullopt, true);
            return;
        }
        const auto& element = contents.downloads[index];
        // Inside the loop this url, the element's address, hides the operation's url, which is the
        // file's path. pugixml reads a missing child as an empty string, so the lookup itself does
        // not fail.
        const auto url = URL::fromString(element.child("url").text().as_string());
        if (!url) {
            ZRLog("No URL in download element " + std::to_string(index + 1) + ".");
            continue;
        }
        const std::string text = url->absoluteString();
        if (known.count(text)) {
            ZRLog("Skipping " + ZRRedactedURLForLog(text) + " as it's already in the history.");
            continue;
        }
        ZRCompletedDownload::Values values;
        if (!values.load(element)) {
            ZRLog("Failed to load completed download from download element " + std::to_string(index + 1) +
                  ".");
            continue;
        }
        // Entered only after load() has succeeded, so a broken element does not make a later good
        // one with the same address look like a duplicate. Both addresses count: an element whose
        // url equals an earlier one's originalWebSiteURLString is skipped.
        known.insert(text);
        if (values.originalWebSiteURLString) {
            known.insert(*values.originalWebSiteURLString);
        }
        context->insert(std::move(values));
        // The time and the batch size are tested only at these steps, so a batch can run some
        // entries past kMaximumBatchSize before it is stored.
        if (index % kProgressInterval == 0) {
            postUpdate(index, std::nullopt);
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSave >= kSaveInterval || context->numberOfUnsavedEntries() >= kMaximumBatchSize) {
                saveBatch();
                lastSave = now;
            }
        }
    }
    // Stores what was inserted since the last batch. The wait has to come before postFinish(), so
    // that a reload after the finish finds the entries and the count is complete.
    saveBatch();
    saver.wait();
    postUpdate(count, std::nullopt);
    postFinish(std::nullopt);
}

// ---- Dialogs ----

void ZRHistoryWindowController::exportHistory() {
    ZRAlert alert;
    alert.setMessageText(
        Localized("Do you want the preview images to be included in the exported XML file?"));
    alert.setInformativeText(
        Localized("The resulting file may be much larger and the export can take longer time."));
    // The order of the buttons fixes the answers: the first is Ignore, the second Include and the
    // third Cancel, and the handler tells them apart by position.
    alert.addButton(Localized("Ignore Images"));
    alert.addButton(Localized("Include Images"));
    alert.addCancelButton();
    // The window controller may be destroyed while the alert or the panel is open. Once alive_ is
    // gone the lock fails, and the handlers return before they use this.
    std::weak_ptr<bool> alive = alive_;
    alert.beginSheetModal(&window(), [this, alive](int response) {
        if (!alive.lock() || response == ZRAlert::kThirdButtonReturn) {
            return;
        }
        const bool includeImages = response == ZRAlert::kSecondButtonReturn;
        auto panel = Gtk::FileChooserNative::create(Localized("Export History"), window(),
                                                    Gtk::FileChooser::Action::SAVE, Localized("Export"),
                                                    Localized("Cancel"));
        panel->set_modal(true);
        panel->add_filter(xmlFilter());
        panel->set_current_name(ZRHistoryDocument::kDefaultFileName);
        openPanels().push_back(panel);
        panel->signal_response().connect([this, alive, panel, includeImages](int answer) {
            auto file = panel->get_file();
            forgetPanel(panel);
            // A place without a local path, as some remote ones are, gives an empty get_path(),
            // and the choice is dropped like a cancel.
            if (!alive.lock() || answer != Gtk::ResponseType::ACCEPT || !file || file->get_path().empty()) {
                return;
            }
            _export(file->get_path(), includeImages);
        });
        panel->show();
    });
}

void ZRHistoryWindowController::importFromXML() {
    auto panel =
        Gtk::FileChooserNative::create(Localized("Import History"), window(), Gtk::FileChooser::Action::OPEN,
                                       Localized("Import"), Localized("Cancel"));
    panel->set_modal(true);
    panel->add_filter(xmlFilter());
    openPanels().push_back(panel);
    std::weak_ptr<bool> alive = alive_;
    panel->signal_response().connect([this, alive, panel](int answer) {
        auto file = panel->get_file();
        forgetPanel(panel);
        if (!alive.lock() || answer != Gtk::ResponseType::ACCEPT || !file || file->get_path().empty()) {
            return;
        }
        _import(file->get_path());
    });
    panel->show();
}

void ZRHistoryWindowController::_export(const std::filesystem::path& path, bool includeImages) {
    // The controller exists from beginOperation() until the end of the sheet has been handled, so
    // it doubles as the mark of a running operation. _import() tests it too.
    if (_operationProgressWindowController) {
        return;
    }
    // The snapshot is taken here, on the main thread; the entries are immutable.
    auto operation = ExportOperation::make(
        path, includeImages, ZRCompletedDownloadsController::shared().fetchAllCompletedDownloads());
    beginOperation(operation, false);
    operation->exportHistory();
}

void ZRHistoryWindowController::_import(const std::filesystem::path& path) {
    if (_operationProgressWindowController) {
        return;
    }
    auto operation = ImportOperation::make(path);
    // Set before beginOperation(), which ends in updateContent(), and cleared after the sheet has
    // ended, just before the reload.
    importRunning_ = true;
    beginOperation(operation, true);
    operation->startImport();
}

void ZRHistoryWindowController::beginOperation(const std::shared_ptr<OperationBase>& operation,
                                               bool reloadAfter) {
    _operationProgressWindowController =
        ZROperationProgressWindowController::operationProgressWindowController(operation);
    std::weak_ptr<bool> alive = alive_;
    _operationProgressWindowController->beginSheet(&window(), [this, alive, operation, reloadAfter] {
        if (!alive.lock()) {
            return;
        }
        // The sheet's controller goes after this call has returned.
        DispatchQueue::main().async([this, alive, operation, reloadAfter] {
            // Tested again, because the window can go between the sheet's end and this turn of the
            // main queue.
            if (!alive.lock()) {
                return;
            }
            _operationProgressWindowController.reset();
            // An import reloads after a cancel or an error too, since batches stored before then
            // stay in the history. An export only reads the store, so it needs no reload.
            if (reloadAfter) {
                importRunning_ = false;
                _reload();
            }
            updateContent();
            if (operation->error()) {
                showError(reloadAfter ? Localized("The history could not be imported.")
                                      : Localized("The history could not be exported."),
                          *operation->error());
            }
        });
    });
    updateContent();
}
