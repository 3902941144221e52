#pragma once

#include "LumoraCore/ZRDownloader.h"

// Downloads of HLS playlists (.m3u8). Recognised, and kept in the queue, but
// not downloadable yet: starting one ends in a clear error.
class HLSDirectDownloader : public ZRDownloader {
public:
    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<ZRDownloader> make(const URL& url, const ZRDownloadQualities& qualities);

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }

protected:
    HLSDirectDownloader(const URL& url, const ZRDownloadQualities& qualities)
        : ZRDownloader(url, qualities) {}
    void startTransfer() override;
    void stopTransfer() override {}
};
