/*
 * Takes lists of links, turns each into a downloader, and keeps the resulting queue moving, saved
 * and reported to a delegate. The public controller is a thin shell that moves most changes to the
 * main thread, where an inner Core does the work. Links that name their own downloader class are
 * queued at once, while others are probed on a background operation queue and come back to the
 * main thread with a verdict. Downloaders report to the Core as their host, and their events
 * update the list, schedule saves and trigger the start policy. A mutex guards the lists and
 * counters that getters read from any thread, while the remaining flags belong to the main thread.
 */
#include "LumoraCore/ZRDownloadsController.h"

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/DASHDirectDownloader.h"
#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRLinkProbe.h"
#include "LumoraCore/ZRLumoraLink.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRQueueFile.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/OperationQueue.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRString.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>
#include <variant>

namespace fs = std::filesystem;
using State = ZRDownloader::State;
using Option = ZRDownloader::PostProcessingOption;

// Consumed by the next restore(), which swaps it back to false, so one request clears the queue
// once. It has to be set before that call to have an effect.
std::atomic<bool> ZRDownloadsController::resetQueueOnLoad{false};

namespace {

// Links taken from a list in one turn of the main loop.
constexpr std::size_t kLinksPerTurn = 500;

// One link handed to processLinks, with what its envelope carried.
struct LinkRequest {
    // What the caller handed in. Probe failures are reported under this link, even when a
    // different one was fetched.
    URL original;
    // What is really downloaded: the link inside a lumora envelope, or the same as the original
    // for a plain link.
    URL link;
    // Takes precedence over the option given for the whole list, see configure().
    std::optional<Option> postprocessing;
    std::optional<std::string> cookies;
};

// Yields either a request or a ready-made failure. The lumora form is tried first, so the scheme
// test applies to the link inside the envelope and not to the envelope itself.
std::variant<LinkRequest, ZRProcessedURL> expandLink(const URL& url) {
    const auto invalid = [&url](const std::string& text) {
        return ZRProcessedURL{url, ZRError(ZRError::ErrorType::invalidLink, text)};
    };
    if (const auto lumora = ZRLumoraLink::parse(url)) {
        if (!lumora->namesDownload()) {
            return invalid(Localized("This lumora link does not name a link to download."));
        }
        // The envelope stands in as the link until the inner one has passed its checks; only then
        // is it replaced, so no request leaves here still pointing at the envelope.
        LinkRequest request{url, url, lumora->postprocessing, lumora->cookies};
        const auto& link = lumora->link;
        if (!link) {
            return invalid(Localized("This lumora link carries no valid link."));
        }
        if (!ZRPathUtilities::isDownloadableScheme(*link)) {
            return invalid(Localized("Only http and https links can be downloaded."));
        }
        request.link = *link;
        return request;
    }
    if (!ZRPathUtilities::isDownloadableScheme(url)) {
        return invalid(Localized("Only http and https links can be downloaded."));
    }
    if (!url.host() || url.host()->empty()) {
        return invalid(Localized("The link names no server."));
    }
    return LinkRequest{url, url, std::nullopt, std::nullopt};
}

bool isRunning(State state) {
    return state == State::downloading || state == State::postprocessing;
}

// Only the noun is translated, and the singular is used for exactly 1: 0 gives "0 downloads", 1
// gives "1 download".
std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + Localized(count == 1 ? one : many);
}

}  // namespace

// ---- Core ----

class ZRDownloadsController::Core : public ZRDownloaderHost, public std::enable_shared_from_this<Core> {
public:
    // Shared by all slices, probes and preparations that come from one processLinks() call. It has
    // no lock of its own, so it may be touched on the main thread only.
    struct Batch {
        std::vector<ZRProcessedURL> failed;
        // Open items, plus one for the list itself. With one invalid link and two good ones it
        // rises to 3, and the batch ends when the list and both good links are through; the
        // invalid link is never counted.
        int pending = 0;
    };

    Core(ZRDownloadsController* owner, Configuration configuration)
        : owner(owner),
          configuration(std::move(configuration)),
          queueFile(this->configuration.queueFile),
          processing("Link processing") {
        // Probes and link processing share these four places, so slow servers in a long list delay
        // other links but never the main thread.
        processing.setMaxConcurrentOperationCount(4);
    }

    // The observer holds the Core weakly, so a change that arrives late does not keep a replaced
    // or destroyed Core alive. The key is sorted out in the callback, and the reaction runs on the
    // main thread, where the policy flags live.
    void startObservingPreferences() {
        std::weak_ptr<Core> weak = weak_from_this();
        preferencesObservation = ZRPreferences::shared().observe("", [weak](const std::string& key) {
            const bool policy = key == ZRCorePreferences::automaticallyStartsDownloads.key ||
                                key == ZRCorePreferences::maxNumberOfConcurrentDownloads.key;
            const bool postprocessing = key == ZRCorePreferences::postprocessingPreference.key ||
                                        key == ZRCorePreferences::morvanePreset.key ||
                                        key == ZRCorePreferences::audioFormatPreference.key;
            if (!policy && !postprocessing) {
                return;
            }
            DispatchQueue::main().async(weak, [policy, postprocessing](Core& core) {
                if (policy) {
                    core.schedulePolicy();
                }
                if (postprocessing) {
                    NotificationCenter::defaultCenter().post(
                        ZRCorePreferences::kPostprocessingOptionsDidChange);
                }
            });
        });
    }

