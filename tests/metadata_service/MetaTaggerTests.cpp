// The tagger in this process, read back with TagLib after every call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <taglib/mp4coverart.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "TaggingSupport.h"
#include "metadata_service/LogText.h"
#include "metadata_service/MetaTagger.h"
#include "testkit/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

constexpr int kJPEG = TagLib::MP4::CoverArt::JPEG;
constexpr int kPNG = TagLib::MP4::CoverArt::PNG;
const std::string kArtist = "Zoë Ångström & 坂本龍一";

// Calls the tagger and insists on exactly one reply.
bool tag(const std::optional<std::string>& artist, const std::optional<fs::path>& cover,
         const fs::path& file) {
    int replies = 0;
    bool result = false;
    MetaTagger tagger;
    tagger.setArtist(artist, cover, file, [&](bool success) {
        ++replies;
        result = success;
    });
    EXPECT_EQ(replies, 1);
    return result;
}

std::string contents(const fs::path& path) {
    return testkit::readFile(path);
}

class MetaTaggerTest : public ::testing::Test {
protected:
    fs::path cover(const std::string& name = "cover.jpg") { return copyFixture(name); }
    LogCapture log;
};

TEST_F(MetaTaggerTest, WritesTheArtistAloneAndLeavesOtherFields) {
    auto mp3 = copyFixture("tagged.mp3");
    ASSERT_TRUE(tag(kArtist, std::nullopt, mp3));
    auto mp3Tags = readMP3(mp3);
    EXPECT_EQ(mp3Tags.artist, kArtist);
    EXPECT_EQ(mp3Tags.title, "Quiet Interval");
    EXPECT_TRUE(mp3Tags.pictures.empty());

    auto m4a = copyFixture("tagged.m4a");
    ASSERT_TRUE(tag(kArtist, std::nullopt, m4a));
    auto m4aTags = readM4A(m4a);
    EXPECT_EQ(m4aTags.artist, kArtist);
    EXPECT_EQ(m4aTags.title, "Quiet Interval");
    EXPECT_FALSE(m4aTags.hasCovers);
}

TEST_F(MetaTaggerTest, WritesTheCoverAlone) {
    auto mp3 = copyFixture("tagged.mp3");
    ASSERT_TRUE(tag(std::nullopt, cover(), mp3));
    auto mp3Tags = readMP3(mp3);
    ASSERT_EQ(mp3Tags.pictures.size(), 1u);
    EXPECT_EQ(mp3Tags.pictures[0].mimeType, "image/jpeg");
    EXPECT_EQ(mp3Tags.pictures[0].data, fixtureBytes("cover.jpg"));
    EXPECT_EQ(mp3Tags.artist, "");
    EXPECT_EQ(mp3Tags.title, "Quiet Interval");

    auto m4a = copyFixture("tagged.m4a");
    ASSERT_TRUE(tag(std::nullopt, cover(), m4a));
    auto m4aTags = readM4A(m4a);
    ASSERT_EQ(m4aTags.covers.size(), 1u);
    EXPECT_EQ(m4aTags.covers[0].format, kJPEG);
    EXPECT_EQ(m4aTags.covers[0].data, fixtureBytes("cover.jpg"));
    EXPECT_EQ(m4aTags.artist, "");
}

TEST_F(MetaTaggerTest, WritesCoverAndArtistTogether) {
    for (const char* fixture : {"tagged.mp3", "tagged.m4a"}) {
        SCOPED_TRACE(fixture);
        auto file = copyFixture(fixture);
        ASSERT_TRUE(tag(kArtist, cover(), file));
        if (file.extension() == ".mp3") {
            auto tags = readMP3(file);
            EXPECT_EQ(tags.artist, kArtist);
            ASSERT_EQ(tags.pictures.size(), 1u);
            EXPECT_EQ(tags.pictures[0].data, fixtureBytes("cover.jpg"));
        } else {
            auto tags = readM4A(file);
            EXPECT_EQ(tags.artist, kArtist);
            ASSERT_EQ(tags.covers.size(), 1u);
            EXPECT_EQ(tags.covers[0].data, fixtureBytes("cover.jpg"));
        }
    }
}

