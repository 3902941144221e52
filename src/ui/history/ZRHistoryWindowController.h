#pragma once

#include "ZRCoreUI/ZRNib.h"

// The history of completed downloads. Made once, on first use, and kept for
// the run; its list is still to come. Main thread only.
class ZRHistoryWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRHistoryWindowController";

    static ZRHistoryWindowController& shared();

private:
    ZRHistoryWindowController();
};
