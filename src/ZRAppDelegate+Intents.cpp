// The intents that hand links over with a post-processing and a destination.
#include "ZRAppDelegate+Intents.h"

#include <gio/gio.h>

#include <algorithm>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ui/import/ImportFromFileViewController.h"

namespace {

// Takes links that arrive over D-Bus and turns them into downloads. handleMethodCall unpacks and
// checks the arguments, fills an intent and gives it to a handler, whose handle() refuses missing
// input and passes the links to _handleURLs. That settles the destination folder and starts
// addInSlices, which queues the downloaders and sends links without a downloader class to link
// processing. The answer travels back through the completions to reply(). A long list outlives the
// call that brought it, so its state sits in a shared SlicedAddition.
std::string destinationDescription(const std::optional<ZRIntentFile>& destination) {
    if (!destination) {
        return "none";
    }
    return destination->fileURL ? "a folder" : "no file URL";
}

std::string postprocessingDescription(ZRPostprocessing postprocessing) {
    return std::to_string(static_cast<int>(postprocessing));
}

// Exactly 1 takes the singular; 0 takes the plural, as when no link had a downloader class: "Added
// 0 downloads;". The number is put in by text replacement, so a translation has to keep "%li" as
// it stands.
std::string countText(std::size_t count, std::string_view one, std::string_view many) {
    return count == 1 ? Localized(one)
                      : ZRString::replacingOccurrences(Localized(many), "%li", std::to_string(count));
}

// Response adds no fields to ZRIntentResponse, but a base object does not convert to it, hence the
// copy field by field. A field added to the base has to be copied here too.
template <class Response>
Response make(const ZRIntentResponse& response) {
    Response made;
    made.code = response.code;
    made.message = response.message;
    return made;
}

ZRIntentResponse failure(std::string message) {
    return ZRIntentResponse{ZRIntentResponseCode::failure, std::move(message)};
}

// Links taken from a list in one turn of the main loop.
constexpr std::size_t kURLsPerTurn = 500;

// Long lists join the queue a slice per main-loop turn, so the window keeps
// answering; the answer comes once the last slice is in.
struct SlicedAddition {
    // A copy of its own: later slices run after the caller's list may be gone.
    std::vector<URL> urls;
    ZRDownloader::PostProcessingOption option;
    std::optional<URL> folder;
    // Empty, or a sentence with a leading space, so that it can be appended straight to the
    // message.
    std::string note;
    std::function<void(const ZRIntentResponse&)> completion;
    // Index of the first link not yet taken; it carries the position from one turn to the next.
    std::size_t next = 0;
    std::size_t made = 0;
    std::vector<URL> rest;  // for link processing
};

// Takes up to kURLsPerTurn links from work->next on, then queues itself again while links remain.
// 1200 links make three turns: 0 to 499, 500 to 999 and 1000 to 1199, the last one cut short by
// std::min.
void addInSlices(const std::shared_ptr<SlicedAddition>& work) {
    std::vector<std::shared_ptr<ZRDownloader>> downloaders;
    const std::size_t end = std::min(work->urls.size(), work->next + kURLsPerTurn);
    for (; work->next < end; ++work->next) {
        const URL& url = work->urls[work->next];
        if (const ZRDownloaderClass* type = ZRDownloader::downloaderClass(url)) {
            auto downloader = type->make(url, ZRDownloadQualities::empty());
            downloader->setPostprocessingOption(work->option);
            downloader->setCustomDestinationFolderURL(work->folder);
            downloaders.push_back(std::move(downloader));
        } else {
            work->rest.push_back(url);
        }
    }
    auto& engine = ZRDownloadsController::shared();
    // The downloaders of a slice join the queue in one call, not one by one.
    engine.addDownloaders(downloaders);
    work->made += downloaders.size();
    if (work->next < work->urls.size()) {
        // The captured pointer keeps the work alive between turns. The first slice runs directly
        // in the caller, so a list of up to 500 links is answered without waiting for the main
        // queue.
        DispatchQueue::main().async([work] { addInSlices(work); });
        return;
    }
    if (work->rest.empty()) {
        work->completion(ZRIntentResponse{
            ZRIntentResponseCode::success,
            countText(work->made, "Added 1 download.", "Added %li downloads.") + work->note});
        return;
    }
    // Links without a downloader class were gathered over all slices, so link processing starts
    // once, with the whole set. With 3 downloads made and 1 link left, the English answer reads
    // "Added 3 downloads; 1 link is being processed."
    engine.processLinks(work->rest, work->folder, work->option);
    work->completion(ZRIntentResponse{
        ZRIntentResponseCode::inProgress,
        countText(work->made, "Added 1 download;", "Added %li downloads;") + " " +
            countText(work->rest.size(), "1 link is being processed.", "%li links are being processed.") +
            work->note});
}

}  // namespace

