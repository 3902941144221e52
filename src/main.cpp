#include <memory>

#include "ZRAppDelegate.h"

int main(int argc, char** argv) {
    return ZRApplication::shared().run(argc, argv, [] { return std::make_unique<ZRAppDelegate>(); });
}