TEST_F(MetaTaggerTest, NeitherArtistNorCoverRepliesTrueAndLeavesTheFile) {
    for (const char* fixture : {"tagged.mp3", "plain.mp3", "with-cover.m4a"}) {
        SCOPED_TRACE(fixture);
        auto file = copyFixture(fixture);
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        EXPECT_TRUE(tag(std::nullopt, std::nullopt, file));
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(contents(file), fixtureBytes(fixture));
    }
}

TEST_F(MetaTaggerTest, FileKindComesFromTheLowerCasedExtension) {
    struct Case {
        const char* fixture;
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"tagged.mp3", "upper.MP3", true}, {"tagged.m4a", "upper.M4A", true},
        {"tagged.m4a", "book.m4b", false}, {"tagged.m4a", "video.mp4", false},
        {"tagged.m4a", "raw.aac", false},  {"tagged.mp3", "noextension", false},
        {"tagged.mp3", "mp3.ogg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = copyFixture(c.fixture, c.name);
        EXPECT_EQ(tag(kArtist, std::nullopt, file), c.accepted);
        EXPECT_EQ(tag(std::nullopt, cover(), file), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(contents(file), fixtureBytes(c.fixture));
        }
    }
    auto upper = testkit::TemporaryHome::root() / "audio" / "upper.MP3";
    EXPECT_EQ(readMP3(upper).artist, kArtist);
    EXPECT_EQ(readMP3(upper).pictures.size(), 1u);
}

TEST_F(MetaTaggerTest, MP3WithoutID3v2TagIsRefusedUntouched) {
    auto file = copyFixture("plain.mp3");
    EXPECT_FALSE(tag(kArtist, cover(), file));
    EXPECT_EQ(contents(file), fixtureBytes("plain.mp3"));
    EXPECT_TRUE(
        log.contains("[ZRTagLib _writeMP3Artwork:] - couldn't output file: " + fileURLDescription(file)));
    // The artist is not tried once the cover failed.
    EXPECT_FALSE(log.contains("_setMP3Artist"));

    EXPECT_FALSE(tag(kArtist, std::nullopt, file));
    EXPECT_TRUE(
        log.contains("[ZRTagLib _setMP3Artist:] - couldn't output file: " + fileURLDescription(file)));
    EXPECT_EQ(contents(file), fixtureBytes("plain.mp3"));
    EXPECT_FALSE(readMP3(file).hasID3v2);
}

