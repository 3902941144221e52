/*
 * Runs ZRPostprocessor on real files and checks what is left on disk, in the tags and in the
 * outcome's error. The first tests call the processor directly with a hand-made request; the audio
 * fixture adds a title, an artist and a cover to it. The last group puts a local server and a
 * downloads controller around it, so that postprocessing starts as a step of a download and can be
 * paused, stopped, retried and restored. The tests need ffmpeg and ffprobe on the PATH, and
 * scripts talk to their test through files in $HOME.
 */
#include "EngineTestSupport.h"
#include "PostprocessingTestSupport.h"

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "LumoraCore/ZRPostprocessor.h"
#include "testkit/TestServer.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include <signal.h>

#include <cstdlib>
#include <thread>

using namespace enginetest;
using namespace posttest;
using State = ZRDownloader::State;
namespace fs = std::filesystem;

namespace {

// Copies by the string's length, so zero bytes inside a picture survive.
ZRPostprocessor::Image bytes(const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

class PostprocessingTest : public EngineTest {
protected:
    // Hides posttest::run within the fixtures, so a test that wants to start a program has to
    // write the namespace out. The cancellation is new for each call and is not triggered, so
    // these runs go to their end.
    ZRPostprocessor::Outcome run(const ZRPostprocessor::Request& request) {
        ZRPostprocessor::Cancellation cancellation;
        return postprocessor.run(request, cancellation);
    }

    static ZRPostprocessor::Request request(const fs::path& file, ZRPostprocessingPreference preference) {
        ZRPostprocessor::Request request;
        request.file = file;
        request.preference = preference;
        return request;
    }

    // Scripts reach the same folder as $HOME, which makes it the place to leave results for a test
    // or signals for a script.
    static fs::path home() { return std::getenv("HOME"); }

    ZRPostprocessor postprocessor;
    // The folder makeMedia writes to, so expected paths can be built from it.
    fs::path folder = testkit::TemporaryHome::root();
};

// ---- MP4 ----

TEST_F(PostprocessingTest, MP4RemuxesWhatItCanHoldAndEncodesWhatItCannot) {
    struct Case {
        const char* name;
        const char* video;
        const char* audio;
        std::vector<std::string> streams;
    };
    // MP4 can hold MPEG-4 video and MP3 sound, so the first file must keep both codecs. VP8 and
    // Vorbis must come out as H.264 and AAC; the changed names show that they were encoded.
    const Case cases[] = {
        {"remux.mkv", "mpeg4", "libmp3lame", {"video mpeg4", "audio mp3"}},
        {"encode.webm", "libvpx", "libvorbis", {"video h264", "audio aac"}},
    };
    for (const auto& c : cases) {
        const fs::path input = makeMedia(c.name, c.video, c.audio);
        const auto outcome = run(request(input, ZRPostprocessingPreference::mp4));
        ASSERT_FALSE(outcome.error) << c.name << ": " << outcome.error->description();
        EXPECT_EQ(outcome.file, folder / (fs::path(c.name).stem().string() + ".mp4"));
        EXPECT_EQ(streams(outcome.file), c.streams) << c.name;
        // Audio is stored in frames of fixed length, so a converted second is seldom exactly 1.0
        // long.
        EXPECT_NEAR(duration(outcome.file), 1.0, 0.15) << c.name;
        EXPECT_FALSE(fs::exists(input)) << "the original goes unless it is to be kept";
    }
}

TEST_F(PostprocessingTest, TheOriginalStaysWhenAskedAndNamesAreNeverReplaced) {
    const fs::path input = makeMedia("clip.mkv", "mpeg4", "libmp3lame");
    // Takes the name the result would get. The processor has to move on to "clip 2.mp4" and leave
    // these bytes alone.
    testkit::writeFile(folder / "clip.mp4", "someone else's file");
    auto wanted = request(input, ZRPostprocessingPreference::mp4);
    wanted.keepOriginalFile = true;
    const auto outcome = run(wanted);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.file, folder / "clip 2.mp4");
    EXPECT_TRUE(fs::exists(input));
    EXPECT_EQ(testkit::readFile(folder / "clip.mp4"), "someone else's file");
}

TEST_F(PostprocessingTest, WhatFFmpegCannotReadIsAnErrorThatKeepsTheFile) {
    testkit::writeFile(folder / "broken.mkv", "not a video");
    const auto outcome = run(request(folder / "broken.mkv", ZRPostprocessingPreference::mp4));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->type(), ZRError::ErrorType::postprocessingFailed);
    EXPECT_NE(outcome.error->text().find("MP4"), std::string::npos) << outcome.error->text();
    // On failure the outcome still names a file, the untouched input, so a caller can go on using
    // it.
    EXPECT_EQ(outcome.file, folder / "broken.mkv");
    EXPECT_TRUE(fs::exists(folder / "broken.mkv"));
    for (const auto& entry : fs::directory_iterator(folder)) {
        // rfind with position 0 looks at the start of the name only, so a result of 0 means that
        // the name begins with the prefix.
        EXPECT_NE(entry.path().filename().string().rfind(".lumora-", 0), 0u) << "temporary files are removed";
    }
}

