#pragma once

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "LumoraCore/ZRDownloader.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The downloader class of custom integrations: it takes the pages whose
// address an installed integration's pattern matches. Processing such a link
// runs the integration on the page (through the runner the application
// installs, since the engine links no toolkit); the media addresses the
// script returns are handed to the queue as links of their own (into the
// page's destination folder), and the page's entry leaves the queue.
class CustomIntegrationDownloader : public ZRDownloader {
public:
    // What a run gives back: the addresses, or why there are none.
    struct RunResult {
        std::vector<URL> urls;
        std::string error;  // empty on success
    };
    // Loads the page, waits the integration's postLoadDelay, runs its code and
    // completes once, on the main thread. Called on the main thread.
    using Runner = std::function<void(const CustomIntegration& integration, const URL& page,
                                      std::function<void(RunResult)> completion)>;

    // The longest a run may take beyond its delay.
    static constexpr std::chrono::seconds kRunTimeout{60};

    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<ZRDownloader> make(const URL& url, const ZRDownloadQualities& qualities);
    // Registers the class with the engine (once) and sets the runner; an empty
    // runner makes every run fail.
    static void install(Runner runner);
    // Takes the class and the runner away again (tests).
    static void uninstall();
    static bool hasRunner();

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }

protected:
    using ZRDownloader::ZRDownloader;
    std::optional<ZRError> prepareLink() override;
    void startTransfer() override {}
    void stopTransfer() override {}
};
