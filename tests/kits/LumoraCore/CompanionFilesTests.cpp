#include "EngineTestSupport.h"

#include "LumoraCore/ZRCompanionFiles.h"

#include <nlohmann/json.hpp>

using namespace enginetest;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

class CompanionFilesTest : public EngineTest {
protected:
    fs::path folder = testkit::TemporaryHome::root() / "Downloads";
};

// Every component the sorting adds must be a real entry inside the folder.
void expectInside(const fs::path& base, const fs::path& result) {
    const auto relative = result.lexically_relative(base);
    ASSERT_FALSE(relative.empty()) << result;
    for (const auto& component : relative) {
        const std::string name = component.string();
        EXPECT_TRUE(name != ".." && !name.empty() && name.front() != '.') << result;
    }
    EXPECT_EQ(result.lexically_normal(), result) << result;
}

}  // namespace

TEST_F(CompanionFilesTest, SortedFoldersTakeSiteThenPlaylistAndNeverLeaveTheFolder) {
    struct Case {
        std::string site;
        std::string playlist;
        bool bySite;
        bool byPlaylist;
        std::string expected;  // inside the folder; empty for the folder itself
    };
    const Case cases[] = {
        {"www.example.com", "Season 1", false, false, ""},
        {"www.example.com", "Season 1", true, false, "example.com"},
        {"WWW.Example.com", "", true, true, "Example.com"},
        {"example.com", "Season 1", false, true, "Season 1"},
        {"example.com", "Season 1", true, true, "example.com/Season 1"},
        {"", "", true, true, ""},  // nothing to name a folder after
        {"example.com", "   ", true, true, "example.com"},
        {"..", "../../etc", true, true, "Untitled/-..-etc"},
        {"a/b", "/absolute", true, true, "a-b/-absolute"},
        {".hidden", ".", true, true, "hidden/Untitled"},  // as a template names such a title
        {"example.com", "Les années 80", false, true, "Les années 80"},
        {"example.com", "line\nbreak", false, true, "line break"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site + " | " + c.playlist);
        const fs::path result =
            ZRCompanionFiles::sortedFolder(folder, c.site, c.playlist, c.bySite, c.byPlaylist);
        EXPECT_EQ(result, c.expected.empty() ? folder : folder / c.expected);
        if (!c.expected.empty()) {
            expectInside(folder, result);
        }
    }
    const fs::path longest = ZRCompanionFiles::sortedFolder(folder, "", std::string(600, 'x'), false, true);
    EXPECT_EQ(longest.parent_path(), folder);
    EXPECT_LE(longest.filename().string().size(), ZRFileUtilities::kMaximumFileNameLength);
}

TEST_F(CompanionFilesTest, ImageExtensionsComeFromTheBytesFirst) {
    struct Case {
        std::string bytes;
        std::string contentType;
        std::string link;
        std::string expected;
    };
    const Case cases[] = {
        {"\x89PNG\r\n\x1a\nrest", "image/jpeg", "https://example.com/a.jpg", "png"},
        {"\xff\xd8\xff\xe0", "", "https://example.com/a.png", "jpg"},
        {"GIF89a", "", "", "gif"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "", "", "webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, "", "", "jpg"},  // a RIFF that is no picture
        {"????", "Image/WebP; charset=x", "", "webp"},
        {"????", "text/html", "https://example.com/thumb.JPEG?w=1", "jpg"},
        {"????", "", "https://example.com/thumb.avif", "avif"},
        {"????", "", "https://example.com/thumb.exe", "jpg"},
        {"", "", "", "jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType + " " + c.link);
        const auto link = c.link.empty() ? std::nullopt : URL::fromString(c.link);
        EXPECT_EQ(ZRCompanionFiles::imageExtension(c.bytes, c.contentType, link), c.expected);
    }
}

TEST_F(CompanionFilesTest, FilesBesideTheMediaNeverReplaceOthersAndKeepTheirExtension) {
    fs::create_directories(folder);
    const fs::path media = folder / "Clip.mp4";
    ZRFileUtilities::writeFileAtomically(media, std::string_view("media"));

    const auto written = ZRCompanionFiles::writeBeside(media, "json", "{}");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, folder / "Clip.json");
    EXPECT_EQ(ZRFileUtilities::readFile(*written), "{}");

    // The user's own file of that name stays as it was.
    EXPECT_FALSE(ZRCompanionFiles::writeBeside(media, "json", "new"));
    EXPECT_EQ(ZRFileUtilities::readFile(folder / "Clip.json"), "{}");
    // The media itself is never a companion's target.
    EXPECT_FALSE(ZRCompanionFiles::writeBeside(media, "mp4", "x"));
    EXPECT_EQ(ZRFileUtilities::readFile(media), "media");

    // A name at the limit keeps the longer extension.
    const fs::path longMedia = folder / (std::string(251, 'n') + ".mp4");
    ZRFileUtilities::writeFileAtomically(longMedia, std::string_view("media"));
    const auto longWritten = ZRCompanionFiles::writeBeside(longMedia, "json", "{}");
    ASSERT_TRUE(longWritten);
    EXPECT_EQ(longWritten->extension(), ".json");
    EXPECT_LE(longWritten->filename().string().size(), ZRFileUtilities::kMaximumFileNameLength);

    // No staging file is left behind.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

TEST_F(CompanionFilesTest, TheDetailsRecordLeavesOutWhatIsNotKnownAndCredentials) {
    ZRCompanionFiles::Details details;
    details.title = std::string("Bad \xff title");
    details.pageURL = URL::fromString("https://user:secret@example.com/watch?v=1");
    details.mediaURL = URL::fromString("https://cdn.example.com/v.mp4?token=abc123");
    details.duration = 12.5;
    details.size = 4096;
    const auto record = nlohmann::json::parse(ZRCompanionFiles::detailsRecord(details));
    EXPECT_EQ(record.at("duration"), 12.5);
    EXPECT_EQ(record.at("size"), 4096);
    EXPECT_TRUE(record.at("title").get<std::string>().starts_with("Bad "));
    EXPECT_FALSE(record.contains("thumbnailURL"));
    EXPECT_FALSE(record.contains("artist"));
    const std::string text = record.dump();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc123"), std::string::npos) << text;
    EXPECT_NE(record.at("pageURL").get<std::string>().find("example.com/watch"), std::string::npos);
}