TEST_F(PostprocessingTest, AMissingFFmpegNamesTheDebianPackage) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(folder / "empty");
    setenv("PATH", (folder / "empty").c_str(), 1);
    testkit::writeFile(folder / "a.mkv", "x");
    const auto outcome = run(request(folder / "a.mkv", ZRPostprocessingPreference::audioOnly));
    // Put back before the first assertion: a failing ASSERT leaves the test at once, and later
    // tests in the process would then find no ffmpeg.
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->text().find("\"ffmpeg\""), std::string::npos) << outcome.error->text();
}

// ---- Audio and tags ----

class AudioPostprocessingTest : public PostprocessingTest {
protected:
    // Asks for the sound alone, with everything a tag can carry. The artist mixes accented Latin
    // and Chinese characters, so a tag written in a narrow encoding would not compare equal.
    ZRPostprocessor::Outcome extract(const fs::path& input, AudioFormatPreference format) {
        auto wanted = request(input, ZRPostprocessingPreference::audioOnly);
        wanted.audioFormat = format;
        wanted.title = "Tone";
        wanted.artist = "Ané Ålund 青";
        wanted.previewImage = bytes(cover);
        return run(wanted);
    }

    // Has the first bytes of a JPEG but no picture behind them. The tests expect exactly these
    // bytes back, which shows that a JPEG cover is stored as it came and not encoded anew. The
    // space after \xE0 matters: a letter "a" right behind it would be read as one more hex digit.
    const std::string cover = "\xFF\xD8\xFF\xE0 a tiny picture";
};

TEST_F(AudioPostprocessingTest, M4AGetsTheArtistAndTheCoverFromMetaTagger) {
    const auto outcome = extract(makeMedia("song.webm", "libvpx", "libvorbis"), AudioFormatPreference::m4a);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.file, folder / "song.m4a");
    // The cover shows as an attached picture.
    EXPECT_EQ(streams(outcome.file), (std::vector<std::string>{"audio aac", "video mjpeg"}));
    TagLib::MP4::File file(outcome.file.c_str());
    ASSERT_TRUE(file.isValid() && file.tag());
    EXPECT_EQ(file.tag()->artist().to8Bit(true), "Ané Ålund 青");
    EXPECT_EQ(file.tag()->title().to8Bit(true), "Tone");
    ASSERT_TRUE(file.tag()->contains("covr"));
    // Read back with TagLib and compared by length, so the stored cover must match to the last
    // byte and be the only one.
    const auto covers = file.tag()->item("covr").toCoverArtList();
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(std::string(covers.front().data().data(), covers.front().data().size()), cover);
    // Passes when the folder was not made at all as well as when it is empty; the first check
    // keeps is_empty from throwing on a missing folder.
    EXPECT_FALSE(fs::exists(ZRPathUtilities::temporaryDirectory() / "Covers") &&
                 !fs::is_empty(ZRPathUtilities::temporaryDirectory() / "Covers"))
        << "the picture's temporary file is removed";
}

