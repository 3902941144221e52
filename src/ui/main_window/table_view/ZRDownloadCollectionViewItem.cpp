#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"

#include "ui/main_window/ZRProgressManager.h"

ZRDownloadCollectionViewItem::ZRDownloadCollectionViewItem() : view_(Gtk::Orientation::VERTICAL) {
    view_.add_css_class("download-row");
    titleLabel_.set_xalign(0);
    titleLabel_.set_ellipsize(Pango::EllipsizeMode::END);
    statusLabel_.set_xalign(0);
    statusLabel_.add_css_class("dim-label");
    view_.append(titleLabel_);
    view_.append(statusLabel_);
}

ZRDownloadCollectionViewItem::~ZRDownloadCollectionViewItem() {
    if (downloader_) {
        ZRProgressManager::shared().removeDownloaderProgressObserver(this, *downloader_);
    }
}

void ZRDownloadCollectionViewItem::setDownloader(ZRDownloaderPointer downloader) {
    if (!downloader) {
        return;
    }
    auto& manager = ZRProgressManager::shared();
    if (downloader_) {
        manager.removeDownloaderProgressObserver(this, *downloader_);
    }
    downloader_ = std::move(downloader);
    manager.addDownloaderProgressObserver(this, *downloader_);
    reloadTitle();
    updateDownloaderProgressAndState();
}

void ZRDownloadCollectionViewItem::prepareForReuse() {}

void ZRDownloadCollectionViewItem::reloadTitle() {
    titleLabel_.set_text(downloader_->metadata().title.value_or(downloader_->url().absoluteString()));
}

void ZRDownloadCollectionViewItem::updateDownloaderProgressAndState() {
    const auto error = downloader_->error();
    statusLabel_.set_text(error ? error->localizedDescription() : downloader_->progress().text);
}

void ZRDownloadCollectionViewItem::downloaderDidBegin(const ZRDownloaderPointer&) {
    updateDownloaderProgressAndState();
}

void ZRDownloadCollectionViewItem::downloaderDidFinish(const ZRDownloaderPointer&) {
    updateDownloaderProgressAndState();
    reloadTitle();
}

void ZRDownloadCollectionViewItem::downloaderDidUpdateMetadata(const ZRDownloaderPointer&,
                                                               const ZRDownloader::Metadata&) {
    reloadTitle();
}

void ZRDownloadCollectionViewItem::downloaderDidUpdateProgress(const ZRDownloaderPointer&,
                                                               const ZRDownloader::Progress&) {
    updateDownloaderProgressAndState();
}

void ZRDownloadCollectionViewItem::downloaderDidUpdateState(const ZRDownloaderPointer&, ZRDownloader::State) {
    updateDownloaderProgressAndState();
    reloadTitle();
}
