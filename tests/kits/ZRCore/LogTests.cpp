/*
 * Checks that fatal errors and failed assertions end the process with their message, each in a
 * child process.
 */
#include <gtest/gtest.h>

#include "ZRCore/ZRLog.h"

TEST(ZRLogDeathTest, FatalErrorEndsTheProgramWithItsMessage) {
    EXPECT_DEATH(ZRFatalError("the queue lost its downloader"), "the queue lost its downloader");
}

TEST(ZRLogDeathTest, FailedAssertionEndsTheProgram) {
    EXPECT_DEATH(ZRAssert(false, "index out of range"), "index out of range");
    ZRAssert(true, "never shown");
}
