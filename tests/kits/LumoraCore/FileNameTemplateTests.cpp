/*
 * Checks how file name templates are split into tokens, joined again, and rendered into file
 * names. The first test works on the template text alone, while the other two fill a shared set of
 * sample values, change what a case needs, and compare or measure the name that comes back.
 * Rendering is covered for missing values, slashes, leading dots, empty results and non-Latin
 * text. The last test measures names in bytes, because the limit it checks counts bytes and a cut
 * must not fall inside a character.
 */
#include "EngineTestSupport.h"

#include "LumoraCore/FileNameTokenizer.h"

#include <ctime>

using namespace enginetest;
using Tokens = FileNameTokenizer::Tokens;
using Piece = FileNameTokenizer::Piece;

namespace {

// Fills the fields the rendering cases use but leaves uploadDate untouched, so the upload date
// case sets its own. Cases rely on the exact values: index 3 of 12 is what renders as "03 of 12".
FileNameTokenizer::Values sampleValues() {
    FileNameTokenizer::Values values;
    values.title = "Trip to Oslo";
    values.originalName = "videoplayback";
    values.authors = "Ana Ruiz";
    values.downloadID = "5f1c";
    values.showName = "Travels";
    values.site = "example.com";
    values.playlistTitle = "Summer";
    values.playlistIndex = 3;
    values.playlistCount = 12;
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 2 means March and the timestamp case expects
    // "2026-03-04 05.06.07". Building the time from local fields keeps that expectation the same
    // in whatever time zone the test runs.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // A negative value makes mktime work out daylight saving itself; a fixed 0 or 1 could shift
    // the hour.
    local.tm_isdst = -1;
    values.time = std::chrono::system_clock::from_time_t(std::mktime(&local));
    return values;
}

// Walks the text one character at a time, taking the length from the high bits of the lead byte.
// This checks structure only, which is what a cut in the wrong place would break: "é" cut to its
// first byte claims two bytes but has one, so the result is false.
bool isValidUTF8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80         ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        // Length 0 means a stray continuation byte or an impossible lead byte. The second
        // condition catches a character cut off at the end and keeps the loop below inside the
        // text.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            // Continuation bytes have the form 10xxxxxx, so shifting right by six must leave 2.
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string repeated(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

}  // namespace

// The raw forms are what stored templates hold: they may never change.
TEST(FileNameTokenizerTest, RawFormsSplitAndJoinBackUnchanged) {
    const std::pair<Tokens, std::string_view> raw[] = {
        {Tokens::authors, "<__authors__>"},
        {Tokens::downloadID, "<__download_id__>"},
        {Tokens::originalName, "<__original_name__>"},
        {Tokens::playlistCount, "<__playlist_count__>"},
        {Tokens::playlistInfoFull, "<__playlist_info_full__>"},
        {Tokens::playlistIndex, "<__playlist_index__>"},
        {Tokens::playlistTitle, "<__playlist_title__>"},
        {Tokens::showName, "<__show_name__>"},
        {Tokens::site, "<__site__>"},
        {Tokens::timestamp, "<__timestamp__>"},
        {Tokens::title, "<__title__>"},
        {Tokens::uploadDate, "<__upload_date__>"},
    };
    // Has to be an assertion that stops the test, since the loop indexes allCases() by the table's
    // size. It also fails when a token is added without a row here.
    ASSERT_EQ(FileNameTokenizer::allCases().size(), std::size(raw));
    for (std::size_t i = 0; i < std::size(raw); ++i) {
        // The order of allCases() is compared too, so the rows must stay in that order.
        EXPECT_EQ(FileNameTokenizer::allCases()[i], raw[i].first) << i;
        EXPECT_EQ(FileNameTokenizer::rawValue(raw[i].first), raw[i].second);
        EXPECT_EQ(FileNameTokenizer::fromRawValue(raw[i].second), raw[i].first);
        EXPECT_FALSE(FileNameTokenizer::localizedName(raw[i].first).empty());
    }

    struct Case {
        std::string format;
        std::vector<Piece> pieces;
        bool valid;
    };
    // A token piece carries empty text, and a plain text piece carries no token; the expected
    // lists below follow that form.
    const Piece title{Tokens::title, {}};
    // Splitting and validity are separate questions: "<__site__>" splits into a proper token yet
    // is not valid, while a title or an original name is enough. Unfinished or wrongly cased
    // tokens stay plain text, and an empty template gives no pieces.
    const Case cases[] = {
        {"<__title__> x <__title__>", {title, {std::nullopt, " x "}, title}, true},
        {"<<__title__>>", {{std::nullopt, "<"}, title, {std::nullopt, ">"}}, true},
        {"<__original_name__>", {{Tokens::originalName, {}}}, true},
        {"<__site__>", {{Tokens::site, {}}}, false},
        {"\xF0\x9F\x8E\xAC<__title__>", {{std::nullopt, "\xF0\x9F\x8E\xAC"}, title}, true},
        {"<__title_", {{std::nullopt, "<__title_"}}, false},
        {"<__TITLE__>", {{std::nullopt, "<__TITLE__>"}}, false},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameTokenizer::split(c.format), c.pieces) << c.format;
        // Joining must restore the text exactly, even for templates that are not valid.
        EXPECT_EQ(FileNameTokenizer::join(c.pieces), c.format);
        EXPECT_EQ(FileNameTokenizer::isValid(c.format), c.valid) << c.format;
    }
}

