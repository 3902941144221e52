/*
 * Creates the one integration object on first use and never destroys it, so references stay valid
 * during exit.
 */
#include "LumoraCore/ZRMorvaneIntegration.h"

#include "ZRCore/ZRLog.h"

ZRMorvaneIntegration& ZRMorvaneIntegration::shared() {
    static auto* integration = new ZRMorvaneIntegration();
    return *integration;
}

ZRMorvaneIntegration::ZRMorvaneIntegration() {
    ZRDebugLog("Morvane is not available on this system");
}
