/*
 * Checks how the download queue is read from and written to its JSON file. The number tests pass
 * values first straight to ZRQueueFile::number and then through a hand-written queue file that a
 * fresh ZRDownloadsController restores. The writing test drives a ZRQueueFile with save, saveNow
 * and flush and reads the links back from disk to see which snapshot ended up there. The last test
 * restores text that is not JSON and follows where the controller put it. The controller reads its
 * file in restorePreviousSessionOrResetQueue, so a test must write the file before that call.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRQueueFile.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <functional>

using namespace enginetest;
using json = nlohmann::json;
using State = ZRDownloader::State;

namespace {

// Taken from the default configuration, so a file written here is the one a default-constructed
// controller restores.
std::filesystem::path queueFile() {
    return ZRDownloadsController::defaultConfiguration().queueFile;
}

// The index is part of the address, so links tell the downloaders apart, and separate calls give
// equal links for equal indexes.
std::vector<ZRQueueFile::Downloader> downloads(int count) {
    std::vector<ZRQueueFile::Downloader> made;
    for (int i = 0; i < count; ++i) {
        made.push_back(HTTPDirectDownloader::make(url("https://example.com/" + std::to_string(i) + ".mp4"),
                                                  ZRDownloadQualities::empty()));
    }
    return made;
}

std::vector<std::string> savedLinks(const std::filesystem::path& file) {
    std::vector<std::string> links;
    // parse throws on half-written text, so reading right after a flush also checks that the file
    // is complete. The document is const, which means "downloads" and "url" must be present:
    // operator[] cannot add a missing key here.
    const json document = json::parse(testkit::readFile(file));
    for (const auto& record : document["downloads"]) {
        links.push_back(record["url"].get<std::string>());
    }
    return links;
}

std::vector<std::string> linksOf(const std::vector<ZRQueueFile::Downloader>& downloaders) {
    std::vector<std::string> links;
    for (const auto& downloader : downloaders) {
        links.push_back(downloader->url().absoluteString());
    }
    return links;
}

}  // namespace

TEST(QueueFileTest, NumbersBecomeIntegersOnlyWhenWholeAndInRange) {
    // The second argument only carries the wanted type through decltype; its value is not used.
    const auto read = [](const std::string& text, auto type) {
        return ZRQueueFile::number<decltype(type)>(json::parse("{\"n\":" + text + "}"), "n");
    };
    using Int = std::optional<int>;
    using U64 = std::optional<std::uint64_t>;
    using I64 = std::optional<std::int64_t>;
    EXPECT_EQ(read("7", int()), Int(7));
    EXPECT_EQ(read("-7", int()), Int(-7));
    EXPECT_EQ(read("3.0", int()), Int(3)) << "a whole number written as a float";
    EXPECT_EQ(read("2.5", int()), Int());
    // Casting a double that int cannot hold is undefined behaviour in C++, so the range has to be
    // checked before the conversion.
    EXPECT_EQ(read("1e300", int()), Int());
    EXPECT_EQ(read("-1e300", int()), Int());
    EXPECT_EQ(read("2147483647", int()), Int(2147483647));
    // One above the largest int, and on the next line one below the smallest.
    EXPECT_EQ(read("2147483648", int()), Int());
    EXPECT_EQ(read("-2147483649", int()), Int());
    // This must be handled as an integer: a detour through double would round it up to 2^64, which
    // is out of range.
    EXPECT_EQ(read("18446744073709551615", std::uint64_t()), U64(18446744073709551615u));
    EXPECT_EQ(read("-1", std::uint64_t()), U64());
    EXPECT_EQ(read("-1.0", std::uint64_t()), U64());
    // The largest uint64 itself becomes 2^64 as a double, so comparing with "at most the maximum"
    // in floating point would let this value in.
    EXPECT_EQ(read("18446744073709551616.0", std::uint64_t()), U64()) << "2^64 as a float";
    EXPECT_EQ(read("9223372036854775808.0", std::int64_t()), I64()) << "2^63 as a float";
    // The limits are not symmetric: -2^63 is the smallest int64 and is accepted, while +2^63 is
    // one above the largest.
    EXPECT_EQ(read("-9223372036854775808.0", std::int64_t()), I64(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(read("\"7\"", int()), Int()) << "not a number";
    EXPECT_EQ(ZRQueueFile::number<int>(json::array({1}), "n"), Int()) << "not a record";
    EXPECT_EQ(ZRQueueFile::number<double>(json::parse(R"({"n":1e300})"), "n"), std::optional<double>(1e300));
}

TEST_F(EngineTest, NumbersOutOfRangeInTheQueueFileAreLeftOut) {
    // With automatic starting off, the states checked below are the ones that were restored.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    using Check = std::function<void(const ZRDownloader&)>;
    // The fields are spliced into an otherwise good record. The download must survive in each
    // case, with just the unusable value dropped.
    const struct {
        const char* fields;
        Check check;
    } cases[] = {
        {R"("automaticStopDate":1e300)", [](const ZRDownloader& d) { EXPECT_FALSE(d.automaticStopDate()); }},
        {R"("automaticStopDate":-1e300)", [](const ZRDownloader& d) { EXPECT_FALSE(d.automaticStopDate()); }},
        {R"("automaticStopDate":1e19)", [](const ZRDownloader& d) { EXPECT_FALSE(d.automaticStopDate()); }},
        {R"("automaticStopDate":1700000000.5)",
         [](const ZRDownloader& d) {
             // ASSERT_TRUE returns from this lambda alone, so the loop goes on with the next case;
             // it guards the dereference below.
             ASSERT_TRUE(d.automaticStopDate());
             // 1700000000.5 seconds are 1700000000500 milliseconds, so the fraction must not be
             // cut off on the way in.
             EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                           d.automaticStopDate()->time_since_epoch())
                           .count(),
                       1700000000500);
         }},
        {R"("completedBytes":-5,"expectedBytes":1e300)",
         [](const ZRDownloader& d) {
             // The two fields fail differently: an unusable completed count becomes 0, while an
             // unusable expected size becomes "not known".
             EXPECT_EQ(d.progress().completedBytes, 0u);
             EXPECT_FALSE(d.progress().expectedBytes);
         }},
        {R"("completedBytes":1e20,"expectedBytes":-1)",
         [](const ZRDownloader& d) {
             EXPECT_EQ(d.progress().completedBytes, 0u);
             EXPECT_FALSE(d.progress().expectedBytes);
         }},
        {R"("completedBytes":10.0,"expectedBytes":40)",
         [](const ZRDownloader& d) {
             EXPECT_EQ(d.progress().completedBytes, 10u);
             EXPECT_EQ(d.progress().expectedBytes, 40u);
         }},
        {R"("state":1e300,"priority":-1e300)",
         [](const ZRDownloader& d) {
             // Unusable numbers fall back to ready and normal instead of costing the whole record.
             EXPECT_EQ(d.state(), State::ready);
             EXPECT_EQ(d.priority(), ZRDownloader::Priority::normal);
         }},
        {R"("state":2.0,"priority":3)",
         [](const ZRDownloader& d) {
             EXPECT_EQ(d.state(), State::paused);
             EXPECT_EQ(d.priority(), ZRDownloader::Priority::high);
         }},
        {R"("metadata":{"playlist":{"index":1e300,"count":4294967296}})",
         [](const ZRDownloader& d) {
             // The playlist information is still made, with 0 in place of both numbers; 4294967296
             // is 2^32, one more than 32 bits can hold.
             ASSERT_TRUE(d.metadata().playlistInformation);
             EXPECT_EQ(d.metadata().playlistInformation->index, 0);
             EXPECT_EQ(d.metadata().playlistInformation->count, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        std::filesystem::create_directories(queueFile().parent_path());
        // The controller of the round before is already destroyed, so nothing of it can write over
        // this file before the next restore.
        testkit::writeFile(queueFile(),
                           std::string(R"({"version":1,"downloads":[{"class":"HTTPDirectDownloader",)") +
                               R"("uuid":"N","url":"https://example.com/n.mp4",)" + c.fields + "}]}");
        ZRDownloadsController controller;
        controller.restorePreviousSessionOrResetQueue();
        // front() on an empty list would be undefined, so a lost record has to stop the test here.
        ASSERT_EQ(controller.numberOfDownloaders(), 1u);
        c.check(*controller.downloaders().front());
    }
}

TEST_F(EngineTest, TheQueueFileEndsWithTheNewestSnapshot) {
    const auto path = queueFile();
    {
        ZRQueueFile file(path);
        EXPECT_FALSE(file.restore()) << "no file yet";
        const auto all = downloads(40);
        // A burst of changes, each saved while the last write may still run.
        for (std::size_t count = 1; count <= all.size(); ++count) {
            // The snapshots are growing prefixes of 1, 2 and up to 40 downloads, so the number of
            // links on disk tells which one landed last.
            file.save({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)});
        }
        EXPECT_TRUE(file.flush());
        EXPECT_EQ(savedLinks(path), linksOf(all));

        // A synchronous save wins over what is still to be written.
        file.save(all);
        // Shorter than the queued snapshot and in reverse order, so a mix-up of the two shows in
        // the links.
        const std::vector<ZRQueueFile::Downloader> last{all[7], all[3]};
        EXPECT_TRUE(file.saveNow(last));
        EXPECT_EQ(savedLinks(path), linksOf(last)) << "complete when it returns";
        EXPECT_TRUE(file.flush());
        EXPECT_EQ(savedLinks(path), linksOf(last)) << "and never followed by an older snapshot";

        // What waits when the file goes away is written first.
        file.save({all[1]});
    }
    // The block has ended and destroyed the ZRQueueFile without a flush, so its destructor must
    // have written the last save. downloads(2)[1] has the same link as all[1], which is out of
    // scope here.
    EXPECT_EQ(savedLinks(path), linksOf({downloads(2)[1]}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits, leaving read and write for the owner and nothing for
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "it may hold cookies";

    // A write that fails says so, and the next one may succeed.
    const auto blocked = testkit::TemporaryHome::root() / "blocked";
    // A plain file in the folder's place makes the write fail for root too, which permission bits
    // would not.
    testkit::writeFile(blocked, "a file where the folder should be");
    ZRQueueFile unwritable(blocked / "Queue.json");
    unwritable.restore();
    unwritable.save(downloads(1));
    EXPECT_FALSE(unwritable.flush());
    EXPECT_FALSE(unwritable.saveNow(downloads(1)));
    std::filesystem::remove(blocked);
    // Nothing here creates the folder, so the write has to do it, and the earlier failures must
    // not stick to the object.
    unwritable.save(downloads(1));
    EXPECT_TRUE(unwritable.flush());
}

TEST_F(EngineTest, ADamagedQueueFileIsKeptAsideWithoutReplacingAnything) {
    std::filesystem::create_directories(queueFile().parent_path());
    testkit::writeFile(queueFile(), "[damaged");
    // Names keeping aside may pick within the next seconds, taken by links to
    // nothing: a check for existence misses them and a rename replaces them.
    std::vector<std::filesystem::path> taken;
    const std::time_t now = std::time(nullptr);
    // The clock may tick between here and the restore, so this second and the next three are
    // covered: from 12:00:00 the stamps run from T120000Z to T120003Z.
    for (int offset = 0; offset <= 3; ++offset) {
        const std::time_t then = now + offset;
        std::tm parts{};
        gmtime_r(&then, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
        taken.push_back(queueFile().string() + ".corrupt-" + stamp);
        std::filesystem::create_symlink("nowhere", taken.back());
    }
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    const auto aside = controller.lastCorruptQueueFile();
    ASSERT_TRUE(aside);
    EXPECT_EQ(testkit::readFile(*aside), "[damaged");
    for (const auto& name : taken) {
        // is_symlink looks at the link itself and not at its target, so a link replaced by a
        // regular file is noticed.
        EXPECT_TRUE(std::filesystem::is_symlink(name)) << name << " was written over";
    }
}
