#include "LumoraCore/HLSDirectDownloader.h"

#include "ZRCore/Localization.h"

const ZRDownloaderClass& HLSDirectDownloader::classDescriptor() {
    static const ZRDownloaderClass type{"HLSDirectDownloader", "HLS Stream", false, nullptr,
                                        &HLSDirectDownloader::make};
    return type;
}

std::shared_ptr<ZRDownloader> HLSDirectDownloader::make(const URL& url,
                                                        const ZRDownloadQualities& qualities) {
    return std::shared_ptr<ZRDownloader>(new HLSDirectDownloader(url, qualities));
}

void HLSDirectDownloader::startTransfer() {
    reportFailure(currentOperation(), ZRError(ZRError::ErrorType::notSupportedYet,
                                              Localized("HLS streams cannot be downloaded yet.")));
}