    // ---- Delegate ----

    ZRDownloadsControllerDelegate* liveDelegate() { return owner ? delegate.get() : nullptr; }

    // False for restored downloads that the delegate has not been told about yet. tellDelegate()
    // relies on this to avoid reporting updates for a download the delegate has never seen added.
    bool isAnnounced(const ZRDownloader& downloader) {
        return std::none_of(pendingAnnouncements.begin(), pendingAnnouncements.end(),
                            [&](const Downloader& pending) { return pending.get() == &downloader; });
    }

    // Drops the event when there is no delegate, no owner, or the download is still unannounced.
    // The call receives a shared pointer, so the downloader stays alive through it even if the
    // delegate removes it from the queue.
    template <class Call>
    void tellDelegate(ZRDownloader& downloader, Call&& call) {
        if (auto* target = liveDelegate(); target && isAnnounced(downloader)) {
            call(*target, downloader.shared_from_this());
        }
    }

    // ---- Host ----

    void downloaderDidChangeState(ZRDownloader& downloader) override {
        const State state = downloader.state();
        // Must come before the delegate is told: a delegate that asks for the number in progress
        // during the callback would otherwise miss a download that has just started.
        noteState(downloader, state);
        tellDelegate(downloader, [&](ZRDownloadsControllerDelegate& target, const Downloader& d) {
            target.downloadsControllerDownloaderDidUpdateState(*owner, d, state);
        });
        if (state == State::finished || state == State::postprocessing) {
            // The file was just put in place: the queue says so before anything else runs.
            save();
        } else {
            scheduleSave(true);
        }
        // Left to a later turn, so a change of state told from within runPolicy() does not begin a
        // second pass inside the first.
        schedulePolicy();
    }

    void downloaderDidBegin(ZRDownloader& downloader) override {
        tellDelegate(downloader, [&](ZRDownloadsControllerDelegate& target, const Downloader& d) {
            target.downloadsControllerDownloaderDidBegin(*owner, d);
        });
    }

    void downloaderDidFinish(ZRDownloader& downloader) override {
        // The next download starts before anyone hears of this finish: what
        // they do about it (an alert that waits for an answer) must not hold
        // the queue.
        runPolicy();
        tellDelegate(downloader, [&](ZRDownloadsControllerDelegate& target, const Downloader& d) {
            target.downloadsControllerDownloaderDidFinish(*owner, d);
        });
        scheduleSave(true);
        // Another pass picks up whatever the delegate changed in the queue while it heard of the
        // finish.
        schedulePolicy();
        if (!downloader.error() &&
            ZRPreferences::shared().get(ZRCorePreferences::automaticallyRemoveCompletedDownloads)) {
            // A turn later, so whoever heard of the finish has done with it first.
            std::weak_ptr<Core> weak = shared_from_this();
            // Held weakly, so a download removed before that turn is not kept alive by the waiting
            // block.
            std::weak_ptr<ZRDownloader> finished = downloader.shared_from_this();
            DispatchQueue::main().async([weak, finished] {
                auto core = weak.lock();
                auto done = finished.lock();
                // Everything is checked again, because in the turn between the download may have
                // been removed or reset for a retry, and a download that is running again must not
                // be taken out.
                if (core && done && core->owner && core->contains(done.get()) &&
                    done->state() == State::finished && !done->error()) {
                    core->owner->removeDownloaders({done});
                }
            });
        }
    }

    void downloaderDidUpdateProgress(ZRDownloader& downloader) override {
        const auto progress = downloader.progress();
        tellDelegate(downloader, [&](ZRDownloadsControllerDelegate& target, const Downloader& d) {
            target.downloadsControllerDownloaderDidUpdateProgress(*owner, d, progress);
        });
        // Progress comes often, so it only asks for the delayed save; state and metadata changes
        // ask for the prompt one.
        scheduleSave(false);
    }

    void downloaderDidUpdateMetadata(ZRDownloader& downloader) override {
        const auto metadata = downloader.metadata();
        tellDelegate(downloader, [&](ZRDownloadsControllerDelegate& target, const Downloader& d) {
            target.downloadsControllerDownloaderDidUpdateMetadata(*owner, d, metadata);
        });
        scheduleSave(true);
    }

    void downloaderDidChangeSettings(ZRDownloader&) override {
        scheduleSave(true);
        schedulePolicy();
    }

    // ---- Membership ----

    bool contains(const ZRDownloader* downloader) const {
        std::lock_guard lock(mutex);
        return std::any_of(downloads.begin(), downloads.end(),
                           [&](const Downloader& d) { return d.get() == downloader; });
    }

