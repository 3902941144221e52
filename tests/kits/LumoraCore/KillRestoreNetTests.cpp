// A download survives its process being killed: a child process (this test
// program run again, on a hidden test) downloads until it is killed with
// SIGKILL; the queue it left behind is then restored here and finished.
#include "EngineTestSupport.h"

#include "LumoraCore/ZRPathUtilities.h"
#include "testkit/TestServer.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

// POSIX leaves the declaration of environ to the program. The parent copies it to build the
// child's environment.
extern char** environ;

using namespace enginetest;
using State = ZRDownloader::State;

namespace {

// The parent puts both variables into the child's environment only. If either is missing, the
// hidden test skips itself.
constexpr const char* kRootVariable = "LUMORA_KILL_TEST_ROOT";
constexpr const char* kLinkVariable = "LUMORA_KILL_TEST_URL";
// At the 512 KiB per second given to requests without a Range, 3 MiB take about six seconds, while
// the child's mark of 256 KiB is reached after about half a second. The kill has to fall between
// the two.
constexpr std::uint64_t kLength = 3 * 1024 * 1024;

// The same folders as the parent's temporary home.
void useHome(const std::filesystem::path& root) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
    };
    for (const auto& [variable, folder] : folders) {
        // TRUE replaces values that are already set. The XDG variables are set along with HOME
        // because they take precedence over the defaults below it.
        g_setenv(variable, (root / folder).c_str(), TRUE);
    }
}

// Adds nothing to its base, but its name is part of the filter string the parent passes to the
// child: rename both together.
class QueueKillNet : public EngineTest {};

}  // namespace

// The child's half. The DISABLED_ prefix keeps it out of ordinary runs; the parent asks for it by
// name. It works in the parent's folders, starts the download, writes a marker once the saved
// queue is enough to resume from, then keeps the main loop running until it is killed.
TEST_F(QueueKillNet, DISABLED_ChildDownloadsUntilKilled) {
    const char* root = std::getenv(kRootVariable);
    const char* link = std::getenv(kLinkVariable);
    if (!root || !link) {
        GTEST_SKIP() << "run by QueueKillNet.AKilledProcessLosesNoDownload";
    }
    // Handed to the parent through the marker, because a process ended by SIGKILL runs no cleanup
    // and cannot delete its own folder.
    const std::filesystem::path ownHome = testkit::TemporaryHome::root();
    // Comes before the preferences are reset and the controller is made, so that both are used
    // with the parent's folders.
    useHome(root);
    ZRPreferences::resetSharedForTesting();
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    controller.processLinks({url(link)});
    const auto queueFile = ZRDownloadsController::defaultConfiguration().queueFile;
    ASSERT_TRUE(testkit::runMainLoopUntil(
        [&] {
            // The order of the checks matters: all[0] is touched only when the list is not empty,
            // and the queue file is read only when it exists.
            const auto all = controller.downloaders();
            if (all.empty() || all[0]->state() != State::downloading ||
                all[0]->progress().completedBytes < 256 * 1024 || !std::filesystem::exists(queueFile)) {
                return false;
            }
            // The link alone could have been saved before the server answered. An etag in the file
            // shows that the queue was written after the response arrived, with what a resumed
            // transfer needs to recognise the same content.
            return testkit::readFile(queueFile).find("\"etag\"") != std::string::npos;
        },
        std::chrono::seconds(60)));
    {
        // The inner scope closes the stream before the loop below starts; otherwise the text could
        // still sit in the buffer when the kill comes.
        std::ofstream ready(std::filesystem::path(root) / "child-ready");
        ready << ownHome.string();
    }
    // Longer than the parent's 90 second wait, so the child does not end by itself first.
    testkit::runMainLoopFor(std::chrono::seconds(120));  // until the parent kills us
}