TEST_F(AudioPostprocessingTest, MP3GetsAnID3TagWithTheArtistAndThePicture) {
    const auto outcome = extract(makeMedia("song.mp4", "libx264", "aac"), AudioFormatPreference::mp3);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.file, folder / "song.mp3");
    EXPECT_EQ(streams(outcome.file), (std::vector<std::string>{"audio mp3", "video mjpeg"}));
    TagLib::MPEG::File file(outcome.file.c_str());
    ASSERT_TRUE(file.isValid() && file.ID3v2Tag());
    EXPECT_EQ(file.ID3v2Tag()->artist().to8Bit(true), "Ané Ålund 青");
    const auto pictures = file.ID3v2Tag()->frameList("APIC");
    ASSERT_EQ(pictures.size(), 1u);
    // The frame list holds pointers to the base class, and the tag keeps owning them. The cast
    // gives null if TagLib did not parse the frame as a picture, which the next line catches.
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::string(picture->picture().data(), picture->picture().size()), cover);
}

TEST_F(AudioPostprocessingTest, CoversMetaTaggerCannotTakeGoAsPNGAndNeverCostTheArtist) {
    // The eight bytes every PNG starts with. A converted cover is compared with these alone, since
    // the rest depends on the encoder.
    const std::string png = "\x89PNG\r\n\x1A\n";
    const struct {
        const char* what;
        // The two binary pictures are built with an explicit length because they contain zero
        // bytes; without it the string would end at the first one.
        std::string picture;
        bool convertible;  // else the cover may be missing
    } cases[] = {
        {"a GIF",
         std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01"
                     "\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                     35),
         true},
        // Read where GdkPixbuf's WebP loader is installed.
        {"a WebP",
         std::string("RIFF\x1c\x00\x00\x00WEBPVP8L\x0f\x00\x00\x00\x2f\x01\x40\x00\x00\x07\x10\xf5\x8f\xfe"
                     "\x07\x22\xa2\xff\x01\x00",
                     36),
         false},
        {"no picture at all", "<html>not found</html>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto wanted =
            request(makeMedia("song.webm", "libvpx", "libvorbis"), ZRPostprocessingPreference::audioOnly);
        // No audio format is set here, so the request's default applies, and the result is read as
        // an MP4 file below.
        wanted.artist = "Ané Ålund 青";
        wanted.previewImage = bytes(c.picture);
        const auto outcome = run(wanted);
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        TagLib::MP4::File file(outcome.file.c_str());
        ASSERT_TRUE(file.isValid() && file.tag());
        EXPECT_EQ(file.tag()->artist().to8Bit(true), "Ané Ålund 青");
        if (file.tag()->contains("covr")) {
            const auto covers = file.tag()->item("covr").toCoverArtList();
            ASSERT_EQ(covers.size(), 1u);
            EXPECT_EQ(std::string(covers.front().data().data(), png.size()), png);
        } else {
            // Reached when no cover was written. That is a failure for the GIF alone; the WebP and
            // the HTML page may go without, but their artist was still checked above.
            EXPECT_FALSE(c.convertible) << "the cover is missing";
        }
        // Frees the output name for the next round, which starts from a song.webm again.
        fs::remove(outcome.file);
    }
}

TEST_F(PostprocessingTest, ACoverTheTaggerRefusesIsLeftOutAndTheArtistWritten) {
    std::vector<bool> withCover;
    // Stands in for the real tagger: it notes whether a cover came along and reports success only
    // without one.
    postprocessor.setTagger([&](const std::optional<std::string>& artist,
                                const std::optional<fs::path>& coverImage, const fs::path&) {
        EXPECT_EQ(artist, "Artist");
        withCover.push_back(coverImage.has_value());
        return !coverImage;
    });
    auto wanted =
        request(makeMedia("song.webm", "libvpx", "libvorbis"), ZRPostprocessingPreference::audioOnly);
    wanted.artist = "Artist";
    wanted.previewImage = bytes("\xFF\xD8\xFF\xE0 a picture it does not like");
    const auto outcome = run(wanted);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    // Two calls in this order: the first with the cover is refused, the second without it
    // succeeds. The refusal must not surface as the outcome's error.
    EXPECT_EQ(withCover, (std::vector<bool>{true, false}));
}

TEST_F(AudioPostprocessingTest, TheThirdChoiceKeepsTheSoundAsItCame) {
    const auto outcome = extract(makeMedia("song.mkv", "mpeg4", "libopus"), AudioFormatPreference::original);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.file, folder / "song.opus");
    // Opus goes in and Opus comes out, with the extension chosen to suit the codec. The cover that
    // extract passes along does not show as a stream here, unlike with M4A and MP3.
    EXPECT_EQ(streams(outcome.file), std::vector<std::string>{"audio opus"});
    EXPECT_EQ(localizedName(AudioFormatPreference::original), "Audio");
}

