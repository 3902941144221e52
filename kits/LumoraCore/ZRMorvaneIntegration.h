#pragma once

#include <string>

// The hand-over of downloads to the converter product Morvane. Morvane is a
// macOS program: on Linux it is never installed, so nothing is ever sent.
class ZRMorvaneIntegration {
public:
    static ZRMorvaneIntegration& shared();

    bool isInstalled() const { return false; }

    ZRMorvaneIntegration(const ZRMorvaneIntegration&) = delete;
    ZRMorvaneIntegration& operator=(const ZRMorvaneIntegration&) = delete;

private:
    ZRMorvaneIntegration();
};
