/*
 * Checks that on Linux the shared integration reports itself as absent through empty answers
 * instead of failing.
 */
#include "LumoraCoreUI/ZRMorvaneIntegration.h"

#include <gtest/gtest.h>

namespace {

TEST(ZRMorvaneIntegrationTest, MorvaneIsNotInstalledOnLinux) {
    auto& morvane = ZRMorvaneIntegration::shared();
    EXPECT_FALSE(morvane.isInstalled());
    EXPECT_FALSE(morvane.isIntegrable());
    EXPECT_FALSE(ZRMorvaneIntegration::isAvailable());
    EXPECT_TRUE(morvane.availablePresets().empty());
    EXPECT_TRUE(morvane.availableInstallations().empty());
    EXPECT_FALSE(morvane.integrableVersion());
    EXPECT_NE(morvane.availabilityText().find("not available on Linux"), std::string::npos);
    // The menu is dereferenced straight away, so presetMenu must hand back an object with no items
    // here, not a null pointer.
    EXPECT_EQ(morvane.presetMenu("app.preset", std::nullopt)->get_n_items(), 0);
    EXPECT_FALSE(morvane.convertFile(URL::fileURL("/tmp/a.mp4"), std::nullopt));
    EXPECT_EQ(ZRMorvaneIntegration::allowedMorvaneBundleIdentifiers().size(), 3u);
}

}  // namespace