TEST_F(AudioPostprocessingTest, AVideoWithoutSoundHasNothingToExtract) {
    const fs::path input = folder / "silent.mp4";
    // Calls ffmpeg directly because makeMedia adds a tone to everything it makes.
    posttest::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                   "testsrc=duration=1:size=64x48:rate=10", "-c:v", "libx264", input.string()});
    ASSERT_TRUE(fs::exists(input));
    const auto outcome = extract(input, AudioFormatPreference::m4a);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->type(), ZRError::ErrorType::postprocessingFailed);
    EXPECT_TRUE(fs::exists(input));
}

// ---- The user's script ----

TEST_F(PostprocessingTest, TheScriptGetsThePathAsItsArgumentAndItsOutputIsLogged) {
    // A name a shell would act upon: the script must see it as plain text.
    const fs::path input = folder / "it's \"quoted\" $(touch pwned) ; x.mp4";
    testkit::writeFile(input, "media");
    auto wanted = request(input, ZRPostprocessingPreference::customScript);
    // printf '%s' adds no newline, so the file holds the argument exactly and can be compared with
    // the path. The echo goes to standard output, which is what the log check looks for.
    wanted.customScript =
        "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/argument\"\necho \"hello from the script\"\n";
    // Must exist before the run, as lines logged earlier are not kept.
    LogCapture log;
    const auto outcome = run(wanted);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.file, input);
    EXPECT_EQ(testkit::readFile(home() / "argument"), input.string());
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_TRUE(log.contains("Custom script: hello from the script"));
    // is_empty throws when the folder does not exist, so the Scripts folder itself has to remain
    // while the script in it goes.
    EXPECT_TRUE(fs::is_empty(ZRPathUtilities::temporaryDirectory() / "Scripts"))
        << "the script file is removed";
}

TEST_F(PostprocessingTest, AFailingOrMissingScriptIsTheDownloadsError) {
    testkit::writeFile(folder / "a.mp4", "media");
    // Three ways to fail: the script runs and exits with 3, its interpreter cannot be started, and
    // a text of blanks counts as no script. Each second value is a piece the error text must
    // contain.
    const std::pair<std::string, std::string> cases[] = {
        {"echo failing >&2\nexit 3\n", "3"},  // no "#!": read by /bin/sh
        {"#!/nonexistent/interpreter\n", "started"},
        {"   \n", "no custom script"},
    };
    for (const auto& [script, expected] : cases) {
        auto wanted = request(folder / "a.mp4", ZRPostprocessingPreference::customScript);
        wanted.customScript = script;
        const auto outcome = run(wanted);
        ASSERT_TRUE(outcome.error) << script;
        EXPECT_EQ(outcome.error->type(), ZRError::ErrorType::postprocessingFailed);
        EXPECT_NE(outcome.error->text().find(expected), std::string::npos) << outcome.error->text();
        // The next round uses the same file, so each failure has to leave it in place.
        EXPECT_TRUE(fs::exists(folder / "a.mp4"));
    }
}

// ---- What a download asks for ----