TEST(FileNameTokenizerTest, TemplatesRenderToOneSafeNameInsideTheFolder) {
    // The members after expected have defaults, so most rows give only a template and a result.
    // The order matters, because rows are filled by position.
    struct Case {
        std::string format;
        std::string expected;
        std::function<void(FileNameTokenizer::Values&)> change = nullptr;
        std::string extension = "mp4";
        std::optional<URL> link = std::nullopt;
    };
    // A traced row: "../../etc/passwd" has its slashes turned into dashes, "..-..-etc-passwd", and
    // then loses its leading dots, which leaves "-..-etc-passwd". The dots in the middle stay,
    // since they can no longer form a path.
    const Case cases[] = {
        // Every token.
        {"<__title__>", "Trip to Oslo.mp4"},
        {"<__title__> - <__authors__>", "Trip to Oslo - Ana Ruiz.mp4"},
        {"<__title__> <__download_id__>", "Trip to Oslo 5f1c.mp4"},
        {"<__original_name__>", "videoplayback.mp4"},
        {"<__title__> <__playlist_count__>", "Trip to Oslo 12.mp4"},
        {"<__title__> (<__playlist_info_full__>)", "Trip to Oslo (Summer - 03 of 12).mp4"},
        {"<__playlist_index__>. <__title__>", "03. Trip to Oslo.mp4"},
        {"<__playlist_title__> - <__title__>", "Summer - Trip to Oslo.mp4"},
        {"<__show_name__> - <__title__>", "Travels - Trip to Oslo.mp4"},
        {"<__site__> - <__title__>", "example.com - Trip to Oslo.mp4"},
        {"<__title__> <__timestamp__>", "Trip to Oslo 2026-03-04 05.06.07.mp4"},
        {"<__title__> - <__upload_date__>", "Trip to Oslo - 2026-01-02.mp4",
         [](auto& v) { v.uploadDate = "2026-01-02"; }},
        // Separators beside a token without a value go with it, one each.
        {"<__playlist_index__> - <__title__>", "Trip to Oslo.mp4", [](auto& v) { v.playlistIndex = 0; }},
        {"<__title__> - <__show_name__> - <__site__>", "Trip to Oslo - example.com.mp4",
         [](auto& v) { v.showName.clear(); }},
        {"<__authors__>_<__show_name__>_<__title__>", "Trip to Oslo.mp4",
         [](auto& v) { v.authors.clear(), v.showName.clear(); }},
        {"<__title__> (<__playlist_info_full__>)", "Trip to Oslo (Summer).mp4",
         [](auto& v) { v.playlistIndex = 0; }},
        {"<__title__> [<__authors__>]", "Trip to Oslo [].mp4", [](auto& v) { v.authors.clear(); }},
        {"<__playlist_index__>/<__playlist_count__>", "Trip to Oslo.mp4"},  // no title: by the title
        {"<__title__><__title__>", "Trip to OsloTrip to Oslo.mp4"},
        // Slashes and dots never leave the folder or hide the file.
        {"<__title__>", "AC-DC: Live.mp4", [](auto& v) { v.title = "AC/DC: Live"; }},
        {"<__title__>", "-..-etc-passwd.mp4", [](auto& v) { v.title = "../../etc/passwd"; }},
        {"<__site__>/<__title__>", "example.com-Trip to Oslo.mp4"},
        {"../<__title__>", "-Trip to Oslo.mp4"},
        {"<__title__>", "clip.mp4", [](auto& v) { v.title = ".."; }, "mp4",
         URL::fromString("https://example.com/v/clip.mp4")},
        {"<__title__>", "hidden.mp4", [](auto& v) { v.title = ".hidden"; }},
        {".<__title__>", "Trip to Oslo.mp4"},
        {"<__title__>", "a b.mp4", [](auto& v) { v.title = "a\nb"; }},
        // Never empty.
        {"<__title__>", "clip.mp4", [](auto& v) { v.title.clear(); }, "mp4",
         URL::fromString("https://example.com/v/clip.mp4")},
        {"<__title__>", "Untitled.mp4", [](auto& v) { v.title = " "; }},
        {"<__title__>", "Untitled", [](auto& v) { v.title = "..."; }, ""},
        // Text in every script.
        {"<__title__> - <__authors__>", "Ünïcødé 東京 🎬 - Zoë.mp4",
         [](auto& v) { v.title = "Ünïcødé 東京 🎬", v.authors = "Zoë"; }},
        {"<__title__>", "Trip to Oslo.srt", nullptr, "srt"},
    };
    for (const auto& c : cases) {
        // Built anew for each row, because change edits the values in place.
        auto values = sampleValues();
        // Rows without a change hold an empty std::function, and calling one throws.
        if (c.change) {
            c.change(values);
        }
        EXPECT_EQ(FileNameTokenizer::fileName(c.format, values, c.extension, c.link), c.expected)
            << c.format << " with " << values.title;
    }
}