    // Callers check for duplicates themselves. The lock covers only the insertion: noteState()
    // takes the same mutex, and so do getters the delegate may call, so holding it any longer
    // would deadlock.
    void append(const Downloader& downloader, bool announce = true) {
        {
            std::lock_guard lock(mutex);
            downloads.push_back(downloader);
        }
        // Recorded by hand, since changes made before the host was set were not reported here and
        // a download may arrive already running.
        noteState(*downloader, downloader->state());
        downloader->setHost(weak_from_this());
        if (announce) {
            if (auto* target = liveDelegate()) {
                target->downloadsControllerDidAddDownloader(*owner, downloader);
            }
        } else {
            pendingAnnouncements.push_back(downloader);
        }
        scheduleSave(true);
        schedulePolicy();
    }

    // A download that is not in the queue is ignored, so removing one twice tells the delegate
    // once.
    void remove(const Downloader& downloader) {
        {
            std::lock_guard lock(mutex);
            auto found = std::find(downloads.begin(), downloads.end(), downloader);
            if (found == downloads.end()) {
                return;
            }
            downloads.erase(found);
            // Erased under the same lock as the main list, so no reader sees a running download
            // that is no longer in the queue.
            std::erase(running, downloader);
        }
        // Has to be read before the next line: once the download is off the pending list it counts
        // as announced, and the delegate would hear of the removal of something it was never
        // shown.
        const bool announced = isAnnounced(*downloader);
        std::erase(pendingAnnouncements, downloader);
        // Cleared before abandon(), so the state changes that causes are not reported for a
        // download that has left the queue and cannot put it back into the running list.
        downloader->setHost({});
        downloader->abandon();
        if (auto* target = liveDelegate(); target && announced) {
            target->downloadsControllerDidRemoveDownloader(*owner, downloader);
        }
        scheduleSave(true);
        schedulePolicy();
    }

    // Runs after restore() and after a delegate is set. Both may schedule it, and the second call
    // finds an empty list and does nothing.
    void announcePending() {
        auto* target = liveDelegate();
        if (!target) {
            return;  // the delegate hears of them once it is set
        }
        // Emptied before the first call out, so from here on updates for these downloads reach the
        // delegate and none is announced twice.
        const auto pending = std::exchange(pendingAnnouncements, {});
        for (const auto& downloader : pending) {
            // The delegate may remove downloads while it hears of earlier ones; those are skipped.
            if (contains(downloader.get())) {
                target->downloadsControllerDidAddDownloader(*owner, downloader);
            }
        }
    }

    std::vector<Downloader> snapshot() const {
        // Copies the pointers, so callers can loop over the result, call into downloaders and even
        // remove them without holding the lock or upsetting the iteration.
        std::lock_guard lock(mutex);
        return downloads;
    }

    // Keeps `running` to the queued downloads last heard of in state 3 or 4
    // (a queued download tells every change of state): the getters that
    // concern only those need not read the whole queue per event.
    void noteState(ZRDownloader& downloader, State state) {
        std::lock_guard lock(mutex);
        // Looked up first so that a download going from downloading to postprocessing keeps its
        // one entry and does not count twice against the limit.
        const auto found = std::find_if(running.begin(), running.end(),
                                        [&](const Downloader& d) { return d.get() == &downloader; });
        if (isRunning(state)) {
            if (found == running.end()) {
                running.push_back(downloader.shared_from_this());
            }
        } else if (found != running.end()) {
            running.erase(found);
        }
    }

    // Those of `running` that are still in state 3 or 4, asked now.
    std::vector<Downloader> inProgress() const {
        std::vector<Downloader> candidates;
        {
            // Held just for the copy; the states are asked for afterwards, outside the lock.
            std::lock_guard lock(mutex);
            candidates = running;
        }
        std::erase_if(candidates, [](const Downloader& d) { return !isRunning(d->state()); });
        return candidates;
    }

    // ---- Link processing ----

    void configure(const Downloader& downloader, const LinkRequest& request,
                   const std::optional<URL>& destination, Option postprocessing) {
        // The option carried by the link itself wins over the one chosen for the list.
        downloader->setPostprocessingOption(request.postprocessing.value_or(postprocessing));
        if (destination) {
            downloader->setCustomDestinationFolderURL(destination);
        }
        if (request.cookies) {
            downloader->setCookies(request.cookies);
        }
    }

    // Compares the full text of the link with each queued download's ID, so links that differ by a
    // single character count as different. Finished downloads still in the list count too. With
    // the preference off, nothing is a duplicate.
    bool isDuplicate(const URL& link) const {
        if (!ZRPreferences::shared().get(ZRCorePreferences::skipDuplicateDownloads)) {
            return false;
        }
        std::lock_guard lock(mutex);
        return std::any_of(downloads.begin(), downloads.end(),
                           [&](const Downloader& d) { return d->downloadID() == link.absoluteString(); });
    }

    void processLinks(const std::vector<URL>& links, const std::optional<URL>& destination,
                      Option postprocessing) {
        // Adding links lifts an earlier pause of the whole queue; otherwise the new downloads
        // would sit waiting.
        suspended = false;
        auto batch = std::make_shared<Batch>();
        {
            std::lock_guard lock(mutex);
            // Raised before the delegate is told, so isProcessingLinks() already answers true
            // inside that callback.
            ++activeBatches;
        }
        if (auto* target = liveDelegate()) {
            target->downloadsControllerWillStartProcessingLinks(*owner);
        }
        // The list counts as an item of the batch until its last slice is through.
        ++batch->pending;
        // The list is copied once into shared storage, which every slice then refers to.
        processSlice(std::make_shared<const std::vector<URL>>(links), 0, destination, postprocessing, batch);
    }

