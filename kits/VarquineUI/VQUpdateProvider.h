#pragma once

// What the support dialog needs of the application's update provider: a
// check the user can start from the dialog. Main thread.
class VQUpdateProvider {
public:
    virtual ~VQUpdateProvider() = default;
    virtual void checkForUpdates(const void* sender) = 0;
};
