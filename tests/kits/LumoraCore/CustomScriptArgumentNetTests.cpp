/*
 * Checks that a custom script gets the path of a finished file as one unchanged argument, whatever
 * characters the name contains. The script writes its first argument and its argument count to
 * files in the home folder, and the tests compare those with the real path. One test goes through
 * a whole download and the engine's own file naming, the other hands the postprocessor files that
 * are already on disk. A file called pwned would show that a shell had run part of a name.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRPostprocessor.h"
#include "testkit/TestServer.h"

#include <cstdlib>

using namespace enginetest;
using State = ZRDownloader::State;
namespace fs = std::filesystem;

namespace {

// Writes its argument, byte for byte, beside the home; says where "pwned" would land.
constexpr const char* kRecordingScript =
    "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/argument\"\nprintf '%s' \"$#\" > \"$HOME/count\"\n";

// Names a shell would act on if the path ever went through one.
struct HostileName {
    const char* name;
    std::string title;
};
const HostileName kHostileNames[] = {
    {"quotes", "it's \"quoted\""},
    {"command substitution", "$(touch \"$HOME/pwned\")"},
    {"backticks and a semicolon", "`touch $HOME/pwned`; rm -rf x"},
    {"newlines", "first line\nsecond line\n"},
    {"a leading dash", "-rf --help"},
    {"globs and redirections", "* ? [a] > out < in | tee"},
    {"variables", "$HOME ${PATH} $1 $@"},
};

fs::path home() {
    return std::getenv("HOME");
}

class CustomScriptArgumentNet : public ControllerTest {
protected:
    // The script is set as a preference; the download below only asks for the custom script option
    // and carries no script of its own.
    void SetUp() override {
        ControllerTest::SetUp();
        makeController();
        ZRPreferences::shared().set(ZRCorePreferences::customPostprocssingShellScript,
                                    std::string(kRecordingScript));
        server.servePattern("/media.mp4", 2000);
    }

    testkit::TestServer server;
};

TEST_F(CustomScriptArgumentNet, ADownloadedFileWithAHostileNameReachesTheScriptAsExactlyItsPath) {
    for (const auto& c : kHostileNames) {
        SCOPED_TRACE(c.name);
        // Removes the record of the round before, so a script that did not run cannot pass on an
        // old argument.
        fs::remove(home() / "argument");
        auto download =
            HTTPDirectDownloader::make(url(server.url("/media.mp4")), ZRDownloadQualities::empty());
        ZRDownloader::Metadata metadata;
        metadata.title = c.title;
        download->setMetadata(metadata);
        download->setPostprocessingOption(ZRDownloader::PostProcessingOption::customScript);
        controller->addDownloaders({download});
        ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60));
        ASSERT_FALSE(download->error()) << download->error()->description();
        const fs::path file = download->fileURL()->fileSystemPath();
        EXPECT_TRUE(fs::exists(file)) << file;
        // Compares with the path the download reports and not with the title, since the engine may
        // change a title to make a file name.
        EXPECT_EQ(testkit::readFile(home() / "argument"), file.string());
        // A path split at its spaces or line breaks would give a higher count, even if the first
        // piece looked right.
        EXPECT_EQ(testkit::readFile(home() / "count"), "1");
        EXPECT_FALSE(fs::exists(home() / "pwned"));
        // Takes the finished download out of the queue before the next name is tried.
        controller->removeDownloaders({download});
    }
}

TEST_F(CustomScriptArgumentNet, AFileNamedAnyWayOnDiskReachesTheScriptUnchanged) {
    // Names the engine's own naming would never give, as a file moved in by hand might have.
    ZRPostprocessor postprocessor;
    const fs::path folder = home() / "media";
    fs::create_directories(folder);
    for (const auto& c : kHostileNames) {
        SCOPED_TRACE(c.name);
        // Two titles contain a slash, so joined here they name a file one folder deeper: the text
        // up to $HOME becomes a folder under media. The comparison still covers the whole path.
        const fs::path file = folder / (c.title + ".mp4");
        testkit::writeFile(file, "media");
        ZRPostprocessor::Request request;
        request.file = file;
        request.preference = ZRPostprocessingPreference::customScript;
        request.customScript = kRecordingScript;
        ZRPostprocessor::Cancellation cancellation;
        // The run ends before it returns, so the script's files can be read straight after it.
        const auto outcome = postprocessor.run(request, cancellation);
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        // The script only reads its argument, so the outcome has to name the file that went in.
        EXPECT_EQ(outcome.file, file);
        EXPECT_EQ(testkit::readFile(home() / "argument"), file.string());
        EXPECT_EQ(testkit::readFile(home() / "count"), "1");
        EXPECT_FALSE(fs::exists(home() / "pwned"));
    }
}

}  // namespace
