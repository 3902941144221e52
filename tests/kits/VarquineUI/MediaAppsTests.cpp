/*
 * Adds downloaded files to the media library and checks where they end up. A file that is accepted
 * is moved, not copied, and the call returns its new path; a file that is refused gives an empty
 * result and stays in place. The target folder depends on the file's extension, and a name already
 * taken there gets a number.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>

#include "VarquineUI/VQMediaAppsAppleScriptSupport.h"
#include "testkit/TestEnvironment.h"

namespace {

using Support = VQMediaAppsAppleScriptSupport;

class MediaAppsTest : public ::testing::Test {
protected:
    std::filesystem::path download(const std::string& name) {
        const auto folder = testkit::TemporaryHome::root() / "Downloads";
        std::filesystem::create_directories(folder);
        // The content carries the file's name, so a test can tell a moved file from another one at
        // the same path.
        testkit::writeFile(folder / name, "media of " + name);
        return folder / name;
    }
};

TEST_F(MediaAppsTest, VideosAndAudioMoveIntoTheirLibraryFolderUnderTheirName) {
    const auto video = download("Talk.mp4");
    const auto moved =
        Support::addFile(video, Support::VideoKind::movie, "Library", "Talk", "", std::nullopt);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, *Support::libraryFolder(video) / "Talk.mp4");
    EXPECT_FALSE(std::filesystem::exists(video));
    EXPECT_EQ(testkit::readFile(*moved), "media of Talk.mp4");

    const auto song = download("Song.M4A");
    // The extension decides the folder: although the kind is tvShow, the file goes where "x.m4a"
    // would go, and the upper-case "M4A" makes no difference.
    const auto added = Support::addFile(song, Support::VideoKind::tvShow, "Library", "Song", "Pop", "Show");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->parent_path(), *Support::libraryFolder("x.m4a"));
    EXPECT_NE(*Support::libraryFolder("x.m4a"), *Support::libraryFolder("x.mp4"));
}

TEST_F(MediaAppsTest, AFileOfTheSameNameIsNeverReplaced) {
    const auto first = download("Clip.mp4");
    const auto library = *Support::libraryFolder(first);
    // The library folder may not exist yet, since nothing has been added, and the clashing file
    // has to be there before the move.
    std::filesystem::create_directories(library);
    testkit::writeFile(library / "Clip.mp4", "already there");
    const auto moved =
        Support::addFile(first, Support::VideoKind::movie, "Library", "Clip", "", std::nullopt);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->filename(), "Clip 2.mp4");
    EXPECT_EQ(testkit::readFile(library / "Clip.mp4"), "already there");
}

TEST_F(MediaAppsTest, OtherFilesAndMissingOnesStayWhereTheyAre) {
    const auto webm = download("Film.webm");
    // A WebM file is not taken into the library, so the result is empty and the download must
    // survive.
    EXPECT_FALSE(Support::addFile(webm, Support::VideoKind::movie, "Library", "Film", "", std::nullopt));
    EXPECT_TRUE(std::filesystem::exists(webm));
    EXPECT_FALSE(Support::addFile(testkit::TemporaryHome::root() / "gone.mp4", Support::VideoKind::movie,
                                  "Library", "Gone", "", std::nullopt));
}

}  // namespace
