#pragma once

#include "ZRCoreUI/ZRNib.h"

// The extractor debugger: runs a link through the engine's extractors and
// shows what each finds. Its controls are still to come.
class ZRDownloaderDebuggerWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRDownloaderDebuggerWindowController";
    ZRDownloaderDebuggerWindowController();
};
