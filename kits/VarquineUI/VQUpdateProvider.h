#pragma once

#include "ZRCore/ZRObject.h"

// What the support dialog needs of the application's update provider: a
// check the user can start from the dialog. Main thread. Held weakly.
class VQUpdateProvider : public virtual ZRObject {
public:
    virtual ~VQUpdateProvider() = default;
    virtual void checkForUpdates(const void* sender) = 0;
};
