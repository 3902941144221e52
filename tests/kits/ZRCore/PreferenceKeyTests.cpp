/*
 * Checks that typed keys, each pairing a raw key string with a default, read and write through the
 * shared preferences store. A raw value of the wrong type reads as the key's default, written
 * values return after a synchronize and a fresh store, and setting an empty optional removes the
 * entry. Each test begins by dropping the shared store, because it is one object for the whole
 * process.
 */
#include <gtest/gtest.h>

#include "ZRCore/ZRPreferenceKey.h"

namespace {

enum class Mode : int { single = 0, all = 1, none = 2 };

constexpr ZRPreferenceKey<bool> kStartsDownloads{"ZRTestStartsDownloads", true};
constexpr ZRPreferenceKey<std::int64_t> kConcurrent{"ZRTestConcurrent", 3};
constexpr ZRPreferenceKey<Mode> kMode{"ZRTestMode", Mode::single};
const ZRPreferenceKey<std::optional<std::string>> kFFmpegPath{"ZRTestFFmpegPath", std::nullopt};

class PreferenceKeyTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    ZRPreferences& preferences() { return ZRPreferences::shared(); }
};

TEST_F(PreferenceKeyTest, AbsentOrMisshapenValuesReadAsTheDefault) {
    EXPECT_TRUE(preferences().get(kStartsDownloads));
    EXPECT_EQ(preferences().get(kConcurrent), 3);
    EXPECT_EQ(preferences().get(kMode), Mode::single);
    EXPECT_EQ(preferences().get(kFFmpegPath), std::nullopt);

    // Raw writes through the key's string bypass the typed set, so a value of the wrong type can
    // be stored. Reading kConcurrent then finds text where an integer belongs and yields 3.
    preferences().set(kStartsDownloads.key, PropertyList(std::string("yes")));
    preferences().set(kConcurrent.key, PropertyList(std::string("many")));
    preferences().set(kFFmpegPath.key, PropertyList(true));
    EXPECT_TRUE(preferences().get(kStartsDownloads));
    EXPECT_EQ(preferences().get(kConcurrent), 3);
    EXPECT_EQ(preferences().get(kFFmpegPath), std::nullopt);
}

TEST_F(PreferenceKeyTest, WrittenValuesSurviveASynchronizeAndReload) {
    preferences().set(kStartsDownloads, false);
    preferences().set(kConcurrent, std::int64_t{7});
    preferences().set(kMode, Mode::none);
    preferences().set(kFFmpegPath, std::optional<std::string>("/usr/bin/ffmpeg"));
    // Must come before the reset, which drops whatever is held in memory.
    ASSERT_TRUE(preferences().synchronize());

    ZRPreferences::resetSharedForTesting();
    EXPECT_FALSE(preferences().get(kStartsDownloads));
    EXPECT_EQ(preferences().get(kConcurrent), 7);
    EXPECT_EQ(preferences().get(kMode), Mode::none);
    EXPECT_EQ(preferences().get(kFFmpegPath), "/usr/bin/ffmpeg");
    // The raw key is the one given, so older readers of the key see the same value.
    EXPECT_EQ(preferences().integer("ZRTestConcurrent"), 7);
}

TEST_F(PreferenceKeyTest, SettingNothingRemovesANullableValue) {
    preferences().set(kFFmpegPath, std::optional<std::string>("/opt/ffmpeg"));
    preferences().set(kFFmpegPath, std::nullopt);
    // The raw lookup proves that the entry is gone; the typed get would also return nothing for a
    // misshapen value.
    EXPECT_EQ(preferences().value(kFFmpegPath.key), std::nullopt);
    EXPECT_EQ(preferences().get(kFFmpegPath), std::nullopt);
}

}  // namespace