    // A slice of the list per turn of the main loop: lists of thousands come in.
    void processSlice(const std::shared_ptr<const std::vector<URL>>& links, std::size_t from,
                      const std::optional<URL>& destination, Option postprocessing,
                      const std::shared_ptr<Batch>& batch) {
        std::weak_ptr<Core> weak = weak_from_this();
        // With 1200 links the slices are 0 to 499, 500 to 999 and 1000 to 1199. An empty list
        // passes straight through, so the delegate still hears both the start and the end.
        const std::size_t to = std::min(links->size(), from + kLinksPerTurn);
        for (std::size_t index = from; index < to; ++index) {
            const URL& url = (*links)[index];
            auto expanded = expandLink(url);
            if (auto* failed = std::get_if<ZRProcessedURL>(&expanded)) {
                ZRLog("Cannot process link: " + failed->error.description());
                // Failed and skipped links never raise the pending count, so they owe no
                // itemDone().
                batch->failed.push_back(std::move(*failed));
                continue;
            }
            const LinkRequest request = std::get<LinkRequest>(std::move(expanded));
            if (isDuplicate(request.link)) {
                ZRLog("Skipping a link that is already in the queue");
                continue;
            }
            // Raised before either path begins, so the batch cannot end while a probe or a
            // preparation is still out. Each path must lead to exactly one itemDone().
            ++batch->pending;
            // A class that recognises the link by itself needs no probe, so the download appears
            // in the queue right away.
            if (const ZRDownloaderClass* type = ZRDownloader::downloaderClass(request.link)) {
                Downloader downloader = type->make(request.link, ZRDownloadQualities::empty());
                configure(downloader, request, destination, postprocessing);
                prepareQueued(downloader, batch);
            } else {
                // Runs off the main thread and touches neither the queue nor the batch there; the
                // outcome is handed back to the main thread for that. The operation holds the Core
                // weakly, so it does not prolong its life.
                processing.addOperation([weak, request, destination, postprocessing, batch] {
                    const auto headers = ZRLinkProbe::requestHeaders(
                        request.link, std::nullopt,
                        CookieImporter::shared().cookieHeader(request.link, request.cookies),
                        request.link.host());
                    auto outcome = ZRLinkProbe::probe(request.link, headers);
                    DispatchQueue::main().async(
                        weak, [request, destination, postprocessing, batch, outcome](Core& core) {
                            // When finishProbe() returns true, the item has passed to
                            // prepareQueued(), which finishes it later. Calling itemDone() here as
                            // well would count it down twice.
                            if (!core.finishProbe(request, destination, postprocessing, batch, outcome)) {
                                core.itemDone(batch);
                            }
                        });
                });
            }
        }
        if (to < links->size()) {
            DispatchQueue::main().async([weak, links, to, destination, postprocessing, batch] {
                if (auto core = weak.lock()) {
                    core->processSlice(links, to, destination, postprocessing, batch);
                }
            });
            // Returns without itemDone(), so the list's own item stays open and the batch cannot
            // end between slices.
            return;
        }
        itemDone(batch);
    }

    // Queues the download in state 0 and runs its link processing (for streams:
    // reading the qualities); the batch item is done when that ends.
    void prepareQueued(const Downloader& downloader, const std::shared_ptr<Batch>& batch) {
        std::weak_ptr<Core> weak = weak_from_this();
        // Comes before append(), so the download is already in preparation when the queue and the
        // delegate first see it. The number goes back to endPreparation() together with the
        // outcome.
        const std::uint64_t operation = downloader->beginPreparation();
        append(downloader);
        // The downloader is held strongly, so removing it from the queue while processLink() runs
        // does not destroy it under the worker.
        processing.addOperation([weak, downloader, operation, batch] {
            auto failure = downloader->processLink();
            DispatchQueue::main().async([weak, downloader, operation, batch, failure] {
                // A failure is told once the pass has ended: what is done about
                // it (an alert waiting for an answer) must not keep the pass open.
                auto core = weak.lock();
                if (failure && core) {
                    core->itemDone(batch);
                }
                // Called even when the Core is gone, since the downloader was told of a beginning
                // and may still be held elsewhere.
                downloader->endPreparation(operation, failure);
                // On success the order is the other way round: the download has left its
                // preparation before the delegate can hear that the batch ended.
                if (!failure && core) {
                    core->itemDone(batch);
                }
            });
        });
    }

