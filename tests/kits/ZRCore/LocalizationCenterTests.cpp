#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <libintl.h>

#include "ZRCore/ZRLocalizationCenter.h"

TEST(ZRLocalizationCenterTest, BundlesAreDomainsRegisteredUnderTheirIdentifiers) {
    auto& center = ZRLocalizationCenter::shared();
    center.registerBundle("lumora", "com.quenbright.lumora");
    center.registerBundle("varquine-tests", "com.quenbright.varquine", "/opt/varquine/locale");
    EXPECT_EQ(center.domain("com.quenbright.lumora"), "lumora");
    EXPECT_EQ(center.domain("com.quenbright.varquine"), "varquine-tests");
    EXPECT_FALSE(center.domain("com.quenbright.unknown"));

    // The domain is bound to its catalogue folder; the application's keeps its own: the
    // catalogues built beside the program, else the installed ones.
    EXPECT_STREQ(bindtextdomain("varquine-tests", nullptr), "/opt/varquine/locale");
    const std::string beside = LUMORA_BINARY_DIR "/share/locale";
    const bool built = std::filesystem::exists(beside + "/en/LC_MESSAGES/lumora.mo");
    EXPECT_EQ(std::string(bindtextdomain("lumora", nullptr)), built ? beside : std::string(LUMORA_LOCALEDIR));

    // Registering again moves the identifier and keeps its place.
    center.registerBundle("varquine-other", "com.quenbright.varquine");
    EXPECT_EQ(center.domain("com.quenbright.varquine"), "varquine-other");
    const auto identifiers = center.registeredIdentifiers();
    ASSERT_EQ(identifiers.size(), 2u);
    EXPECT_EQ(identifiers[0], "com.quenbright.lumora");
    EXPECT_EQ(identifiers[1], "com.quenbright.varquine");

    // Without a translation the English text comes back, for known and unknown identifiers.
    EXPECT_EQ(center.localized("Preferences", "com.quenbright.varquine"), "Preferences");
    EXPECT_EQ(center.localized("Preferences", "com.quenbright.unknown"), "Preferences");
}
