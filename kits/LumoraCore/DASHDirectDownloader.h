#pragma once

#include "LumoraCore/HTTPDirectDownloader.h"

// Downloads of DASH manifests (.mpd). A kind of HTTPDirectDownloader, made
// with the same initialiser; recognised but not downloadable yet: starting
// one ends in a clear error.
class DASHDirectDownloader : public HTTPDirectDownloader {
public:
    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<ZRDownloader> make(const URL& url, const ZRDownloadQualities& qualities);

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }

protected:
    using HTTPDirectDownloader::HTTPDirectDownloader;
    void startTransfer() override;
    void stopTransfer() override {}
};
