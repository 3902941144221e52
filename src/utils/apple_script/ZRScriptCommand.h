#pragma once

#include "ZRCore/PropertyList.h"

// One command of the scripting interface, made for each call it answers and
// released after it. The arguments are kept as they were received, so a
// command sees a missing or wrongly typed argument for what it is.
class ZRScriptCommand {
public:
    explicit ZRScriptCommand(PropertyList::Dictionary arguments = {}) : arguments_(std::move(arguments)) {}
    virtual ~ZRScriptCommand() = default;

    const PropertyList::Dictionary& arguments() const { return arguments_; }

    // Does the command's work and answers the caller's number. Main thread.
    virtual int performDefaultImplementation() = 0;

private:
    PropertyList::Dictionary arguments_;
};
