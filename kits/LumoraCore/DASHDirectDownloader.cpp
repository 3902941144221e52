#include "LumoraCore/DASHDirectDownloader.h"

#include "ZRCore/Localization.h"

const ZRDownloaderClass& DASHDirectDownloader::classDescriptor() {
    static const ZRDownloaderClass type{"DASHDirectDownloader", "DASH Stream", false,
                                        &HTTPDirectDownloader::classDescriptor(),
                                        &DASHDirectDownloader::make};
    return type;
}

std::shared_ptr<ZRDownloader> DASHDirectDownloader::make(const URL& url,
                                                         const ZRDownloadQualities& qualities) {
    return std::shared_ptr<ZRDownloader>(new DASHDirectDownloader(url, qualities));
}

void DASHDirectDownloader::startTransfer() {
    reportFailure(currentOperation(), ZRError(ZRError::ErrorType::notSupportedYet,
                                              Localized("DASH streams cannot be downloaded yet.")));
}
