#include "ZRAppDelegate.h"
#include "ui/main_window/ZRMainWindowQueueManager.h"
#include "utils/ZRMainLoopProbe.h"

int main(int argc, char** argv) {
    ZRMainLoopProbe::startIfAsked([] {
        auto* delegate = ZRAppDelegate::sharedDelegate();
        return delegate && delegate->queueManager() ? delegate->queueManager()->downloaders().size() : 0;
    });
    // The application makes its delegate, with the main window, once it starts up.
    return ZRApplication::shared().run(argc, argv, [] { return ZRAppDelegate::instantiateMainNib(); });
}