    // True when the item goes on (a stream whose qualities are read next).
    bool finishProbe(const LinkRequest& request, const std::optional<URL>& destination, Option postprocessing,
                     const std::shared_ptr<Batch>& batch,
                     const std::variant<ZRLinkProbe::Result, ZRError>& outcome) {
        if (auto* error = std::get_if<ZRError>(&outcome)) {
            // Reported under the original link, so the user recognises what they entered even if
            // it was an envelope.
            batch->failed.push_back({request.original, *error});
            return false;
        }
        const auto& result = std::get<ZRLinkProbe::Result>(outcome);
        Downloader downloader;
        switch (ZRLinkProbe::verdict(result)) {
            case ZRLinkProbe::Verdict::direct:
                downloader = HTTPDirectDownloader::make(request.link, ZRDownloadQualities::empty());
                break;
            case ZRLinkProbe::Verdict::hls:
                downloader = HLSDirectDownloader::make(request.link, ZRDownloadQualities::empty());
                break;
            case ZRLinkProbe::Verdict::dash:
                downloader = DASHDirectDownloader::make(request.link, ZRDownloadQualities::empty());
                break;
            case ZRLinkProbe::Verdict::notMedia:
                // The content type is added when the server gave one, for example "No media could
                // be found at this link. (text/html)".
                batch->failed.push_back(
                    {request.original,
                     ZRError(ZRError::ErrorType::needsUserGuidedExtraction,
                             Localized("No media could be found at this link.") +
                                 (result.contentType.empty() ? std::string()
                                                             : " (" + result.contentType + ")"))});
                return false;
        }
        configure(downloader, request, destination, postprocessing);
        // Streams still need their qualities read, so they keep the batch item open and go through
        // preparation. A direct file has all it needs from the probe and is queued as it is.
        if (ZRLinkProbe::verdict(result) != ZRLinkProbe::Verdict::direct) {
            prepareQueued(downloader, batch);
            return true;
        }
        // Applied before append(), so the delegate first sees the download with the probe's result
        // already in it.
        if (auto* direct = dynamic_cast<HTTPDirectDownloader*>(downloader.get())) {
            direct->applyProbeResult(result);
        }
        append(downloader);
        return false;
    }

    // Zero is reached once per batch, because the list's own item is released only after the last
    // slice has raised the count for its links.
    void itemDone(const std::shared_ptr<Batch>& batch) {
        if (--batch->pending == 0) {
            endBatch(batch);
        }
    }

    void endBatch(const std::shared_ptr<Batch>& batch) {
        {
            std::lock_guard lock(mutex);
            // A counter and not a flag, because lists can overlap: with two under way, the end of
            // the first leaves 1 and isProcessingLinks() stays true. It is lowered before the
            // delegate hears of the end.
            --activeBatches;
        }
        if (auto* target = liveDelegate()) {
            target->downloadsControllerDidEndProcessingLinks(*owner, batch->failed);
        }
    }

    // ---- Start policy ----

    void schedulePolicy() {
        // Many requests in one turn become one pass: a thousand appended downloads cause a single
        // look at the queue.
        if (policyScheduled) {
            return;
        }
        policyScheduled = true;
        DispatchQueue::main().async(weak_from_this(), [](Core& core) { core.runPolicy(); });
    }

    void runPolicy() {
        // Cleared first, so a request made during this pass schedules another one and is not
        // swallowed.
        policyScheduled = false;
        if (!owner || suspended) {
            return;
        }
        const auto& preferences = ZRPreferences::shared();
        // With automatic start off, the queue moves only after startDownloads() or retryAll() has
        // set it going.
        if (!preferences.get(ZRCorePreferences::automaticallyStartsDownloads) && !queueRunning) {
            return;
        }
        // The lower bound of 1 also guards the cast: a stored -1 would otherwise become a huge
        // unsigned number and lift the limit altogether.
        const auto limit = static_cast<std::size_t>(
            std::max<std::int64_t>(1, preferences.get(ZRCorePreferences::maxNumberOfConcurrentDownloads)));
        std::size_t active = inProgress().size();
        if (active >= limit) {
            return;  // nothing starts, and the queue is still going
        }
        const auto all = snapshot();
        std::vector<Downloader> waiting;
        for (const auto& downloader : all) {
            const State state = downloader->state();
            // A failed download waits for a retry. One with manual priority is left alone by
            // automatic starts and goes only when the user has set the whole queue running.
            if (state == State::ready && !downloader->error() &&
                (queueRunning || downloader->priority() != ZRDownloader::Priority::manual)) {
                waiting.push_back(downloader);
            }
        }
        // The sort must be stable: among equal priorities the order of the queue decides who
        // starts first.
        std::stable_sort(waiting.begin(), waiting.end(), [](const Downloader& a, const Downloader& b) {
            return static_cast<int>(a->priority()) > static_cast<int>(b->priority());
        });
        // With a limit of 3, one download active and four waiting, the first two start and the
        // other two stay ready for a later pass.
        for (const auto& downloader : waiting) {
            if (active >= limit) {
                break;
            }
            downloader->start();
            // Counted here without asking the downloader again, so the limit holds even if start()
            // changes the state only later.
            ++active;
        }
        // The run is over once nothing waits and nothing is active. With automatic start off,
        // downloads added afterwards then wait for the next explicit start.
        if (waiting.empty() && active == 0) {
            queueRunning = false;
        }
    }

    // ---- Persistence ----

    void scheduleSave(bool prompt) {
        // Each kind of save has its own flag, so a pending progress save never delays a prompt
        // one.
        if (prompt) {
            if (promptSaveScheduled) {
                return;
            }
            promptSaveScheduled = true;
            DispatchQueue::main().async(weak_from_this(), [](Core& core) { core.save(); });
        } else {
            // The timer is not pushed back by further progress, so a steady stream of events still
            // gets written one delay after the first of them.
            if (progressSaveScheduled) {
                return;
            }
            progressSaveScheduled = true;
            DispatchQueue::main().asyncAfter(
                DispatchTime::now() + std::chrono::duration<double>(configuration.progressSaveDelay).count(),
                weak_from_this(), [](Core& core) {
                    core.progressSaveScheduled = false;
                    core.save();
                });
        }
    }

