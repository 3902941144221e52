// link-sender [URL...]: opens the URLs (or, without arguments, the lines of
// standard input) with Lumora.
#include <unistd.h>

#include <iostream>
#include <iterator>

#include "Platform/Workspace.h"
#include "automator_action/LinkSender.h"

namespace {

// Input larger than this is no list of links.
constexpr std::size_t kMaximumInputSize = 16 * 1024 * 1024;

int fail(const LinkSender::ErrorInformation& error) {
    std::cerr << "link-sender: error " << error.number << ": " << error.message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << "Usage: link-sender [URL...]\n"
                     "Opens the URLs with Lumora; without arguments, one URL per line of standard input.\n";
        return 0;
    }
    std::optional<std::string> standardInput;
    // A terminal would wait for typing; read only from a pipe or a file.
    if (arguments.empty() && !::isatty(STDIN_FILENO)) {
        std::string text;
        char chunk[65536];
        while (std::cin.read(chunk, sizeof(chunk)) || std::cin.gcount() > 0) {
            text.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
            if (text.size() > kMaximumInputSize) {
                return fail({LinkSender::kErrorNumber, "Invalid input."});
            }
        }
        standardInput = std::move(text);
    }
    const auto items = LinkSender::inputItems(arguments, standardInput);
    const auto input = LinkSender::readInput(items);
    if (input.error) {
        return fail(*input.error);
    }
    GDBusConnection* bus = nullptr;
    try {
        bus = Workspace::sessionBus();
    } catch (const Workspace::Error& error) {
        return fail({LinkSender::kErrorNumber, error.what()});
    }
    const auto error = LinkSender::_sendURLs(bus, input.urls);
    g_object_unref(bus);
    return error ? fail(*error) : 0;
}
