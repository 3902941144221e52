// lumora-share ITEM...: hands shared links and files to Lumora.
#include <glib.h>

#include <filesystem>
#include <iostream>

#include "Platform/Workspace.h"
#include "ZRCore/ZRLog.h"
#include "share_menu/ShareViewController.h"

int main(int argc, char** argv) {
    std::vector<std::string> items(argv + 1, argv + argc);
    // Help is recognised only as the sole argument; next to other items "-h" is treated as an item
    // to share.
    if (items.size() == 1 && (items[0] == "--help" || items[0] == "-h")) {
        std::cout << "Usage: lumora-share URL-OR-FILE...\nHands the links and files to Lumora's queue.\n";
        return 0;
    }
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    int status = 0;
    // The opener runs inside loadView, so status is already final when main returns it. Catching
    // the error here turns a failed hand-off into exit code 1.
    ShareViewController controller([&status](const std::vector<std::string>& urls) {
        try {
            GDBusConnection* bus = Workspace::sessionBus();
            // Lumora is started when needed and comes to the front.
            Workspace::openURLs(bus, Workspace::kLumoraApplicationID, urls, true);
            g_object_unref(bus);
        } catch (const Workspace::Error& failure) {
            std::cerr << "lumora-share: " << failure.what() << "\n";
            status = 1;
        }
    });
    // loadView also returns 0 for an empty argument list; that case prints nothing here and exits
    // with 0.
    if (controller.loadView(items, folder) == 0 && !items.empty()) {
        std::cerr << "lumora-share: nothing to share: no item is a URL or an existing file\n";
        return 1;
    }
    return status;
}