TEST_F(PostprocessingTest, RequestsFollowTheOptionAndThePreference) {
    using Option = ZRDownloader::PostProcessingOption;
    auto download =
        HTTPDirectDownloader::make(url("https://example.com/a.mp4"), ZRDownloadQualities::empty());
    ZRDownloader::Metadata metadata;
    metadata.title = "Title";
    metadata.artist = "Artist";
    download->setMetadata(metadata);
    testkit::runMainLoopUntilIdle();
    ZRPreferences::shared().set(ZRCorePreferences::postprocessingPreference,
                                ZRPostprocessingPreference::audioOnly);
    ZRPreferences::shared().set(ZRCorePreferences::audioFormatPreference, AudioFormatPreference::mp3);

    // No option has been set on the download yet, so the two preferences above decide. Neither
    // path exists on disk: the answer has to come from the name and the download, not from the
    // file's contents.
    const auto byDefault = ZRPostprocessor::requestFor(*download, folder / "a.webm");
    ASSERT_TRUE(byDefault);
    EXPECT_EQ(byDefault->preference, ZRPostprocessingPreference::audioOnly);
    EXPECT_EQ(byDefault->audioFormat, AudioFormatPreference::mp3);
    EXPECT_EQ(byDefault->artist, "Artist");

    // The download's own option outranks the preference, which still says audioOnly.
    download->setPostprocessingOption(Option::none);
    EXPECT_FALSE(ZRPostprocessor::requestFor(*download, folder / "a.webm"));
    download->setPostprocessingOption(Option::mp4);
    EXPECT_FALSE(ZRPostprocessor::requestFor(*download, folder / "a.mp4")) << "already MP4";
    EXPECT_TRUE(ZRPostprocessor::requestFor(*download, folder / "a.webm"));
    // The same path gave a request for MP4 just before, so it is the option that yields none here.
    download->setPostprocessingOption(Option::morvane);
    EXPECT_FALSE(ZRPostprocessor::requestFor(*download, folder / "a.webm")) << "Morvane is not here";
}

// ---- In the download's life ----

class PostprocessingNet : public PostprocessingTest {
protected:
    void SetUp() override {
        PostprocessingTest::SetUp();
        controller = std::make_unique<ZRDownloadsController>();
        // Done before the delegate is set, so that the recorded events belong to the test's own
        // downloads.
        controller->restorePreviousSessionOrResetQueue();
        controller->setDelegate(&delegate);
    }
    void TearDown() override {
        // The controller goes first, while what the base fixture set up is still there.
        controller.reset();
        PostprocessingTest::TearDown();
    }

    // Adding the download is enough to start it, as no test resumes it by hand, so the option has
    // to be set before that.
    std::shared_ptr<ZRDownloader> queue(const std::string& path, ZRDownloader::PostProcessingOption option) {
        auto download = HTTPDirectDownloader::make(url(server.url(path)), ZRDownloadQualities::empty());
        download->setPostprocessingOption(option);
        controller->addDownloaders({download});
        return download;
    }

    testkit::TestServer server;
    RecordingDelegate delegate;
    // Declared after the server and the delegate and so destroyed before them, should TearDown not
    // have reset it already.
    std::unique_ptr<ZRDownloadsController> controller;
};

TEST_F(PostprocessingNet, AudioOnlyRunsInStateFourAndTheResultBecomesTheFile) {
    // The fixture's name differs from the served one, so "clip.m4a" below shows that the result is
    // named after the downloaded file.
    const fs::path media = makeMedia("fixture.webm", "libvpx", "libvorbis");
    server.serveFile("/clip.webm", media, "video/webm");
    auto download = queue("/clip.webm", ZRDownloader::PostProcessingOption::audioOnly);
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }, 60));
    ASSERT_FALSE(download->error()) << download->error()->description();
    EXPECT_EQ(download->fileURL()->fileSystemPath(), downloadFolder() / "clip.m4a");
    EXPECT_EQ(streams(downloadFolder() / "clip.m4a"), std::vector<std::string>{"audio aac"});
    EXPECT_FALSE(fs::exists(downloadFolder() / "clip.webm"));
    const auto four = std::find(delegate.events.begin(), delegate.events.end(), "state 4");
    ASSERT_NE(four, delegate.events.end());
    // The search starts at "state 4", so "state 5" has to come after it and not merely somewhere
    // in the list.
    EXPECT_NE(std::find(four, delegate.events.end(), "state 5"), delegate.events.end());
}

