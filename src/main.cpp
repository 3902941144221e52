#include "ZRAppDelegate.h"

int main(int argc, char** argv) {
    // The application makes its delegate, with the main window, once it starts up.
    return ZRApplication::shared().run(argc, argv, [] { return ZRAppDelegate::instantiateMainNib(); });
}