TEST(FileNameTokenizerTest, LongNamesAreCutToTheFileSystemsLimitKeepingTheExtension) {
    struct Case {
        std::string format;
        std::string title;
    };
    // With ".mp4" taking 4 of 255 bytes, 251 remain for the stem. Two-byte characters fill 250 of
    // them, three-byte ones 249, and "x" with 62 four-byte ones 249, so these names end at 254,
    // 253 and 253 bytes.
    const Case cases[] = {
        {"<__title__>", std::string(300, 'a')},
        {"<__title__>", repeated("é", 200)},                      // two bytes each
        {"<__title__>", repeated("東", 100)},                     // three
        {"<__title__>", "x" + repeated("\xF0\x9F\x8E\xAC", 80)},  // four, off by one
        {"<__site__> - <__title__> - <__authors__>", std::string(250, 'b')},
    };
    for (const auto& c : cases) {
        auto values = sampleValues();
        values.title = c.title;
        const std::string name = FileNameTokenizer::fileName(c.format, values, "mp4");
        EXPECT_LE(name.size(), 255u) << c.title;
        // The lower bound leaves room for the few bytes lost when the cut moves back to a
        // character boundary.
        EXPECT_GE(name.size(), 250u) << "no more is cut than needed: " << name;
        EXPECT_TRUE(name.ends_with(".mp4")) << name;
        EXPECT_TRUE(isValidUTF8(name)) << name;
    }
    // A name that fits is left whole.
    auto values = sampleValues();
    // 251 bytes and the 4 of ".mp4" make exactly 255, the longest name that needs no cut.
    values.title = std::string(251, 'c');
    EXPECT_EQ(FileNameTokenizer::fileName("<__title__>", values, "mp4"), std::string(251, 'c') + ".mp4");
}