TEST_F(QueueKillNet, AKilledProcessLosesNoDownload) {
    testkit::TestServer server;
    server.handle("/kill.mp4", [](const testkit::TestServer::Request& request) {
        testkit::TestServer::Response response{
            .patternLength = kLength, .contentType = "video/mp4", .etag = "\"kill\""};
        // Only a request from the start is slowed. The resumed one carries a Range and runs at
        // full speed.
        if (!request.header("Range")) {
            response.bytesPerSecond = 512 * 1024;  // slow enough to be killed in the middle
        }
        return response;
    });
    const std::filesystem::path root = testkit::TemporaryHome::root();
    // On Linux this link points to the running program, whatever the working directory or argv[0]
    // is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Without the filter the child would run the parent's test as well and start children of its
    // own.
    std::vector<std::string> arguments = {self,
                                          "--gtest_filter=QueueKillNet.DISABLED_ChildDownloadsUntilKilled",
                                          "--gtest_also_run_disabled_tests"};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        environment.emplace_back(*entry);
    }
    // Added to the copy and not to this process's environment, so the hidden test still skips if
    // it is run here.
    environment.push_back(std::string(kRootVariable) + "=" + root.string());
    environment.push_back(std::string(kLinkVariable) + "=" + server.url("/kill.mp4"));
    // posix_spawn wants null-terminated arrays of writable pointers. They point into the strings
    // above, so the loops go by reference and neither vector may change before the call.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t child = 0;
    // Returns the error number itself instead of setting errno, so 0 is the only success.
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    const auto marker = root / "child-ready";
    // More than the 60 seconds the child gives its own wait, so a child that gets stuck usually
    // fails by itself and is noticed in the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG the call gives 0 while the child runs and its pid once it has ended, so a
        // child that failed or skipped stops the test at once.
        if (waitpid(child, &status, WNOHANG) == child) {
            FAIL() << "the child ended before it was killed";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the child never got going";
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Blocks until the child is gone, so it no longer writes to the shared folders when the
    // restore begins.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::error_code ignored;
    std::filesystem::remove_all(testkit::readFile(marker), ignored);  // the child's own temporary home

    // Counts what the child asked for, so that a later, higher count proves a request made by the
    // restored download.
    const auto before = server.requests("/kill.mp4").size();
    ZRPreferences::resetSharedForTesting();
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    ASSERT_EQ(controller.numberOfDownloaders(), 1u);
    auto download = controller.downloaders().front();
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return download->state() == State::finished; },
                                          std::chrono::seconds(60)));
    ASSERT_FALSE(download->error()) << download->error()->description();
    // The served bytes follow a known pattern, so a gap, an overlap or a resume at the wrong
    // offset would show up here.
    EXPECT_EQ(testkit::readFile(download->fileURL()->fileSystemPath()),
              testkit::TestServer::pattern(0, kLength));
    const auto requests = server.requests("/kill.mp4");
    ASSERT_GT(requests.size(), before);
    const auto range = requests.back().header("Range");
    ASSERT_TRUE(range) << "the restored download goes on from the data on disk";
    // A range from byte 0 would be a fresh start, although the child had already received at least
    // 256 KiB.
    EXPECT_NE(*range, "bytes=0-");
    EXPECT_TRUE(std::filesystem::is_empty(ZRPathUtilities::partialDownloadsDirectory()));
}

