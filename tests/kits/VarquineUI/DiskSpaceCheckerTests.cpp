/*
 * Drives a disk space check through injected callbacks, so no real disk is measured: one callback
 * reports the free bytes, one receives warnings, and one says whether recording may be stopped.
 * The first test sends a series of readings through a single checker, because whether a warning is
 * due depends on the readings before it. The second covers a checker without an interrupt rule and
 * a URL that is not a local folder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VarquineUI/DiskSpaceChecker.h"

namespace {

using Result = DiskSpaceChecker::CheckingResult;

TEST(DiskSpaceCheckerTest, AnswersByTheFreeSpaceAndWarnsOncePerLowSpell) {
    std::optional<std::uint64_t> freeBytes;
    bool mayInterrupt = false;
    int warnings = 0;
    DiskSpaceChecker checker;
    // The callbacks capture the locals by reference, so assigning freeBytes or mayInterrupt below
    // changes what this same checker sees on its next call.
    checker.setFreeSpaceProvider([&](const std::filesystem::path&) { return freeBytes; });
    checker.setWarner([&](const std::string&, std::uint64_t) { ++warnings; });
    checker.setMayInterrupt([&] { return mayInterrupt; });

    struct Step {
        const char* name;
        std::optional<std::uint64_t> free;
        bool interrupt;
        Result expected;
        int warningsSoFar;
    };
    // The order of the rows matters, since warningsSoFar is a running total. The reading of
    // 1'000'000'000 raises it to 1 and the lower ones after it add nothing. A reading of exactly
    // warningLevel counts as enough and ends the spell, so the last row warns again and reaches 2.
    const Step steps[] = {
        {"unknown space", std::nullopt, true, Result::enoughSpace, 0},
        {"plenty", 50'000'000'000, true, Result::enoughSpace, 0},
        {"low", 1'000'000'000, true, Result::lowSpace, 1},
        {"still low: no second warning", 900'000'000, true, Result::lowSpace, 1},
        {"critical, setting off", 100'000'000, false, Result::lowSpace, 1},
        {"critical, setting on", 100'000'000, true, Result::stopRecording, 1},
        {"recovered", DiskSpaceChecker::warningLevel, true, Result::enoughSpace, 1},
        {"low again: warned again", 1'000'000'000, true, Result::lowSpace, 2},
    };
    const auto folder = URL::fileURL("/tmp", true);
    for (const auto& step : steps) {
        freeBytes = step.free;
        mayInterrupt = step.interrupt;
        EXPECT_EQ(checker.checkDiskSpaceForItem(folder, "Clip"), step.expected) << step.name;
        EXPECT_EQ(warnings, step.warningsSoFar) << step.name;
    }
}

TEST(DiskSpaceCheckerTest, WithoutAnInterruptRuleNothingIsEverStopped) {
    DiskSpaceChecker checker;
    checker.setFreeSpaceProvider(
        [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1); });
    checker.setWarner([](const std::string&, std::uint64_t) {});
    EXPECT_EQ(checker.checkDiskSpaceForItem(URL::fileURL("/tmp", true), "Clip"), Result::lowSpace);
    EXPECT_EQ(checker.checkDiskSpaceForItem(*URL::fromString("http://127.0.0.1:9/"), "Clip"),
              Result::enoughSpace)
        << "no local folder, nothing measured";
}

}  // namespace