std::optional<ZRIntentFile> ZRIntentFile::fromString(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    ZRIntentFile file;
    file.name = text;
    if (text.starts_with("file:")) {
        if (auto url = URL::fromString(text); url && url->isFileURL() && !url->fileSystemPath().empty()) {
            file.fileURL = URL::fileURL(url->fileSystemPath(), true);
        }
    } else if (text.starts_with("/")) {
        file.fileURL = URL::fileURL(text, true);
    } else if (text == "~" || text.starts_with("~/")) {
        // "~/Movies" loses two characters and gives "Movies" below the home folder. "~" has only
        // one, so the offset becomes 1 and the rest is empty; substr(2) would throw there.
        file.fileURL = URL::fileURL(
            ZRFileUtilities::homeDirectory() / text.substr(std::min<std::size_t>(2, text.size())), true);
    }
    return file;
}

std::string ZRDownloadURLsIntent::description() const {
    return "<ZRDownloadURLsIntent urls: " + (urls ? std::to_string(urls->size()) : std::string("none")) +
           ", postprocessing: " + postprocessingDescription(postprocessing) +
           ", destination: " + destinationDescription(destination) + ">";
}

std::string ZRDownloadURLsInTextIntent::description() const {
    return "<ZRDownloadURLsInTextIntent text: " +
           (text ? std::to_string(text->size()) + " characters" : std::string("none")) +
           ", postprocessing: " + postprocessingDescription(postprocessing) +
           ", destination: " + destinationDescription(destination) + ">";
}

std::unique_ptr<ZRAppDelegate::DownloadURLsHandler> ZRAppDelegate::DownloadURLsHandler::handlerFor(
    const ZRIntent& intent) {
    ZRLog("Received intent: " + intent.description());
    // A type added here also needs a handle() overload and a branch in handleMethodCall that calls
    // it.
    if (dynamic_cast<const ZRDownloadURLsIntent*>(&intent) ||
        dynamic_cast<const ZRDownloadURLsInTextIntent*>(&intent)) {
        return std::make_unique<DownloadURLsHandler>();
    }
    return nullptr;
}

void ZRAppDelegate::DownloadURLsHandler::handle(const ZRDownloadURLsIntent& intent,
                                                const URLsCompletion& completion) {
    if (!intent.urls || intent.urls->empty()) {
        completion(make<ZRDownloadURLsIntentResponse>(failure(Localized("No URLs were given."))));
        return;
    }
    // The lambda holds a copy of the completion, since it may run in a later main-loop turn, when
    // the reference passed in is no longer valid.
    _handleURLs(*intent.urls, intent.postprocessing, intent.destination,
                [completion](const ZRIntentResponse& response) {
                    completion(make<ZRDownloadURLsIntentResponse>(response));
                });
}

void ZRAppDelegate::DownloadURLsHandler::handle(const ZRDownloadURLsInTextIntent& intent,
                                                const TextCompletion& completion) {
    // Only a missing text is refused here; a text that is there but yields no links gets the other
    // answer below.
    if (!intent.text) {
        completion(make<ZRDownloadURLsInTextIntentResponse>(failure(Localized("No text was given."))));
        return;
    }
    const auto urls = allURLs(*intent.text);
    // Nothing was done: saying success would hide that the text held no link.
    if (urls.empty()) {
        completion(
            make<ZRDownloadURLsInTextIntentResponse>(failure(Localized("No URL was found in the text."))));
        return;
    }
    _handleURLs(urls, intent.postprocessing, intent.destination,
                [completion](const ZRIntentResponse& response) {
                    completion(make<ZRDownloadURLsInTextIntentResponse>(response));
                });
}

// A refused folder does not fail the intent: folder stays empty, the downloads are made all the
// same, and the reason goes into note, which addInSlices appends to whichever answer it gives.
void ZRAppDelegate::DownloadURLsHandler::_handleURLs(const std::vector<URL>& urls,
                                                     ZRPostprocessing postprocessing,
                                                     const std::optional<ZRIntentFile>& destination,
                                                     const ResponseCompletion& completion) {
    const ZRDownloader::PostProcessingOption option = postprocessing;

    std::optional<URL> folder;
    std::string note;
    if (destination && destination->fileURL) {
        std::string reason;
        const auto path = destination->fileURL->fileSystemPath();
        if (auto accepted = ImportFromFileViewController::URLToImport::acceptableDestinationFolder(
                path.string(), &reason)) {
            folder = URL::fileURL(*accepted, true);
        } else {
            ZRLog("Not using the intent's destination folder because " + reason);
            note =
                " " + ZRString::replacingOccurrences(
                          Localized("The destination folder was not used because %@; the downloads go to the "
                                    "download folder."),
                          "%@", reason);
        }
    }

    addInSlices(std::make_shared<SlicedAddition>(SlicedAddition{urls, option, folder, note, completion}));
}

// ---- The D-Bus interface ----

