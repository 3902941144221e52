/*
 * Checks how the text of a CSV or XML file becomes a list of links, and how one link becomes a
 * downloader. The parser tests pass text straight to importsInCSV and importsInXML, or write a
 * file and let Parser::imports() pick the reader. The last two tests build URLToImport values by
 * hand and look at the downloader class and the destination folder that createDownloader() settles
 * on. Preferences are shared state, so the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LumoraCore/HLSDirectDownloader.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRPreferences.h"
#include "src/utils/LogCapture.h"
#include "testkit/TestEnvironment.h"
#include "ui/import/ImportFromFileViewController.h"

namespace fs = std::filesystem;
using Parser = ImportFromFileViewController::Parser;
using URLToImport = ImportFromFileViewController::URLToImport;

namespace {

class ImportFromFileTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }

    static fs::path home() { return ZRFileUtilities::homeDirectory(); }

    // Returns a file URL rather than a path, because that is what a Parser is built from.
    static URL write(const std::string& name, const std::string& contents) {
        const fs::path path = testkit::TemporaryHome::root() / name;
        testkit::writeFile(path, contents);
        return URL::fileURL(path);
    }

    // Keeps the order of the entries, so comparing the result checks which rows survived and their
    // sequence at once.
    static std::vector<std::string> titles(const std::vector<URLToImport>& entries) {
        std::vector<std::string> result;
        for (const auto& entry : entries) {
            result.push_back(entry.title);
        }
        return result;
    }
};

TEST_F(ImportFromFileTest, CSVColumnsAreFoundByTheirHeaderInAnyOrder) {
    // The header puts the title first and the URL third with an unknown column between them, so a
    // reader that went by position would fail here. The last record stops after its third cell,
    // before the path column.
    const auto entries = Parser::importsInCSV(
        "title,extra,url,path\r\n"
        "First,x,https://example.com/a.mp4,/tmp\r\n"
        "\"Second, with a comma\",,https://example.com/b.mp4,\r\n"
        "\"A \"\"quoted\"\"\nline\",,https://example.com/c.mp4\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (URLToImport{*URL::fromString("https://example.com/a.mp4"), "First", "/tmp"}));
    EXPECT_EQ(entries[1].title, "Second, with a comma");
    // The second row ends in a comma, so its path cell exists and is empty. That stays distinct
    // from std::nullopt, which means the row had no such cell.
    EXPECT_EQ(entries[1].customPath, std::optional<std::string>(""));
    EXPECT_EQ(entries[2].title, "A \"quoted\"\nline");
    EXPECT_EQ(entries[2].customPath, std::nullopt) << "a short row has no path";
}

TEST_F(ImportFromFileTest, CSVRowsWithoutAUsableURLOrTitleAreDroppedInOrder) {
    // Only One and Four survive: 2.mp4 has an empty title, "not a url" does not parse, the blank
    // line holds nothing and 5.mp4 has no title cell. The byte order mark has to be removed first,
    // or the first column would not be recognised as "url". The spaces around Four are trimmed.
    const auto entries = Parser::importsInCSV(
        "\xEF\xBB\xBFurl,title\n"
        "https://example.com/1.mp4,One\n"
        "https://example.com/2.mp4,\n"
        "not a url,Three\n"
        "\n"
        "https://example.com/4.mp4,  Four  \n"
        "https://example.com/5.mp4");
    EXPECT_EQ(titles(entries), (std::vector<std::string>{"One", "Four"}));
    // A header with no rows below it is a valid, empty list, unlike the wholly empty text in the
    // next test, which throws.
    EXPECT_TRUE(Parser::importsInCSV("url,title\n").empty());
}

TEST_F(ImportFromFileTest, CSVWithoutItsColumnsOrWithAnOpenQuoteIsAnError) {
    const std::vector<std::string> broken = {
        "",
        "link,name\nhttps://example.com/a.mp4,A\n",
        "URL,Title\nhttps://example.com/a.mp4,A\n",  // the header is case-sensitive
        "url,title\nhttps://example.com/a.mp4,\"never closed\n",
    };
    for (const auto& text : broken) {
        EXPECT_THROW(Parser::importsInCSV(text), ImportFromFileViewController::Error) << text;
    }
}

TEST_F(ImportFromFileTest, XMLEntriesAreTheDownloadElementsUnderDownloads) {
    // Of the five children, A and D remain. The second has no URL, the third has a title of one
    // space, and the fourth is not a download element. Text in a CDATA section counts as a title
    // like any other.
    const auto entries = Parser::importsInXML(
        "<?xml version=\"1.0\"?>\n"
        "<downloads>\n"
        "  <download><url>https://example.com/a.mp4</url><title>A</title><path>/srv</path></download>\n"
        "  <download><title>No link</title></download>\n"
        "  <download><url>https://example.com/b.mp4</url><title> </title></download>\n"
        "  <other><url>https://example.com/c.mp4</url><title>C</title></other>\n"
        "  <download><url>https://example.com/d.mp4</url><title><![CDATA[D & more]]></title></download>\n"
        "</downloads>\n");
    ASSERT_EQ(titles(entries), (std::vector<std::string>{"A", "D & more"}));
    EXPECT_EQ(entries[0].customPath, std::optional<std::string>("/srv"));
    EXPECT_EQ(entries[1].customPath, std::nullopt);

    // A different root element gives an empty list, while text that is not well-formed XML throws.
    // Callers can thus tell "nothing to import" from "could not be read".
    EXPECT_TRUE(Parser::importsInXML("<history><download><url>https://e.com/a.mp4</url><title>A</title>"
                                     "</download></history>")
                    .empty());
    EXPECT_THROW(Parser::importsInXML("<downloads><download>"), ImportFromFileViewController::Error);
    EXPECT_THROW(Parser::importsInXML("not xml at all"), ImportFromFileViewController::Error);
}

TEST_F(ImportFromFileTest, AnXMLDocumentNeverReachesOtherFiles) {
    // The file has to exist, since otherwise a failed lookup would satisfy the check below without
    // showing anything.
    testkit::writeFile(testkit::TemporaryHome::root() / "secret.txt", "top secret");
    const std::string document =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE downloads [<!ENTITY secret SYSTEM \"file://" +
        (testkit::TemporaryHome::root() / "secret.txt").string() +
        "\">]>\n"
        "<downloads><download><url>https://example.com/a.mp4</url><title>x&secret;</title></download>"
        "</downloads>";
    std::vector<URLToImport> entries;
    try {
        entries = Parser::importsInXML(document);
    } catch (const ImportFromFileViewController::Error&) {
        return;  // refusing the document is as good
    }
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.title.find("top secret"), std::string::npos);
    }
}

TEST_F(ImportFromFileTest, TheFileExtensionChoosesTheReaderAndUnreadableFilesThrow) {
    const std::string csv = "url,title\nhttps://example.com/a.mp4,A\n";
    // The extension is matched without regard to case. The same CSV text under the name list.xml
    // goes to the XML reader and throws, which shows that the name decides and not the content.
    EXPECT_EQ(titles(Parser{write("list.csv", csv)}.imports()), std::vector<std::string>{"A"});
    EXPECT_EQ(titles(Parser{write("LIST.CSV", csv)}.imports()), std::vector<std::string>{"A"});
    EXPECT_THROW(Parser{write("list.xml", csv)}.imports(), ImportFromFileViewController::Error);
    EXPECT_THROW(Parser{URL::fileURL(testkit::TemporaryHome::root() / "missing.csv")}.imports(),
                 ImportFromFileViewController::Error);
    EXPECT_THROW(Parser{*URL::fromString("https://example.com/list.csv")}.imports(),
                 ImportFromFileViewController::Error);
}

TEST_F(ImportFromFileTest, TheDownloaderClassFollowsTheLink) {
    // A null expected pointer means that createDownloader() must return no downloader for the
    // address.
    struct Case {
        std::string address;
        const ZRDownloaderClass* expected;
    };
    // Both the scheme and the extension count: video.mp4 is accepted over https but refused over
    // ftp and as a file URL. The capital letters of .PNG make no difference, and watch?v=1 has no
    // extension to go by.
    const std::vector<Case> cases = {
        {"https://example.com/video.mp4", &HTTPDirectDownloader::classDescriptor()},
        {"https://example.com/picture.PNG", &HTTPDirectDownloader::classDescriptor()},
        {"https://example.com/drawing.svg", &HTTPDirectDownloader::classDescriptor()},
        {"https://example.com/scan.tiff", &HTTPDirectDownloader::classDescriptor()},
        {"https://example.com/live/index.m3u8", &HLSDirectDownloader::classDescriptor()},
        {"https://example.com/watch?v=1", nullptr},
        {"https://example.com/page.html", nullptr},
        {"ftp://example.com/video.mp4", nullptr},
        {"file:///home/someone/video.mp4", nullptr},
    };
    for (const auto& c : cases) {
        const URLToImport entry{*URL::fromString(c.address), "Title", std::nullopt};
        auto downloader = entry.createDownloader();
        if (!c.expected) {
            EXPECT_EQ(downloader, nullptr) << c.address;
            continue;
        }
        ASSERT_NE(downloader, nullptr) << c.address;
        // Compares addresses, so the instance has to report the very descriptor object that the
        // class hands out.
        EXPECT_EQ(&downloader->downloaderClassOfInstance(), c.expected) << c.address;
        EXPECT_EQ(downloader->metadata().title, std::optional<std::string>("Title"));
        EXPECT_TRUE(downloader->metadata().hasCustomTitle);
        EXPECT_EQ(downloader->customDestinationFolderURL(), std::nullopt);
    }
}

TEST_F(ImportFromFileTest, ACustomFolderIsUsedOnlyInsideTheHomeAndNotHidden) {
    fs::create_directories(home() / "Videos/Shows");
    fs::create_directories(home() / ".secret/inside");
    fs::create_directories(testkit::TemporaryHome::root() / "outside");
    // Both links look like plain folders in the home. Escape leads out of it and Innocent leads to
    // a hidden folder, so they can be refused only after the links are resolved.
    fs::create_directory_symlink(testkit::TemporaryHome::root() / "outside", home() / "Escape");
    fs::create_directory_symlink(home() / ".secret", home() / "Innocent");
    testkit::writeFile(home() / "file.txt", "");
    // Accepted folders come back with links resolved, so the expected paths must start from the
    // resolved home as well.
    const fs::path canonicalHome = fs::canonical(home());

    struct Case {
        std::string path;
        std::optional<fs::path> expected;
    };
    // A path is judged by where it ends up: Videos/../Videos/Shows is accepted as Videos/Shows,
    // while Videos/../.secret comes down to .secret and is refused. The folder must also exist, be
    // a directory and be given as an absolute path or with a leading ~, so the bare "Videos"
    // fails.
    const std::vector<Case> cases = {
        {(home() / "Videos/Shows").string(), canonicalHome / "Videos/Shows"},
        {"~/Videos", canonicalHome / "Videos"},
        {(home() / "Videos/../Videos/Shows").string(), canonicalHome / "Videos/Shows"},
        {(home() / ".secret/inside").string(), std::nullopt},
        {(home() / "Videos/../.secret").string(), std::nullopt},
        {(home() / "Innocent/inside").string(), std::nullopt},
        {(home() / "Escape").string(), std::nullopt},
        {(testkit::TemporaryHome::root() / "outside").string(), std::nullopt},
        {"/etc", std::nullopt},
        {(home() / "missing").string(), std::nullopt},
        {(home() / "file.txt").string(), std::nullopt},
        {"Videos", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(URLToImport::acceptableDestinationFolder(c.path, &reason), c.expected) << c.path;
        // A reason is given exactly when the folder is refused.
        EXPECT_EQ(reason.empty(), c.expected.has_value()) << c.path << ": " << reason;
    }

    // Starts before the downloaders are created, so that the message about the hidden folder is
    // caught.
    utils_tests::LogCapture log;
    const URLToImport usable{*URL::fromString("https://example.com/a.mp4"), "A",
                             (home() / "Videos").string()};
    EXPECT_EQ(usable.createDownloader()->customDestinationFolderURL(),
              std::optional<URL>(URL::fileURL(canonicalHome / "Videos", true)));
    const URLToImport hidden{*URL::fromString("https://example.com/a.mp4"), "A",
                             (home() / ".secret").string()};
    // A refused folder does not cost the link: the downloader is still created, only without a
    // custom destination.
    EXPECT_EQ(hidden.createDownloader()->customDestinationFolderURL(), std::nullopt);
    EXPECT_TRUE(log.find("hidden folder")) << "the log says why the folder was not used";
    const URLToImport empty{*URL::fromString("https://example.com/a.mp4"), "A", ""};
    EXPECT_EQ(empty.createDownloader()->customDestinationFolderURL(), std::nullopt);
}

}  // namespace
