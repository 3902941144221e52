/*
 * Turns a page address into media links by running the custom integration that matches it. A
 * worker calls prepareLink, which hands the run to the main thread through the installed runner,
 * waits for the answer with a time limit, and then has the page's entry in the queue replaced by
 * the addresses found. The runner is one value for the whole process, guarded by its own mutex,
 * and must be installed before a link is prepared.
 */
#include "LumoraCore/CustomIntegrationDownloader.h"

#include <future>
#include <mutex>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRLog.h"

namespace {

std::mutex& runnerMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Gives a reference to the shared runner, so the caller must hold runnerMutex while using it.
CustomIntegrationDownloader::Runner& runner() {
    static auto* installed = new CustomIntegrationDownloader::Runner();
    return *installed;
}

}  // namespace

const ZRDownloaderClass& CustomIntegrationDownloader::classDescriptor() {
    static const auto* type = new ZRDownloaderClass{
        .name = "CustomIntegrationDownloader",
        .downloaderName = "Custom Integration",
        // The extraction browser finds pages itself; integrations are for links.
        .ignoredInUserGuidedExtraction = true,
        .factory = &CustomIntegrationDownloader::make,
        .handlesURL =
            [](const URL& url) { return CustomIntegrationRegistry::shared().integration(url) != nullptr; },
    };
    return *type;
}

std::shared_ptr<ZRDownloader> CustomIntegrationDownloader::make(const URL& url,
                                                                const ZRDownloadQualities& qualities) {
    return std::shared_ptr<ZRDownloader>(new CustomIntegrationDownloader(url, qualities));
}

void CustomIntegrationDownloader::install(Runner newRunner) {
    ZRDownloader::registerDownloaderClass(classDescriptor());
    std::lock_guard lock(runnerMutex());
    runner() = std::move(newRunner);
}

void CustomIntegrationDownloader::uninstall() {
    ZRDownloader::unregisterClass(classDescriptor());
    std::lock_guard lock(runnerMutex());
    runner() = nullptr;
}

bool CustomIntegrationDownloader::hasRunner() {
    std::lock_guard lock(runnerMutex());
    return static_cast<bool>(runner());
}

// Blocks the calling thread until the main queue has answered, so it must not run on the main
// thread: the block it waits for could not start.
std::optional<ZRError> CustomIntegrationDownloader::prepareLink() {
    Runner run;
    {
        // The runner is copied out so that the lock is not held during the run, and an uninstall
        // meanwhile leaves this copy whole.
        std::lock_guard lock(runnerMutex());
        run = runner();
    }
    if (!run) {
        return ZRError(ZRError::ErrorType::notSupportedYet, "Custom integrations cannot run here.");
    }
    // Records are edited on the main thread: the run is looked up and made
    // there, and this worker waits for its answer.
    struct Outcome {
        std::string name;
        RunResult result;
    };
    // Shared with the completion, which may come after the time limit has passed and this call has
    // returned.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    const URL page = url();
    DispatchQueue::main().async([run, page, promise] {
        // Looked up here again, as the record may have been edited or removed since the link was
        // accepted.
        const auto integration = CustomIntegrationRegistry::shared().integration(page);
        if (!integration) {
            promise->set_value({{}, {{}, "no custom integration serves this page any more"}});
            return;
        }
        // A promise takes one value and throws on a second, so later completions are dropped.
        auto once = std::make_shared<std::once_flag>();
        run(*integration, page, [promise, once, name = integration->name](RunResult result) {
            std::call_once(*once, [&] { promise->set_value({name, std::move(result)}); });
        });
    });
    // Counted from the posting of the block, so time spent waiting for the main thread uses up the
    // limit too.
    const auto limit = std::chrono::seconds(CustomIntegration::kMaximumPostLoadDelay) + kRunTimeout;
    if (answer.wait_for(limit) != std::future_status::ready) {
        return ZRError(ZRError::ErrorType::network, "The custom integration did not finish in time.");
    }
    auto [name, result] = answer.get();
    if (!result.error.empty()) {
        CustomIntegration::Log::shared().log(name + ": " + result.error);
        return ZRError(ZRError::ErrorType::unsupportedContent,
                       "The custom integration “" + name + "” failed: " + result.error);
    }
    if (result.urls.empty()) {
        CustomIntegration::Log::shared().log(name + ": no media found on " + page.absoluteString());
        return ZRError(ZRError::ErrorType::unsupportedContent,
                       "The custom integration “" + name + "” found no media on the page.");
    }
    CustomIntegration::Log::shared().log(name + ": found " + std::to_string(result.urls.size()) + " link(s)");
    // The media become downloads of their own; the page's entry goes.
    auto self = shared_from_this();
    // The captured self keeps this downloader alive until the block has run.
    DispatchQueue::main().async(
        [self, urls = std::move(result.urls), destination = customDestinationFolderURL()] {
            auto& queue = ZRDownloadsController::shared();
            queue.removeDownloaders({self});
            queue.processLinks(urls, destination);
        });
    return std::nullopt;
}