// A kill between putting the finished file in place and saving the queue
// leaves the queue as it was during the transfer. The next launch finds the
// file instead of downloading it again, but only the file that download made.
TEST_F(QueueKillNet, AFileFinishedJustBeforeAKillIsNotDownloadedAgain) {
    // At 1 MiB per second the transfer lasts about two seconds, which leaves time to catch the
    // queue file in the middle of it.
    constexpr std::uint64_t kSize = 2 * 1024 * 1024;
    testkit::TestServer server;
    server.handle("/finish.mp4", [](const testkit::TestServer::Request&) {
        return testkit::TestServer::Response{.patternLength = kSize,
                                             .contentType = "video/mp4",
                                             .etag = "\"v1\"",
                                             .bytesPerSecond = 1024 * 1024};
    });
    const auto queueFile = ZRDownloadsController::defaultConfiguration().queueFile;
    // No process is killed in this test. The queue text saved during the transfer is kept here and
    // written back later, which leaves the same state on disk as a kill would.
    std::string duringTransfer;
    std::filesystem::path finished;
    {
        // The scope ends this controller before the queue file is rewritten for the cases below.
        ZRDownloadsController controller;
        controller.restorePreviousSessionOrResetQueue();
        controller.processLinks({url(server.url("/finish.mp4"))});
        ASSERT_TRUE(testkit::runMainLoopUntil(
            [&] {
                const auto all = controller.downloaders();
                if (all.empty() || all[0]->state() != State::downloading ||
                    !std::filesystem::exists(queueFile)) {
                    return false;
                }
                // Read anew on each poll, so the text kept is the one that satisfied the
                // condition. Both fields must be in it because cases below change them.
                duringTransfer = testkit::readFile(queueFile);
                return duringTransfer.find("\"etag\"") != std::string::npos &&
                       duringTransfer.find("\"expectedLength\"") != std::string::npos;
            },
            std::chrono::seconds(60)));
        const auto download = controller.downloaders().front();
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return download->state() == State::finished; },
                                              std::chrono::seconds(60)));
        ASSERT_FALSE(download->error()) << download->error()->description();
        finished = download->fileURL()->fileSystemPath();
    }
    ASSERT_EQ(finished.filename(), "finish.mp4");
    const auto uuid = nlohmann::json::parse(duringTransfer)["downloads"][0]["uuid"].get<std::string>();
    const auto partial = ZRPathUtilities::partialDownloadsDirectory() / (uuid + ".part");
    // With no buffer and size 0, getxattr returns the attribute's size, or -1 on failure. On a
    // file system without user attributes this is false, and the last case then expects the
    // opposite result.
    const bool marked = ::getxattr(finished.c_str(), "user.lumora.download", nullptr, 0) > 0;

    // Each launch begins from the queue the kill left, changed as the case says.
    using Change = std::function<void(nlohmann::json & record)>;
    // Each case after the first changes one thing, either in the queue record or on disk, to show
    // that this alone stops the file from being taken as finished.
    const struct {
        const char* what;
        Change change;
        bool finishedAtRestore;
    } cases[] = {
        {"as the kill left it", [](nlohmann::json&) {}, true},
        {"another download of the same link", [](nlohmann::json& r) { r["uuid"] = "OTHER-UUID"; }, false},
        {"the server's file changed", [](nlohmann::json& r) { r["transfer"]["etag"] = "\"v2\""; }, false},
        {"another length", [](nlohmann::json& r) { r["transfer"]["expectedLength"] = kSize + 1; }, false},
        {"its partial data is still there",
         [&](nlohmann::json&) {
             std::filesystem::create_directories(partial.parent_path());
             testkit::writeFile(partial, testkit::TestServer::pattern(0, 1000));
         },
         false},
        {"the file there is not the one it made",
         [&](nlohmann::json&) {
             // The new file has the same name, length and bytes but lacks the attribute, so only
             // the attribute can tell them apart. Where attributes do not work, nothing is
             // swapped.
             if (marked) {
                 std::filesystem::rename(finished, finished.string() + ".saved");
                 testkit::writeFile(finished, testkit::TestServer::pattern(0, kSize));
             }
         },
         !marked},
    };
    // Keeps a restored download in the ready state, so the result of the restore can be checked
    // before any transfer moves it on.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Parsed afresh for each case, so one case's change does not reach the next.
        auto document = nlohmann::json::parse(duringTransfer);
        c.change(document["downloads"][0]);
        testkit::writeFile(queueFile, document.dump());
        {
            ZRDownloadsController controller;
            controller.restorePreviousSessionOrResetQueue();
            ASSERT_EQ(controller.numberOfDownloaders(), 1u);
            const auto download = controller.downloaders().front();
            if (c.finishedAtRestore) {
                EXPECT_EQ(download->state(), State::finished);
                EXPECT_FALSE(download->error());
                EXPECT_EQ(download->fileURL(), URL::fileURL(finished));
                EXPECT_EQ(download->progress().fraction, 1);
            } else {
                EXPECT_EQ(download->state(), State::ready) << "goes on or begins again";
            }
        }
        // Puts the disk back for the next case: the partial data goes, and renaming the saved
        // original replaces the file written over its name.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        if (std::filesystem::exists(finished.string() + ".saved")) {
            std::filesystem::rename(finished.string() + ".saved", finished);
        }
    }

    // With automatic starts on, nothing is fetched again and no second copy appears.
    ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, true);
    testkit::writeFile(queueFile, duringTransfer);
    const auto requests = server.requests("/finish.mp4").size();
    ZRDownloadsController controller;
    controller.restorePreviousSessionOrResetQueue();
    // Gives an automatic start time to happen, so the unchanged request count afterwards means
    // something.
    testkit::runMainLoopFor(std::chrono::seconds(1));
    EXPECT_EQ(controller.downloaders().front()->state(), State::finished);
    EXPECT_EQ(server.requests("/finish.mp4").size(), requests);
    EXPECT_EQ(testkit::readFile(finished), testkit::TestServer::pattern(0, kSize));
    // The whole folder is listed, so a second copy under another name would be seen too.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(finished.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"finish.mp4"});
    // The queue on disk was just overwritten with the text from during the transfer, so the state
    // read back shows that the restored result is saved.
    ASSERT_TRUE(controller.saveUnfinishedDownloads());
    EXPECT_EQ(nlohmann::json::parse(testkit::readFile(queueFile))["downloads"][0]["state"], 5)
        << "and the queue says so from now on";
}