TEST_F(MetaTaggerTest, DamagedFilesAreRefused) {
    const std::string m4a = fixtureBytes("tagged.m4a");
    const std::string mp3 = fixtureBytes("tagged.mp3");
    auto garbled = [](std::string bytes) {
        for (std::size_t i = 0; i < bytes.size(); i += 7) {
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* coverLog;
        const char* artistLog;
    };
    const Case cases[] = {
        {"truncated.m4a", m4a.substr(0, m4a.size() / 2),
         "[ZRTagLib _writeM4AArtwork:] - couldn't output file: ",
         "[ZRTagLib _setM4AArtist:] - couldn't output file: "},
        {"garbled.m4a", garbled(m4a), "[ZRTagLib _writeM4AArtwork:] - couldn't output file: ",
         "[ZRTagLib _setM4AArtist:] - couldn't output file: "},
        {"empty.m4a", "", "[ZRTagLib _writeM4AArtwork:] - couldn't output file: ",
         "[ZRTagLib _setM4AArtist:] - couldn't output file: "},
        {"garbled.mp3", garbled(mp3), "[ZRTagLib _writeMP3Artwork:] - couldn't output file: ",
         "[ZRTagLib _setMP3Artist:] - couldn't output file: "},
        {"empty.mp3", "", "[ZRTagLib _writeMP3Artwork:] - couldn't output file: ",
         "[ZRTagLib _setMP3Artist:] - couldn't output file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = testkit::TemporaryHome::root() / "audio" / c.name;
        testkit::writeFile(file, c.bytes);
        EXPECT_FALSE(tag(std::nullopt, cover(), file));
        EXPECT_TRUE(log.contains(c.coverLog + fileURLDescription(file)));
        EXPECT_FALSE(tag(kArtist, std::nullopt, file));
        EXPECT_TRUE(log.contains(c.artistLog + fileURLDescription(file)));
        EXPECT_EQ(contents(file), c.bytes);
    }
    EXPECT_TRUE(hiddenFiles(testkit::TemporaryHome::root() / "audio").empty());
}

TEST_F(MetaTaggerTest, PathsMustNameExistingRegularFiles) {
    auto folder = testkit::TemporaryHome::root() / "audio";
    auto audio = copyFixture("tagged.mp3");
    auto picture = cover();
    fs::create_directories(folder / "folder.mp3");
    fs::create_symlink(audio, folder / "link.mp3");
    fs::create_symlink(folder / "gone.mp3", folder / "dangling.mp3");
    fs::create_directories(folder / "folder.jpg");
    ASSERT_EQ(mkfifo((folder / "pipe.mp3").c_str(), 0600), 0);

    struct Case {
        const char* what;
        fs::path file;
        std::optional<fs::path> cover;
        fs::path refused;
    };
    const Case cases[] = {
        {"missing audio file", folder / "missing.mp3", std::nullopt, folder / "missing.mp3"},
        {"folder as audio file", folder / "folder.mp3", picture, folder / "folder.mp3"},
        {"link as audio file", folder / "link.mp3", std::nullopt, folder / "link.mp3"},
        {"dangling link", folder / "dangling.mp3", std::nullopt, folder / "dangling.mp3"},
        {"pipe as audio file", folder / "pipe.mp3", std::nullopt, folder / "pipe.mp3"},
        {"relative audio path", "audio/tagged.mp3", std::nullopt, "audio/tagged.mp3"},
        {"missing cover", audio, folder / "missing.jpg", folder / "missing.jpg"},
        {"folder as cover", audio, folder / "folder.jpg", folder / "folder.jpg"},
        {"empty audio path", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(tag(kArtist, c.cover, c.file));
        EXPECT_TRUE(log.contains("not an existing regular file: " + fileURLDescription(c.refused)));
    }
    EXPECT_EQ(contents(audio), fixtureBytes("tagged.mp3"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.mp3"));

    // A cover reached through a link is only read, so it is taken.
    fs::create_symlink(picture, folder / "cover-link.jpg");
    EXPECT_TRUE(tag(std::nullopt, folder / "cover-link.jpg", audio));
}

TEST_F(MetaTaggerTest, PNGCoverIsLabelledPNG) {
    auto mp3 = copyFixture("tagged.mp3");
    ASSERT_TRUE(tag(std::nullopt, cover("cover.png"), mp3));
    auto mp3Tags = readMP3(mp3);
    ASSERT_EQ(mp3Tags.pictures.size(), 1u);
    EXPECT_EQ(mp3Tags.pictures[0].mimeType, "image/png");
    EXPECT_EQ(mp3Tags.pictures[0].data, fixtureBytes("cover.png"));

    auto m4a = copyFixture("tagged.m4a");
    ASSERT_TRUE(tag(std::nullopt, cover("cover.png"), m4a));
    auto m4aTags = readM4A(m4a);
    ASSERT_EQ(m4aTags.covers.size(), 1u);
    EXPECT_EQ(m4aTags.covers[0].format, kPNG);
    EXPECT_EQ(m4aTags.covers[0].data, fixtureBytes("cover.png"));
}

TEST_F(MetaTaggerTest, EmptyUnreadableOrForeignCoverKeepsTheExistingPicture) {
    auto folder = testkit::TemporaryHome::root() / "audio";
    testkit::writeFile(folder / "empty.jpg", "");
    testkit::writeFile(folder / "notes.jpg", "not a picture at all");
    testkit::writeFile(folder / "picture.gif", "GIF89a\x01\x00\x01\x00");
    testkit::writeFile(folder / "locked.jpg", fixtureBytes("cover.jpg"));
    ASSERT_EQ(chmod((folder / "locked.jpg").c_str(), 0), 0);

    std::vector<std::pair<fs::path, const char*>> covers = {
        {folder / "empty.jpg", "couldn't read image file: "},
        {folder / "notes.jpg", "not a JPEG or PNG picture: "},
        {folder / "picture.gif", "not a JPEG or PNG picture: "},
    };
    if (geteuid() != 0) {  // root reads the file whatever its mode
        covers.emplace_back(folder / "locked.jpg", "couldn't read image file: ");
    }
    for (const auto& [picture, logged] : covers) {
        for (const char* fixture : {"two-pictures.mp3", "with-cover.m4a"}) {
            SCOPED_TRACE(picture.filename().string() + " into " + fixture);
            auto file = copyFixture(fixture);
            EXPECT_FALSE(tag(kArtist, picture, file));
            EXPECT_TRUE(log.contains(std::string("[ZRTagLib addArtworkImageFromImageFileAtURL:] - ") +
                                     logged + fileURLDescription(picture)));
            EXPECT_EQ(contents(file), fixtureBytes(fixture));
        }
    }
}

TEST_F(MetaTaggerTest, M4ACoversAreAppendedAfterTheExistingOnes) {
    const std::string original = readM4A(testkit::fixturePath("metatagger/with-cover.m4a")).covers.at(0).data;
    auto file = copyFixture("with-cover.m4a");
    ASSERT_TRUE(tag(std::nullopt, cover("cover.png"), file));
    ASSERT_TRUE(tag(std::nullopt, cover("cover.jpg"), file));
    auto tags = readM4A(file);
    ASSERT_EQ(tags.covers.size(), 3u);
    EXPECT_EQ(tags.covers[0].format, kJPEG);
    EXPECT_EQ(tags.covers[0].data, original);
    EXPECT_EQ(tags.covers[1].format, kPNG);
    EXPECT_EQ(tags.covers[1].data, fixtureBytes("cover.png"));
    EXPECT_EQ(tags.covers[2].format, kJPEG);
    EXPECT_EQ(tags.covers[2].data, fixtureBytes("cover.jpg"));
    EXPECT_EQ(tags.title, "Quiet Interval");
}

TEST_F(MetaTaggerTest, MP3FirstPictureIsReplacedAndTheRestKept) {
    const auto before = readMP3(testkit::fixturePath("metatagger/two-pictures.mp3"));
    ASSERT_EQ(before.pictures.size(), 2u);
    auto file = copyFixture("two-pictures.mp3");
    ASSERT_TRUE(tag(kArtist, cover("cover.png"), file));
    auto after = readMP3(file);
    ASSERT_EQ(after.pictures.size(), 2u);
    // Picture type and description of the first frame stay.
    EXPECT_EQ(after.pictures[0].data, fixtureBytes("cover.png"));
    EXPECT_EQ(after.pictures[0].mimeType, "image/png");
    EXPECT_EQ(after.pictures[0].type, before.pictures[0].type);
    EXPECT_EQ(after.pictures[0].description, "Front");
    EXPECT_EQ(after.pictures[1].data, before.pictures[1].data);
    EXPECT_EQ(after.pictures[1].mimeType, before.pictures[1].mimeType);
    EXPECT_EQ(after.pictures[1].description, "Back");
    EXPECT_EQ(after.artist, kArtist);
    EXPECT_EQ(after.title, "Quiet Interval");
}

TEST_F(MetaTaggerTest, SavingReplacesTheFileWholeWithItsModeAndAttributes) {
    auto folder = testkit::TemporaryHome::root() / "audio";
    auto file = copyFixture("tagged.m4a");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const std::string origin = "https://example.invalid/watch";
    bool attributes = setxattr(file.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) == 0;
    // Held open, the original keeps its bytes if nothing wrote into it.
    int original = open(file.c_str(), O_RDONLY);
    ASSERT_GE(original, 0);

    ASSERT_TRUE(tag(kArtist, cover(), file));
    std::string kept(fixtureBytes("tagged.m4a").size() + 1, '\0');
    kept.resize(static_cast<std::size_t>(std::max<ssize_t>(pread(original, kept.data(), kept.size(), 0), 0)));
    EXPECT_EQ(kept, fixtureBytes("tagged.m4a")) << "saved in place";
    struct stat replaced {};
    ASSERT_EQ(fstat(original, &replaced), 0);
    EXPECT_EQ(replaced.st_nlink, 0u);
    close(original);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (attributes) {
        char value[64] = {};
        ssize_t length = getxattr(file.c_str(), "user.xdg.origin.url", value, sizeof value);
        EXPECT_EQ(std::string(value, length > 0 ? length : 0), origin);
    }
    EXPECT_EQ(readM4A(file).artist, kArtist);
    EXPECT_TRUE(hiddenFiles(folder).empty());

    // A read-only folder cannot take the working copy: refused, the file untouched.
    if (geteuid() != 0) {
        auto saved = contents(file);
        ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
        EXPECT_FALSE(tag("Someone Else", std::nullopt, file));
        chmod(folder.c_str(), 0700);
        EXPECT_EQ(contents(file), saved);
    }
}

}  // namespace
