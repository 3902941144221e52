#include <gtest/gtest.h>

#include <cmath>

#include "ZRCore/ZRTime.h"

TEST(TimeTest, LocalizedTimeStringReadsLikeAClock) {
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0:00"},       {59.9, "0:59"},      {61, "1:01"}, {3599, "59:59"},
        {3600, "1:00:00"}, {36125, "10:02:05"}, {-5, "0:00"}, {NAN, "0:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(ZRTime::localizedTimeString(seconds), text) << seconds;
    }
}
