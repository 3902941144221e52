// The extension host's input as a browser could send it: frames read as the
// host's reader does, each message handed to the host, whose replies are
// framed again. The workspace is not reached.
#include "FuzzSupport.h"

#include "safari_extension/ExtensionHost.h"
#include "safari_extension/NativeMessaging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t opened = 0;
    ExtensionHost host(
        [](const nlohmann::json& reply) { NativeMessaging::encodeFrame(reply.dump()); },
        [&opened](const std::string&, bool) { ++opened; },
        [](SafariPreferences::Keys key) { return key == SafariPreferences::Keys::passCookiesToLumora; });
    std::string_view input = fuzz::text(data, size);
    // A small cap, so that the fuzzer meets oversized lengths as well.
    constexpr std::size_t kCap = 4096;
    for (;;) {
        const auto frame = NativeMessaging::readFrame(input, kCap);
        if (frame.status != NativeMessaging::Frame::Status::complete) {
            break;
        }
        host.handleMessage(frame.payload);
        input.remove_prefix(frame.consumed);
    }
    SafariExtensionHandler::pendingSubmissionIDs().clear();
    return 0;
}