    // Hands a snapshot of the queue to the file's writer.
    void save() {
        // Cleared here and not in the queued block, because save() is also called directly.
        promptSaveScheduled = false;
        if (!saveBlocked) {
            queueFile.save(snapshot());
        }
    }

    // Reports whether the queue was written; a blocked Core answers false without touching the
    // file.
    bool saveNow() {
        promptSaveScheduled = false;
        return !saveBlocked && queueFile.saveNow(snapshot());
    }

    void restore() {
        // Read and cleared in one step, so the reset happens once even if the flag is set from
        // another thread.
        if (ZRDownloadsController::resetQueueOnLoad.exchange(false)) {
            queueFile.reset();
            std::error_code ignored;
            // Partial data goes with the queue that owned it. The error code form is used so that
            // a missing folder does not throw.
            fs::remove_all(ZRPathUtilities::partialDownloadsDirectory(), ignored);
            ZRLog("The download queue was reset");
            return;
        }
        const auto restored = queueFile.restore();
        // Without a restored list nothing tells which partial files are still owned, so they are
        // left where they are.
        if (!restored) {
            return;
        }
        std::set<std::string> uuids;
        for (const auto& downloader : *restored) {
            uuids.insert(downloader->uuid());
            // Added without telling the delegate, which hears of them together in a later turn or
            // once it is set.
            append(downloader, false);
        }
        // Partial data that no download owns any more.
        std::error_code code;
        // If the folder cannot be opened, the error code form yields an empty range and the loop
        // is skipped.
        for (const auto& entry : fs::directory_iterator(ZRPathUtilities::partialDownloadsDirectory(), code)) {
            // Partial files are matched by name: the part before ".part" is the uuid of the
            // download that owns the file. Files with another extension are not touched.
            if (entry.path().extension() == ".part" && !uuids.contains(entry.path().stem().string())) {
                fs::remove(entry.path(), code);
            }
        }
        ZRLog("Restored " + std::to_string(restored->size()) + " downloads");
        DispatchQueue::main().async(weak_from_this(), [](Core& core) { core.announcePending(); });
    }

    // Set at creation; owner is cleared when the controller goes away.
    ZRDownloadsController* owner;
    // Declared before the queue file on purpose: members are built in this order, and the queue
    // file takes its path from here.
    const Configuration configuration;
    ZRQueueFile queueFile;
    bool saveBlocked = false;  // a core replaced in tests writes nothing more
    OperationQueue processing;
    ZRPreferences::Observation preferencesObservation;

    // Main thread only.
    ZRWeakReference<ZRDownloadsControllerDelegate> delegate;
    // Restored downloads the delegate does not know yet. While one is in here, its updates are
    // held back and its removal is silent.
    std::vector<Downloader> pendingAnnouncements;
    bool policyScheduled = false;
    bool promptSaveScheduled = false;
    bool progressSaveScheduled = false;
    // Set by pauseAllDownloaders(). It stops every start until links or downloaders are added, or
    // the user starts or retries the queue.
    bool suspended = false;
    // True while an explicit start is being worked off. It overrides the automatic start
    // preference and manual priority, but not the limit.
    bool queueRunning = false;

    // Guarded by mutex: what the getters read from any thread.
    mutable std::mutex mutex;
    std::vector<Downloader> downloads;
    std::vector<Downloader> running;  // a subset of downloads, see noteState()
    int activeBatches = 0;
    bool delayedStartScheduled = false;
};

// ---- Controller ----

namespace {

// Runs on the main thread: now when already there, else queued to it.
void onMain(const std::weak_ptr<ZRDownloadsController::Core>& weak,
            std::function<void(ZRDownloadsController::Core&)> work) {
    // On the main thread the work is done before the call returns. From any other thread it is
    // only queued, so a getter called right afterwards may still show the old state.
    if (DispatchQueue::isMainThread()) {
        if (auto core = weak.lock()) {
            work(*core);
        }
        return;
    }
    DispatchQueue::main().async(weak, std::move(work));
}

}  // namespace

ZRDownloadsController& ZRDownloadsController::shared() {
    // Never destroyed: transfers and queued work may still refer to it at exit.
    static ZRDownloadsController* controller = new ZRDownloadsController();
    return *controller;
}

ZRDownloadsController::Configuration ZRDownloadsController::defaultConfiguration() {
    Configuration configuration;
    configuration.queueFile = ZRPathUtilities::dataDirectory() / "Queue.json";
    return configuration;
}

ZRDownloadsController::ZRDownloadsController(Configuration configuration)
    : _core(std::make_shared<Core>(this, std::move(configuration))) {
    // A separate step after construction, because the observer needs weak_from_this(), which works
    // only once a shared pointer owns the Core.
    _core->startObservingPreferences();
}

