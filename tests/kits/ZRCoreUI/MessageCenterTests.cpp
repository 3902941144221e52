#include <gtest/gtest.h>

#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRMessageCenter.h"

namespace {

class ZRMessageCenterTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override {
        center.setRequiresUpdate(false);
        ZRPreferences::resetSharedForTesting();
    }
    ZRMessageCenter& center = ZRMessageCenter::shared();
};

// The reminder is kept for the version it was given for: a later run of the
// same version still reminds, an updated one does not.
TEST_F(ZRMessageCenterTest, TheUpdateReminderHoldsForTheVersionItWasGivenFor) {
    EXPECT_FALSE(center.requiresUpdate());
    center.setRequiresUpdate(true);
    EXPECT_TRUE(center.requiresUpdate());

    ZRPreferences::resetSharedForTesting();  // the next launch
    EXPECT_TRUE(center.requiresUpdate()) << "stored, not only in memory";

    ZRPreferences::shared().set(ZRMessageCenter::kRequiresUpdateOfVersionKey, "0.0.0.1");
    EXPECT_FALSE(center.requiresUpdate()) << "given to another version";

    ZRPreferences::shared().set(ZRMessageCenter::kRequiresUpdateOfVersionKey,
                                ZRApplicationSetup::shared().version());
    EXPECT_TRUE(center.requiresUpdate());
    center.setRequiresUpdate(false);
    EXPECT_FALSE(center.requiresUpdate());
    ZRPreferences::resetSharedForTesting();
    EXPECT_FALSE(center.requiresUpdate()) << "lifted for good";
}

}  // namespace