namespace {

// Uses up the invocation, so it may run only once for a call. Refusals sent through here are
// ordinary replies with the failure code, unlike the D-Bus errors that handleMethodCall returns
// itself. The "(is)" is the code and the message.
void reply(GDBusMethodInvocation* invocation, const ZRIntentResponse& response) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(is)", static_cast<int>(response.code), response.message.c_str()));
}

// The range is checked before the cast, with customScript as the upper end: 0 to 5 pass, -1 and 6
// give nothing. A choice added after customScript is refused until this bound moves.
std::optional<ZRPostprocessing> postprocessingFrom(gint32 raw) {
    if (raw < 0 || raw > static_cast<int>(ZRPostprocessing::customScript)) {
        return std::nullopt;
    }
    return static_cast<ZRPostprocessing>(raw);
}

}  // namespace

// Each way out has to answer the invocation exactly once, or the caller is left waiting. Early
// returns answer on the spot; past the handler check, the completion does it.
void ZRIntentsInterface::handleMethodCall(const char* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation) {
    const std::string name = method;
    std::unique_ptr<ZRIntent> intent;
    gint32 raw = 0;
    const gchar* destinationText = "";
    std::size_t length = 0;
    if (name == "DownloadURLs") {
        auto made = std::make_unique<ZRDownloadURLsIntent>();
        GVariant* list = nullptr;
        // "@as" hands over a reference to the array, released below. "&s" only lends the string:
        // destinationText points into parameters and must not be freed.
        g_variant_get(parameters, "(@asi&s)", &list, &raw, &destinationText);
        gsize count = 0;
        // The array of pointers is ours, but the strings still belong to list. That is why g_free
        // takes the array alone, and why the unparsed entry is kept as a std::string.
        const gchar** items = g_variant_get_strv(list, &count);
        std::vector<URL> urls;
        std::optional<std::string> unparsed;
        for (gsize i = 0; i < count; ++i) {
            // Bytes are summed over all entries, so the limit holds for the list as a whole and
            // not for a single link.
            length += std::string_view(items[i]).size();
            if (auto url = URL::fromString(items[i])) {
                urls.push_back(*url);
            } else if (!unparsed) {
                // The first wrong entry is the one reported. The loop still runs on to complete
                // the length, and a list that is too long is refused for that first.
                unparsed = items[i];
            }
        }
        // Released before the checks, so that their early returns leave nothing behind.
        g_free(items);
        g_variant_unref(list);
        if (length > ZRAppDelegate::kMaximumServicesTextLength) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                                  "The list is too long.");
            return;
        }
        // A list with a wrong entry is refused whole, so the caller can mend it and send it again.
        if (unparsed) {
            reply(invocation, failure(ZRString::replacingOccurrences(Localized("\"%@\" is not a URL."), "%@",
                                                                     unparsed->substr(0, 200))));
            return;
        }
        made->urls = std::move(urls);
        intent = std::move(made);
    } else if (name == "DownloadURLsInText") {
        auto made = std::make_unique<ZRDownloadURLsInTextIntent>();
        const gchar* text = nullptr;
        g_variant_get(parameters, "(&si&s)", &text, &raw, &destinationText);
        if (std::string_view(text).size() > ZRAppDelegate::kMaximumServicesTextLength) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                                  "The text is too long.");
            return;
        }
        made->text = text;
        intent = std::move(made);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such intent.");
        return;
    }
    const auto postprocessing = postprocessingFrom(raw);
    if (!postprocessing) {
        reply(invocation, failure(ZRString::replacingOccurrences(
                              Localized("There is no post-processing %li."), "%li", std::to_string(raw))));
        return;
    }
    const auto destination = ZRIntentFile::fromString(destinationText);
    // The base type has neither field, so the choice and the destination are set through the
    // concrete type.
    if (auto* urls = dynamic_cast<ZRDownloadURLsIntent*>(intent.get())) {
        urls->postprocessing = *postprocessing;
        urls->destination = destination;
    } else if (auto* text = dynamic_cast<ZRDownloadURLsInTextIntent*>(intent.get())) {
        text->postprocessing = *postprocessing;
        text->destination = destination;
    }
    auto handler = ZRAppDelegate::DownloadURLsHandler::handlerFor(*intent);
    // An intent type built above but unknown to handlerFor ends here, and its call is still
    // answered.
    if (!handler) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such intent.");
        return;
    }
    if (auto* urls = dynamic_cast<ZRDownloadURLsIntent*>(intent.get())) {
        // The bare pointer stays valid until reply() uses it up, which for a long list happens
        // turns after this function has returned.
        handler->handle(*urls, [invocation](const ZRDownloadURLsIntentResponse& response) {
            reply(invocation, response);
        });
    } else if (auto* text = dynamic_cast<ZRDownloadURLsInTextIntent*>(intent.get())) {
        handler->handle(*text, [invocation](const ZRDownloadURLsInTextIntentResponse& response) {
            reply(invocation, response);
        });
    }
}
