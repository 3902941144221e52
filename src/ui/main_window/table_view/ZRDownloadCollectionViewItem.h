#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>

#include "ui/main_window/ZRProgressObservers.h"

// One row of the download queue: shows one download and keeps itself current
// through the progress manager. Made by the queue's list-item factory, which
// owns it for as long as the list item lives and rebinds it to the download
// of the position it shows. Main thread only.
class ZRDownloadCollectionViewItem final : public ZRDownloaderProgressObserver {
public:
    static constexpr const char* reuseIdentifier = "ZRDownloadCollectionViewItem";

    ZRDownloadCollectionViewItem();
    ~ZRDownloadCollectionViewItem() override;
    ZRDownloadCollectionViewItem(const ZRDownloadCollectionViewItem&) = delete;
    ZRDownloadCollectionViewItem& operator=(const ZRDownloadCollectionViewItem&) = delete;

    // The row's widget, for the list item to show.
    Gtk::Widget& view() { return view_; }

    const ZRDownloaderPointer& downloader() const { return downloader_; }
    // Binds the row to a download: the progress registration moves with it.
    void setDownloader(ZRDownloaderPointer downloader);

    // Before the row is bound to another download.
    void prepareForReuse();

    void reloadTitle();
    void updateDownloaderProgressAndState();

    void downloaderDidBegin(const ZRDownloaderPointer& downloader) override;
    void downloaderDidFinish(const ZRDownloaderPointer& downloader) override;
    void downloaderDidUpdateMetadata(const ZRDownloaderPointer& downloader,
                                     const ZRDownloader::Metadata& metadata) override;
    void downloaderDidUpdateProgress(const ZRDownloaderPointer& downloader,
                                     const ZRDownloader::Progress& progress) override;
    void downloaderDidUpdateState(const ZRDownloaderPointer& downloader, ZRDownloader::State state) override;

private:
    Gtk::Box view_;
    Gtk::Label titleLabel_;
    Gtk::Label statusLabel_;
    ZRDownloaderPointer downloader_;
};