// Queued blocks may still hold the Core for a moment, so the owner is cleared first: that silences
// the delegate and stops the start policy. Nothing is saved here; a caller that wants the latest
// state on disk uses saveUnfinishedDownloads() beforehand.
ZRDownloadsController::~ZRDownloadsController() {
    _core->owner = nullptr;
    _core->preferencesObservation.cancel();
    _core->processing.cancelAllOperations();
    for (const auto& downloader : _core->snapshot()) {
        // Taken off before the shutdown, so the state changes it causes do not come back as events
        // of a live queue.
        downloader->setHost({});
        downloader->suspendForShutdown();
    }
}

void ZRDownloadsController::resetSharedForTesting() {
    auto& controller = shared();
    const auto old = controller._core;
    // Writes already handed over are finished before the block is set, so none lands later among
    // the next test's files.
    old->queueFile.flush();
    old->saveBlocked = true;  // nothing of it reaches the next test's files
    old->processing.cancelAllOperations();
    // Whoever shows the queue hears it empty, so no row outlives its download.
    for (const auto& downloader : old->snapshot()) {
        old->remove(downloader);
    }
    // Cleared only after the removals, because without an owner the delegate would not have heard
    // of them.
    old->owner = nullptr;
    old->preferencesObservation.cancel();
    controller._core = std::make_shared<Core>(&controller, defaultConfiguration());
    // The delegate is carried over, so whoever shows the queue goes on with the new Core without
    // registering again.
    controller._core->delegate = old->delegate;
    controller._core->startObservingPreferences();
    resetQueueOnLoad = false;
}

ZRDownloadsControllerDelegate* ZRDownloadsController::delegate() const {
    return _core->delegate.get();
}

void ZRDownloadsController::setDelegate(ZRDownloadsControllerDelegate* delegate) {
    // Only a weak reference is kept. This touches main thread state directly, without onMain(), so
    // it must be called on the main thread.
    _core->delegate = ZRWeakReference<ZRDownloadsControllerDelegate>(delegate);
    if (delegate && !_core->pendingAnnouncements.empty()) {
        DispatchQueue::main().async(std::weak_ptr(_core), [](Core& core) { core.announcePending(); });
    }
}

void ZRDownloadsController::processLinks(const std::vector<URL>& links, std::optional<URL> customDestination,
                                         ZRDownloader::PostProcessingOption customPostprocessing) {
    // The arguments are captured by copy, because off the main thread the work runs after the
    // caller has returned.
    onMain(_core, [links, customDestination, customPostprocessing](Core& core) {
        core.processLinks(links, customDestination, customPostprocessing);
    });
}

void ZRDownloadsController::addDownloaders(const std::vector<Downloader>& downloaders) {
    onMain(_core, [downloaders](Core& core) {
        core.suspended = false;
        // One look at the queue for the whole list: lists of thousands come in.
        std::unordered_set<const ZRDownloader*> queued;
        for (const auto& downloader : core.snapshot()) {
            queued.insert(downloader.get());
        }
        for (const auto& downloader : downloaders) {
            // The insert is both test and record: null is skipped, and so is a download already
            // queued or repeated in the list. Given A, A, B with B queued, only one A is appended.
            if (downloader && queued.insert(downloader.get()).second) {
                core.append(downloader);
            }
        }
    });
}

void ZRDownloadsController::removeDownloaders(const std::vector<Downloader>& downloaders) {
    onMain(_core, [downloaders](Core& core) {
        for (const auto& downloader : downloaders) {
            if (downloader) {
                core.remove(downloader);
            }
        }
    });
}

// Acts on the downloader directly, on the caller's thread. The batch still ends as usual, because
// its item is released when processLink() returns.
void ZRDownloadsController::cancelProcessing(const Downloader& downloader) {
    if (downloader) {
        downloader->cancelPreparation();
    }
}

void ZRDownloadsController::startDownloads() {
    onMain(_core, [](Core& core) {
        core.suspended = false;
        core.queueRunning = true;
        // Runs at once and not a turn later, so the first downloads have been started by the time
        // this work is done.
        core.runPolicy();
    });
}

void ZRDownloadsController::pauseAllDownloaders() {
    onMain(_core, [](Core& core) {
        // Must be set before the first pause: each paused download frees a place, and the start
        // policy would fill it with the next one waiting.
        core.suspended = true;
        core.queueRunning = false;
        for (const auto& downloader : core.snapshot()) {
            const State state = downloader->state();
            // Downloads that are still ready are left as they are; the suspended flag is what
            // keeps them from starting.
            if (state == State::downloading || state == State::postprocessing) {
                downloader->pause();
            }
        }
    });
}

// Failed downloads are those that are finished with an error. Since this sets the queue running,
// other waiting downloads start as well, including those with manual priority.
void ZRDownloadsController::retryAll() {
    onMain(_core, [](Core& core) {
        core.suspended = false;
        core.queueRunning = true;
        for (const auto& downloader : core.snapshot()) {
            if (downloader->state() == State::finished && downloader->error()) {
                // Back to waiting; the start policy keeps to the limit.
                downloader->resetForRetry();
            }
        }
        core.runPolicy();
    });
}

std::vector<ZRDownloadsController::Downloader> ZRDownloadsController::downloaders() const {
    return _core->snapshot();
}

