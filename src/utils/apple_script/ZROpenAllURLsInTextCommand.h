#pragma once

#include "utils/apple_script/ZRScriptCommand.h"

// Hands every link found in a text to the engine's link processing.
class ZROpenAllURLsInTextCommand : public ZRScriptCommand {
public:
    static constexpr const char* kTextArgumentKey = "inText";
    static constexpr int kNoLinks = 0;
    static constexpr int kLinksHandedOver = 1;

    using ZRScriptCommand::ZRScriptCommand;

    // 0 without a text under "inText" or without links in it; else 1, once
    // the links went to the engine (whatever becomes of them there).
    int performDefaultImplementation() override;
};
