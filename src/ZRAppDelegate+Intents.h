#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZRAppDelegate.h"
#include "ZRCore/URL.h"

// The intents by which other programs hand links to Lumora (the D-Bus
// interface com.quenbright.Lumora.Intents), with the post-processing and the
// destination folder of the downloads they make.

// The intents' post-processing choice: the raw values are the download's
// own (0 the user's default, 1 none, 2 MP4, 3 audio only, 4 Morvane, 5 custom
// script), so the choice is passed on unchanged.
using ZRPostprocessing = ZRDownloader::PostProcessingOption;

// The response codes of both intents; raw values fixed.
enum class ZRIntentResponseCode : int {
    unspecified = 0,
    ready = 1,
    continueInApp = 2,
    inProgress = 3,  // some links went to link processing
    success = 4,     // every link became a download at once
    failure = 5,     // nothing to do: no URL list, an empty one, no text, or no URL in it
    failureRequiringAppLaunch = 6,
};
using ZRDownloadURLsIntentResponseCode = ZRIntentResponseCode;
using ZRDownloadURLsInTextIntentResponseCode = ZRIntentResponseCode;

// A file the caller names; it may have no file URL (anything that is no local path).
struct ZRIntentFile {
    std::optional<URL> fileURL;
    std::string name;

    // From the interface's text: "" is no file, a file URI or an absolute
    // (or "~/") path has a file URL, anything else has none.
    static std::optional<ZRIntentFile> fromString(const std::string& text);
};

struct ZRIntent {
    virtual ~ZRIntent() = default;
    // For the log: what was asked, never the links themselves.
    virtual std::string description() const = 0;
};

struct ZRDownloadURLsIntent : ZRIntent {
    std::optional<std::vector<URL>> urls;
    ZRPostprocessing postprocessing = ZRPostprocessing::defaultPreference;
    std::optional<ZRIntentFile> destination;
    std::string description() const override;
};

struct ZRDownloadURLsInTextIntent : ZRIntent {
    std::optional<std::string> text;
    ZRPostprocessing postprocessing = ZRPostprocessing::defaultPreference;
    std::optional<ZRIntentFile> destination;
    std::string description() const override;
};

// The answer: the code, and for people what happened.
struct ZRIntentResponse {
    ZRIntentResponseCode code = ZRIntentResponseCode::unspecified;
    std::string message;
};
struct ZRDownloadURLsIntentResponse : ZRIntentResponse {};
struct ZRDownloadURLsInTextIntentResponse : ZRIntentResponse {};

// Handles one intent: downloads for the links whose downloader class is
// known are added at once, the other links go to link processing. A new
// handler serves each intent; it keeps nothing. The completion runs exactly
// once: before handle() returns, or for a list of thousands once its last
// slice joined the queue (a slice per main-loop turn). Main thread.
//
// The destination is used only when it is an existing folder inside the home
// folder with no hidden component (the rule of a link list's custom path);
// otherwise the downloads go to the download folder and the message says why.
class ZRAppDelegate::DownloadURLsHandler {
public:
    using URLsCompletion = std::function<void(const ZRDownloadURLsIntentResponse&)>;
    using TextCompletion = std::function<void(const ZRDownloadURLsInTextIntentResponse&)>;

    void handle(const ZRDownloadURLsIntent& intent, const URLsCompletion& completion);
    void handle(const ZRDownloadURLsInTextIntent& intent, const TextCompletion& completion);

    // The handler for one of the two intents, with a log line; nothing for any other intent.
    static std::unique_ptr<DownloadURLsHandler> handlerFor(const ZRIntent& intent);

    static constexpr const char* kInterfaceName = "com.quenbright.Lumora.Intents";
    // The interface's description in the resources.
    static constexpr const char* kInterfaceResource =
        "/com/quenbright/Lumora/dbus/com.quenbright.Lumora.Intents.xml";

private:
    using ResponseCompletion = std::function<void(const ZRIntentResponse&)>;
    void _handleURLs(const std::vector<URL>& urls, ZRPostprocessing postprocessing,
                     const std::optional<ZRIntentFile>& destination, const ResponseCompletion& completion);
};

typedef struct _GVariant GVariant;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace ZRIntentsInterface {
// Answers one call of the interface's methods.
void handleMethodCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
}  // namespace ZRIntentsInterface