std::size_t ZRDownloadsController::numberOfDownloaders() const {
    std::lock_guard lock(_core->mutex);
    return _core->downloads.size();
}

std::size_t ZRDownloadsController::numberOfDownloadersInProgress() const {
    return _core->inProgress().size();
}

bool ZRDownloadsController::isProcessingLinks() const {
    std::lock_guard lock(_core->mutex);
    return _core->activeBatches > 0;
}

// The plain average over downloads in progress, not weighted by size: 0.25 and 0.75 give 0.5.
// Waiting and finished ones do not count, and with none running the result is 0.
double ZRDownloadsController::progressValue() const {
    const auto running = _core->inProgress();
    double sum = 0;
    for (const auto& downloader : running) {
        sum += downloader->progress().fraction;
    }
    return running.empty() ? 0.0 : sum / static_cast<double>(running.size());
}

// The position is valid only as long as the queue does not change, which another thread cannot
// rule out once the lock is released.
std::optional<std::size_t> ZRDownloadsController::index(const ZRDownloader* downloader) const {
    std::lock_guard lock(_core->mutex);
    for (std::size_t position = 0; position < _core->downloads.size(); ++position) {
        if (_core->downloads[position].get() == downloader) {
            return position;
        }
    }
    return std::nullopt;
}

// Counts are taken from one snapshot. Downloads that are neither running nor finished appear only
// in the total: with five, the text may read "5 downloads - 2 in progress - 1 finished - 1
// failed", leaving one that waits.
std::string ZRDownloadsController::downloaderStatistics(bool includeSpeed) const {
    const auto all = downloaders();
    if (all.empty()) {
        return Localized("No downloads");
    }
    std::size_t inProgress = 0;
    std::size_t finished = 0;
    std::size_t failed = 0;
    double speed = 0;
    for (const auto& downloader : all) {
        const State state = downloader->state();
        if (state == State::downloading || state == State::postprocessing) {
            ++inProgress;
            speed += downloader->progress().bytesPerSecond;
        } else if (state == State::finished) {
            // A finished state covers both outcomes; the error alone tells a failure from a
            // success.
            ++(downloader->error() ? failed : finished);
        }
    }
    std::string text = plural(all.size(), "download", "downloads");
    if (inProgress > 0) {
        text += " - " + std::to_string(inProgress) + " " + Localized("in progress");
    }
    if (finished > 0) {
        text += " - " + std::to_string(finished) + " " + Localized("finished");
    }
    if (failed > 0) {
        text += " - " + std::to_string(failed) + " " + Localized("failed");
    }
    if (includeSpeed && inProgress > 0) {
        text += " (" + ZRDownloader::Progress::formattedByteCount(static_cast<std::uint64_t>(speed)) + "/s)";
    }
    return text;
}

std::vector<ZRApplicationStateItem> ZRDownloadsController::applicationStateItemsDescribingQueues() const {
    const auto& preferences = ZRPreferences::shared();
    std::vector<ZRApplicationStateItem> items;
    items.push_back({"Download Queue", false, downloaderStatistics(true)});
    items.push_back({"Processing Links", false, isProcessingLinks() ? "true" : "false"});
    items.push_back(
        {"Automatic Start", false,
         std::string(preferences.get(ZRCorePreferences::automaticallyStartsDownloads) ? "on" : "off") +
             ", at most " +
             std::to_string(preferences.get(ZRCorePreferences::maxNumberOfConcurrentDownloads)) +
             " at a time"});
    // Listed only when a queue file was set aside, so the entry is missing in the normal case.
    if (auto corrupt = lastCorruptQueueFile()) {
        items.push_back({"Damaged Queue File", false, corrupt->string()});
    }
    return items;
}

// Off the main thread this waits for the main thread, so the caller must not hold anything the
// main thread needs. The answer is false when saving is blocked or the Core is gone.
bool ZRDownloadsController::saveUnfinishedDownloads() {
    if (!DispatchQueue::isMainThread()) {
        bool saved = false;
        std::weak_ptr<Core> weak = _core;
        DispatchQueue::main().syncOrNow([&] {
            if (auto core = weak.lock()) {
                saved = core->saveNow();
            }
        });
        return saved;
    }
    return _core->saveNow();
}

// Belongs at the start of a session, once: restore() adds what it reads without looking at what is
// already queued, so a second call can queue the saved downloads twice.
void ZRDownloadsController::restorePreviousSessionOrResetQueue() {
    onMain(_core, [](Core& core) { core.restore(); });
}

std::optional<std::filesystem::path> ZRDownloadsController::lastCorruptQueueFile() const {
    return _core->queueFile.keptAsideFile();
}

bool ZRDownloadsController::isDelayedStartScheduled() const {
    std::lock_guard lock(_core->mutex);
    return _core->delayedStartScheduled;
}

void ZRDownloadsController::setDelayedStartScheduled(bool scheduled) {
    std::lock_guard lock(_core->mutex);
    _core->delayedStartScheduled = scheduled;
}

// Refers into the Core, so it must not be kept across resetSharedForTesting(), which puts a new
// Core in its place.
const ZRDownloadsController::Configuration& ZRDownloadsController::configuration() const {
    return _core->configuration;
}
