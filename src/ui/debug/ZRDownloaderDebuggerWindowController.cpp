#include "ui/debug/ZRDownloaderDebuggerWindowController.h"

ZRDownloaderDebuggerWindowController::ZRDownloaderDebuggerWindowController() : ZRWindowController(kNibName) {}
