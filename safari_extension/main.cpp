// lumora-extension-host: the browsers start it for Lumora's WebExtension and
// talk to it in native-messaging frames on standard input and output.
#include <glib.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "Platform/Workspace.h"
#include "ZRCore/ZRLog.h"
#include "safari_extension/ExtensionHost.h"
#include "safari_extension/NativeMessaging.h"

namespace {

// False once the browser no longer reads.
bool writeAll(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void reply(const nlohmann::json& message) {
    if (!writeAll(NativeMessaging::encodeFrame(message.dump()))) {
        ZRLog("The browser closed its end; the host ends");
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Standard output is the browser's channel: every log line goes to standard error.
    g_log_writer_default_set_use_stderr(TRUE);
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!ExtensionHost::isAllowedCaller(arguments)) {
        ZRLog("Refused a caller that is not Lumora's browser extension");
        reply(ExtensionHost::errorReply("This host talks only to Lumora's browser extension."));
        return 2;
    }

    GDBusConnection* bus = nullptr;
    ExtensionHost host(reply, [&bus](const std::string& url, bool activate) {
        try {
            if (!bus) {
                bus = Workspace::sessionBus();
            }
            Workspace::openURLs(bus, Workspace::kLumoraApplicationID, {url}, activate);
        } catch (const Workspace::Error& error) {
            // The reason, never the link: it may carry cookies.
            ZRLog(std::string("Could not hand the link to Lumora: ") + error.what());
        }
    });

    NativeMessaging::Reader reader(STDIN_FILENO);
    for (;;) {
        auto result = reader.next();
        switch (result.status) {
            case NativeMessaging::Reader::Status::message:
                host.handleMessage(result.payload);
                break;
            case NativeMessaging::Reader::Status::end:
                g_clear_object(&bus);
                return 0;
            case NativeMessaging::Reader::Status::truncated:
                ZRLog("The browser's last message ends before the length it announced");
                g_clear_object(&bus);
                return 1;
            case NativeMessaging::Reader::Status::readFailed:
                ZRLog("Could not read from the browser");
                g_clear_object(&bus);
                return 1;
            case NativeMessaging::Reader::Status::oversized: {
                const std::string message =
                    "A message of " + std::to_string(result.length) + " bytes is larger than the " +
                    std::to_string(NativeMessaging::kMaximumMessageSize) + " bytes allowed.";
                ZRLog(message);
                // The rest of the stream cannot be trusted to be framed any more.
                reply(ExtensionHost::errorReply(message));
                g_clear_object(&bus);
                return 1;
            }
        }
    }
}
