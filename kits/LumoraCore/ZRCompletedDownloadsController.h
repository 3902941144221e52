#pragma once

#include "LumoraCore/ZRCompletedDownload.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The completed-downloads store behind the history: one SQLite file,
// $XDG_DATA_HOME/lumora/CompletedDownloads.sqlite (WAL journal), whose folder
// is resolved when the store opens. The table "ZRCompletedDownload" has a
// column per entry field; its layout is versioned by PRAGMA user_version and
// brought up to date when the store opens. A file from a newer version is
// used as it is, never downgraded (later versions only add columns).
//
// Every member may be called from any thread; one connection serves them all
// under a lock held only for the statement or transaction at hand.
//
// Failures are logged through ZRLog and never thrown: a write that fails
// stores nothing, a read that fails gives an empty result. A damaged file
// (not a database, or a damaged page met at any time) is closed, renamed with
// its journal to "CompletedDownloads.sqlite.corrupt-<UTC time>" and replaced
// by a fresh store; the failed call is then tried once on it. When the file
// cannot be opened or set aside, the store keeps its entries in memory for
// the rest of the run and writes nothing over the file.
class ZRDownloader;

class ZRCompletedDownloadsController {
public:
    static constexpr std::string_view kDatabaseFileName = "CompletedDownloads.sqlite";
    static constexpr int kSchemaVersion = 1;

    // Posted on the main thread through NotificationCenter::defaultCenter()
    // after a change, with the store as object. It is queued on the main
    // queue, never posted from inside a call, so a caller on the main thread
    // that removes several entries in a loop sees the list change afterwards.
    // The user info holds the identifiers (std::vector<std::int64_t>) of the
    // entries added and of those removed. Nothing is posted when nothing changed.
    static constexpr std::string_view didChangeNotification = "ZRCompletedDownloadsDidChange";
    static constexpr std::string_view insertedIdentifiersKey = "inserted";
    static constexpr std::string_view removedIdentifiersKey = "removed";

    // What counts as "already downloaded" for findDuplicity().
    enum class DuplicityLevel : int {
        // An entry whose `url` or `originalWebSiteURLString` is exactly the URL's text.
        url = 0,
        // As `url`, and the entry's first file is still on disk.
        urlWithExistingFile = 1,
    };

    // Opens the store on first use.
    static ZRCompletedDownloadsController& shared();

    // Closes the shared store and opens it again from wherever XDG_DATA_HOME
    // points now, as a new launch would.
    static void resetSharedForTesting();

    ZRCompletedDownloadsController(const ZRCompletedDownloadsController&) = delete;
    ZRCompletedDownloadsController& operator=(const ZRCompletedDownloadsController&) = delete;

    // The file in use; empty while the store is kept in memory.
    std::filesystem::path databasePath() const;

    // Records a finished download now (or at `values.date` when given) and
    // returns the stored entry; absent when it has no URL or could not be
    // stored. Every call adds an entry, also for a URL already recorded.
    std::optional<ZRCompletedDownload> addCompletedDownload(const ZRCompletedDownload::Values& values);
    // The same for a download of the queue: its title, links, files, size,
    // picture size and preview image as they are now.
    std::optional<ZRCompletedDownload> addCompletedDownload(const ZRDownloader& downloader);
    static ZRCompletedDownload::Values values(const ZRDownloader& downloader);

    // Adds entries read back from an export, each with its own date, in one
    // transaction; an entry identical to a stored one (same URL and date) is
    // skipped, as are entries without a URL. Returns the entries added.
    std::vector<ZRCompletedDownload> importCompletedDownloads(
        const std::vector<ZRCompletedDownload::Values>& values);

    // Newest `date` first (ties: last added first). Without the preview
    // images, the entries' previewImage() is empty; previewImage() below
    // reads one entry's when it is needed (a grid shows a few at a time).
    std::vector<ZRCompletedDownload> fetchAllCompletedDownloads(bool withPreviewImages = true) const;
    // Empty when the entry has none or is no longer stored.
    ZRCompletedDownload::ImageData previewImage(std::int64_t identifier) const;
    // The entries whose title or page address contains the text, ignoring
    // letter case and accents; the text is taken literally ("%", "_" and
    // quotes are plain characters). An empty text gives every entry.
    std::vector<ZRCompletedDownload> fetchCompletedDownloads(std::string_view searchText) const;
    std::optional<ZRCompletedDownload> completedDownload(std::int64_t identifier) const;
    std::size_t numberOfCompletedDownloads() const;

    // The newest entry that already stands for the URL at that level, or none.
    std::optional<ZRCompletedDownload> findDuplicity(const URL& url,
                                                     DuplicityLevel level = DuplicityLevel::url) const;

    // Every text findDuplicity() at DuplicityLevel::url matches against (the
    // entries' `url` and `originalWebSiteURLString`), read in one query: an
    // import of many entries looks them up in memory.
    std::unordered_set<std::string> duplicityAddresses() const;

    // Entries that are no longer stored are passed over.
    void removeCompletedDownload(const ZRCompletedDownload& completedDownload);
    void removeCompletedDownloads(const std::vector<ZRCompletedDownload>& completedDownloads);
    // Removes every entry.
    void clearAndSave();

    // Entries gathered off the main thread and stored in batches, as the
    // history import does: insert() keeps them, save() stores what was
    // inserted since the last save with importCompletedDownloads(). What is
    // not saved when the context ends is dropped. One thread at a time.
    class BackgroundContext {
    public:
        BackgroundContext(BackgroundContext&&) noexcept = default;
        BackgroundContext& operator=(BackgroundContext&&) = delete;

        void insert(ZRCompletedDownload::Values values);
        // The entries added by this save.
        std::vector<ZRCompletedDownload> save();
        std::size_t numberOfUnsavedEntries() const { return _pending.size(); }

    private:
        friend class ZRCompletedDownloadsController;
        explicit BackgroundContext(ZRCompletedDownloadsController& controller) : _controller(&controller) {}

        ZRCompletedDownloadsController* _controller;
        std::vector<ZRCompletedDownload::Values> _pending;
    };
    BackgroundContext createBackgroundContext() { return BackgroundContext(*this); }

private:
    ZRCompletedDownloadsController();
    ~ZRCompletedDownloadsController();

    void postChange(std::vector<std::int64_t> inserted, std::vector<std::int64_t> removed);

    struct Store;
    std::unique_ptr<Store> _store;
};
