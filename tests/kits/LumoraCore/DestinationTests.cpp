/*
 * Checks how the destination manager turns a suggested name, an extension and a folder into a file
 * URL that stays inside that folder. The fixture's name() asks without creating anything, so the
 * naming rules can be tried one after another, and the other tests cover taken names, creation and
 * folders that cannot be used.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/ZRDestinationManager.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

class ZRDestinationManagerTest : public EngineTest {
protected:
    fs::path folder = testkit::TemporaryHome::root() / "Downloads";
    ZRDestinationManager& manager = ZRDestinationManager::shared();

    // Creation is off, so no call takes a name from the next. The parent check shows that no
    // separator in the base name leads to another folder.
    std::string name(std::string_view base, std::string_view extension,
                     std::optional<URL> baseURL = std::nullopt) {
        const URL result =
            manager.destinationURL(base, URL::fileURL(folder, true), baseURL, extension, false);
        EXPECT_EQ(result.fileSystemPath().parent_path(), folder) << base;
        return result.fileSystemPath().filename().string();
    }
};

TEST_F(ZRDestinationManagerTest, NamesFollowTheEnginesRulesAndStayInTheFolder) {
    // Slashes become dashes and leading dots go: "../../etc/passwd" turns into "..-..-etc-passwd"
    // and then "-..-etc-passwd". An extension already present is not added twice.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"My Video", "srt", "My Video.srt"},
        {"AC:DC live", "ttml", "AC:DC live.ttml"},
        {"a/b", "srt", "a-b.srt"},
        {"../../etc/passwd", "srt", "-..-etc-passwd.srt"},
        {".hidden", "srt", "hidden.srt"},
        {"  Spaces  ", ".srt", "Spaces.srt"},
        {"Already.srt", "srt", "Already.srt"},
        {"No extension", "", "No extension"},
    };
    for (const auto& [base, extension, expected] : cases) {
        EXPECT_EQ(name(base, extension), expected) << base;
    }
    // An empty base name falls back to the link's last path component without its extension, then
    // to the host, then to "Untitled".
    EXPECT_EQ(name("", "srt", url("https://example.com/videos/clip.html?x=1")), "clip.srt");
    EXPECT_EQ(name("", "srt", url("https://example.com/")), "example.com.srt");
    EXPECT_EQ(name("", "srt"), "Untitled.srt");
    // Common file systems allow 255 bytes for a name, extension included.
    EXPECT_LE(name(std::string(400, 'x'), "srt").size(), 255u);
}

TEST_F(ZRDestinationManagerTest, TakenNamesAreSkippedAndCreatingTakesTheName) {
    // Creating writes an empty file, which is what makes the next request move on to "Track 2".
    const URL first = manager.destinationURL("Track", URL::fileURL(folder, true), std::nullopt, "srt", true);
    EXPECT_TRUE(fs::is_directory(folder)) << "a missing folder is made";
    EXPECT_TRUE(fs::is_regular_file(first.fileSystemPath()));
    EXPECT_EQ(fs::file_size(first.fileSystemPath()), 0u);
    const URL second =
        manager.destinationURL("Track", URL::fileURL(folder, true), std::nullopt, "srt", false);
    EXPECT_EQ(second.fileSystemPath(), folder / "Track 2.srt");
    EXPECT_FALSE(fs::exists(second.fileSystemPath())) << "without create nothing is written";
}

TEST_F(ZRDestinationManagerTest, AFolderThatIsNotLocalIsAnError) {
    EXPECT_THROW(manager.destinationURL("a", url("https://example.com/folder/"), std::nullopt, "srt", false),
                 ZRDestinationManager::Error);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(folder.c_str(), W_OK) != 0) {  // root may write anyway
        EXPECT_THROW(manager.destinationURL("a", URL::fileURL(folder, true), std::nullopt, "srt", true),
                     ZRDestinationManager::Error);
    }
    // Write permission comes back so that the folder can be cleaned up afterwards.
    fs::permissions(folder, fs::perms::owner_all);
}

}  // namespace
