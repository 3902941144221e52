/*
 * Checks the life of a power assertion against a pair of recording functions put in place of the
 * real inhibitor. Creating an assertion calls the first with a reason and keeps the cookie it
 * returns; ending it, by stop, timeout or destruction, passes that cookie to the second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRCoreUI/ZRPowerAssertion.h"
#include "testkit/TestEnvironment.h"

namespace {

class PowerAssertionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A cookie of 0 means refused, so granted ones count up from 1. Both functions capture the
        // fixture, which is why TearDown has to remove them.
        ZRPowerAssertion::setInhibitorForTesting({[this](const std::string& reason) {
                                                      reasons.push_back(reason);
                                                      return refuse ? 0u : ++cookie;
                                                  },
                                                  [this](unsigned c) { released.push_back(c); }});
    }
    void TearDown() override { ZRPowerAssertion::setInhibitorForTesting({}); }

    std::vector<std::string> reasons;
    std::vector<unsigned> released;
    unsigned cookie = 0;
    bool refuse = false;
};

TEST_F(PowerAssertionTest, AnAssertionIsReleasedOnceWhetherStoppedOrDestroyed) {
    auto assertion = ZRPowerAssertion::create("ZRDownloadInProgress: x", 0, "Downloading x");
    ASSERT_TRUE(assertion);
    EXPECT_TRUE(assertion->isActive());
    EXPECT_EQ(reasons, std::vector<std::string>{"Downloading x"});
    assertion->stop();
    assertion->stop();
    EXPECT_FALSE(assertion->isActive());
    assertion.reset();
    // Two stops and the destruction together release cookie 1 a single time.
    EXPECT_EQ(released, std::vector<unsigned>{1});

    auto dropped = ZRPowerAssertion::create("other", 0, "");
    EXPECT_EQ(reasons.back(), "other") << "without a reason the name stands in";
    dropped.reset();
    EXPECT_EQ(released, (std::vector<unsigned>{1, 2}));
}

TEST_F(PowerAssertionTest, ARefusedInhibitGivesNoAssertionAndATimeoutEndsOne) {
    refuse = true;
    EXPECT_EQ(ZRPowerAssertion::create("refused", 0, "r"), nullptr);
    refuse = false;
    auto timed = ZRPowerAssertion::create("timed", 0.05, "t");
    ASSERT_TRUE(timed);
    // The timeout needs a running main loop to fire.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return !timed->isActive(); }));
    // The refused request had no cookie, so nothing was released for it.
    EXPECT_EQ(released.size(), 1u);
}

TEST_F(PowerAssertionTest, WithoutARunningApplicationNothingIsHeld) {
    // Takes out the recording pair from SetUp, which would have granted the request.
    ZRPowerAssertion::setInhibitorForTesting({});
    EXPECT_EQ(ZRPowerAssertion::create("no application", 0, "n"), nullptr);
}

}  // namespace
