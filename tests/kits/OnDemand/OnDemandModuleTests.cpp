#include "OnDemand/OnDemandModule.h"
#include "OnDemand/SoundModule.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The programs of the build tree find the modules built beside them; a
// module that is not there is no interface, as often as it is asked for.
TEST(OnDemandModuleTest, BuiltModulesOpenOnceAndAMissingOneIsNone) {
    EXPECT_TRUE(std::filesystem::exists(OnDemandModule::directory() / "lumora-sound.so"))
        << OnDemandModule::directory();
    auto* sound = OnDemandModule::interface<SoundModule::Interface>(SoundModule::kName);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(OnDemandModule::interface<SoundModule::Interface>(SoundModule::kName), sound) << "opened once";
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(OnDemandModule::interface("lumora-no-such-module"), nullptr);
    }
}

}  // namespace