TEST_F(PostprocessingNet, AFailingScriptFailsTheDownloadAndARetryRunsOnlyTheScript) {
    server.servePattern("/file.mp4", 1000);
    // Exits with 7 until the test creates $HOME/fixed, so the same script fails first and succeeds
    // on the retry.
    ZRPreferences::shared().set(ZRCorePreferences::customPostprocssingShellScript,
                                "#!/bin/sh\n[ -e \"$HOME/fixed\" ] || exit 7\n");
    auto download = queue("/file.mp4", ZRDownloader::PostProcessingOption::customScript);
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    ASSERT_TRUE(download->error());
    EXPECT_EQ(download->error()->type(), ZRError::ErrorType::postprocessingFailed);
    EXPECT_NE(download->error()->text().find("7"), std::string::npos);
    // Even with an error the download knows its finished file; the retry below relies on it.
    EXPECT_EQ(download->fileURL()->fileSystemPath(), downloadFolder() / "file.mp4");

    testkit::writeFile(home() / "fixed", "");
    // Counted before the restart. An equal count afterwards proves that the server was not asked
    // again.
    const auto requests = server.requests("/file.mp4").size();
    download->restart();
    ASSERT_TRUE(waitFor([&] { return download->state() == State::finished; }));
    EXPECT_FALSE(download->error());
    EXPECT_EQ(server.requests("/file.mp4").size(), requests) << "the file is not fetched again";
}

TEST_F(PostprocessingNet, APausedPostprocessingGoesOnAfterARestoreWithoutFetchingAgain) {
    server.servePattern("/file.mp4", 1000);
    // Sleeps as long as $HOME/go is missing, which holds the download in postprocessing until the
    // test pauses it. Once the file exists the script ends at once with success.
    ZRPreferences::shared().set(ZRCorePreferences::customPostprocssingShellScript,
                                "#!/bin/sh\n[ -e \"$HOME/go\" ] || exec sleep 60\n");
    auto download = queue("/file.mp4", ZRDownloader::PostProcessingOption::customScript);
    ASSERT_TRUE(waitFor([&] { return download->state() == State::postprocessing; }));
    download->pause();
    EXPECT_EQ(download->state(), State::paused);
    const auto record = download->encodeForQueue();
    // The record names the downloaded file as a file URL. That tells the restored download that
    // only the postprocessing is left.
    EXPECT_EQ(record.value("postprocessingFile", ""),
              URL::fileURL(downloadFolder() / "file.mp4").absoluteString());
    // The old download leaves the controller before its restored copy comes in, so the two do not
    // work on one file.
    controller->removeDownloaders({download});

    testkit::writeFile(home() / "go", "");
    const auto requests = server.requests("/file.mp4").size();
    auto restored = ZRDownloader::decodeFromQueue(record);
    ASSERT_TRUE(restored);
    controller->addDownloaders({restored});
    // The record was made while paused, so the copy is resumed explicitly.
    restored->resume();
    ASSERT_TRUE(waitFor([&] { return restored->state() == State::finished; }));
    EXPECT_FALSE(restored->error());
    EXPECT_EQ(restored->fileURL()->fileSystemPath(), downloadFolder() / "file.mp4");
    EXPECT_EQ(server.requests("/file.mp4").size(), requests);
}

TEST_F(PostprocessingNet, StoppingEndsTheRunningScript) {
    server.servePattern("/file.mp4", 1000);
    // $$ is the shell's process id, and exec keeps it when sleep takes the shell's place. The
    // number in the file is therefore that of the process to be ended.
    ZRPreferences::shared().set(ZRCorePreferences::customPostprocssingShellScript,
                                "#!/bin/sh\necho $$ > \"$HOME/pid\"\nexec sleep 60\n");
    auto download = queue("/file.mp4", ZRDownloader::PostProcessingOption::customScript);
    // The shell creates the file before echo writes into it, so waiting for its existence alone
    // could read an empty file and make stoi throw.
    ASSERT_TRUE(
        waitFor([&] { return fs::exists(home() / "pid") && !testkit::readFile(home() / "pid").empty(); }));
    EXPECT_EQ(download->state(), State::postprocessing);
    const int pid = std::stoi(testkit::readFile(home() / "pid"));
    download->stop();
    // Checked without waiting: stop() has to change the state before it returns, while the process
    // may take a little longer to go.
    EXPECT_EQ(download->state(), State::finished);
    EXPECT_TRUE(download->error()->isCancellation());
    // Signal 0 delivers nothing and only asks whether the process exists. It does so until it has
    // ended and been reaped, hence the wait.
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; })) << "the script is killed";
}

}  // namespace
