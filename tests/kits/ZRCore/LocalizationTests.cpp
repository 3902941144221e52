/*
 * Checks gettext message lookup against real compiled catalogues and, at the end, the filling of
 * placeholders. Before each fixture test, SetUp compiles the .po fixtures into a locale tree under
 * the temporary home and binds the test domain to it. The tests then ask Localized for a text,
 * either with a given locale or, without one, through the process's own locale and LANGUAGE. Those
 * two are shared by the whole process, so a test that changes them puts them back before it ends.
 * The placeholder test at the end needs none of this.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ZRCore/Localization.h"
#include "testkit/TestEnvironment.h"

namespace {

// Also the stem of the compiled files: gettext looks for a domain's messages in a .mo file named
// after the domain.
constexpr const char* kTestDomain = "lumora-tests";

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = g_getenv(name)) {
            // Copied into a string, because the pointer from g_getenv may stop being valid once
            // the environment changes.
            old_ = old;
        }
        g_setenv(name, value, TRUE);
    }
    ~ScopedEnvironment() {
        if (old_) {
            g_setenv(name_.c_str(), old_->c_str(), TRUE);
        } else {
            g_unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    // Stays empty when the variable was not set before; the destructor then removes it, since an
    // unset variable is not the same as an empty one.
    std::optional<std::string> old_;
};

class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        catalogues_ = testkit::TemporaryHome::root() / "locale";
        compile("lumora-tests.de.po", "de");
        compile("lumora-tests.fr.po", "fr");
        compile("lumora-tests.en.po", "en");
        compile("lumora-tests.pt.latin1.po", "pt");
        compile("lumora-tests.de.po", "yy", "--endianness=big");  // the German texts, big-endian
        // gettext keeps its own copy of the folder name, so the binding does not depend on the
        // fixture's path staying alive.
        ASSERT_TRUE(bindtextdomain(kTestDomain, catalogues_.c_str()));
    }

    // For "de" the path ends in locale/de/LC_MESSAGES/lumora-tests.mo, the layout gettext expects
    // below a bound folder.
    std::filesystem::path catalogueFile(const std::string& language) const {
        return catalogues_ / language / "LC_MESSAGES" / (std::string(kTestDomain) + ".mo");
    }

    // Catalogues are built from the .po sources with the real msgfmt.
    void compile(const std::string& source, const std::string& language, const char* option = "-v") {
        const auto output = catalogueFile(language);
        std::filesystem::create_directories(output.parent_path());
        const std::string input = testkit::fixturePath("zrcore/" + source).string();
        // For "de" this runs msgfmt -v -o with the .mo path and then the .po path. The option slot
        // must hold something, as a null there would end the argument list early; hence the
        // default -v.
        const char* argv[] = {"msgfmt", option, "-o", output.c_str(), input.c_str(), nullptr};
        GError* error = nullptr;
        int status = 0;
        gchar* errorText = nullptr;
        // The program is named without a folder, so it is found only through the PATH search flag.
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                      nullptr, nullptr, nullptr, &errorText, &status, &error);
        // The GError is set when the program could not be started; otherwise what msgfmt wrote to
        // its error output explains a failure. The text is copied here because both sources are
        // freed next.
        const std::string message = error ? error->message : (errorText ? errorText : "");
        g_clear_error(&error);
        g_free(errorText);
        // The wait status means something only if the program ran, so that is tested first. An
        // exit code other than zero counts as a failure.
        ASSERT_TRUE(ran && g_spawn_check_wait_status(status, nullptr))
            << "msgfmt " << source << ": " << message;
    }

    std::filesystem::path catalogues_;
};

// The texts are std::string rather than C strings so that a case can hold a NUL character.
struct LookupCase {
    std::string text;
    std::string domain;
    std::string locale;
    std::string expected;
};

// The expected value equals the text in each case. The 11-character text has a NUL between Cancel
// and Size: a lookup that stopped at the NUL would find Cancel and answer Abbrechen. The empty
// text needs its own cases because a catalogue stores its header under the empty message.
TEST_F(LocalizationTest, TextWithoutTranslationComesBackUnchanged) {
    const LookupCase cases[] = {
        {"Cancel", kLocalizationDomain, "", "Cancel"},  // nothing installed for the application yet
        {"Cancel", kLocalizationDomain, "de_DE.UTF-8", "Cancel"},
        {"Cancel", kTestDomain, "es_ES.UTF-8", "Cancel"},  // no Spanish catalogue
        {"Cancel", "no-such-domain", "de_DE.UTF-8", "Cancel"},
        {"Cancel", kTestDomain, "C", "Cancel"},
        {"Cancel", kTestDomain, "C.UTF-8", "Cancel"},
        {"Cancel", kTestDomain, "POSIX", "Cancel"},
        {"Cancel", kTestDomain, "../de", "Cancel"},  // never a path outside the catalogues
        {"Cancel", kTestDomain, "de/../de", "Cancel"},
        {"Cancel", "../locale/de/LC_MESSAGES/lumora-tests", "de", "Cancel"},
        {"Not in the catalogue", kTestDomain, "de_DE.UTF-8", "Not in the catalogue"},
        {"Untranslated", kTestDomain, "de_DE.UTF-8", "Untranslated"},  // empty msgstr
        {"Retry", kTestDomain, "de_DE.UTF-8", "Retry"},                // fuzzy entries are not compiled
        {"Open", kTestDomain, "de_DE.UTF-8", "Open"},                  // only translated in a context
        {"", kTestDomain, "de_DE.UTF-8", ""},                          // not the catalogue's header
        {"", kTestDomain, "", ""},
        {std::string("Cancel\0Size", 11), kTestDomain, "de", std::string("Cancel\0Size", 11)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Localized(c.text, c.domain, c.locale), c.expected)
            << c.domain << " " << c.locale << " " << c.text;
    }
}

// The German catalogue lies in the folder de, so de_AT or de_DE@euro reach it only once territory,
// character set and modifier are dropped. The yy case reads a file whose byte order is big-endian.
TEST_F(LocalizationTest, GivenLocaleFindsItsCatalogueEvenWhenTheSystemLacksThatLocale) {
    const LookupCase cases[] = {
        {"Cancel", kTestDomain, "de_DE.UTF-8", "Abbrechen"},
        {"Cancel", kTestDomain, "de_DE.utf8", "Abbrechen"},
        {"Cancel", kTestDomain, "de_AT", "Abbrechen"},  // falls back to the language
        {"Cancel", kTestDomain, "de", "Abbrechen"},
        {"Cancel", kTestDomain, "de_DE@euro", "Abbrechen"},
        {"Size", kTestDomain, "de_DE.UTF-8", "Größe"},
        {"Download '%@'", kTestDomain, "de_CH.UTF-8", "„%@“ laden"},
        {"%d file", kTestDomain, "de", "%d Datei"},  // the singular of a plural entry
        {"Cancel", kTestDomain, "fr_FR.UTF-8", "Annuler"},
        {"Size", kTestDomain, "yy", "Größe"},
        {"Size", kTestDomain, "pt_PT.ISO-8859-1",
         "Tamanho do ficheiro à direita"},  // Latin-1 catalogue, UTF-8 text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Localized(c.text, c.domain, c.locale), c.expected) << c.locale << " " << c.text;
    }
}

// The order is the requested language, then English, then the source text. "Show in Finder" is
// translated in German, so de_DE gives that; French lacks it and gets the English "Show in Files".
// An unknown domain has no English catalogue either, so the text itself comes back.
TEST_F(LocalizationTest, TheEnglishCatalogueAnswersForCAndWhereTheLanguageHasNoTranslation) {
    const LookupCase cases[] = {
        {"Reveal in Finder", kTestDomain, "C", "Show in Files"},
        {"Reveal in Finder", kTestDomain, "C.UTF-8", "Show in Files"},
        {"Reveal in Finder", kTestDomain, "POSIX", "Show in Files"},
        {"Reveal in Finder", kTestDomain, "en_GB.UTF-8", "Show in Files"},
        {"Reveal in Finder", kTestDomain, "en_US", "Show in Files"},
        {"Reveal in Finder", kTestDomain, "de_DE.UTF-8", "Show in Files"},  // German leaves it open
        {"Show in Finder", kTestDomain, "de_DE.UTF-8",
         "Im Dateimanager zeigen"},  // the user's language first
        {"Show in Finder", kTestDomain, "fr_FR.UTF-8", "Show in Files"},
        {"Cancel", kTestDomain, "C", "Cancel"},  // in no catalogue
        {"Reveal in Finder", "no-such-domain", "C", "Reveal in Finder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Localized(c.text, c.domain, c.locale), c.expected) << c.locale << " " << c.text;
    }
}

TEST_F(LocalizationTest, TheUsersLocaleReadsTheEnglishCatalogueToo) {
    // A null locale only asks for the current one. The answer is copied because a later setlocale
    // call may overwrite it.
    const std::string previous = std::setlocale(LC_MESSAGES, nullptr);
    ASSERT_TRUE(std::setlocale(LC_MESSAGES, "C"));
    {
        ScopedEnvironment language("LANGUAGE", "de");  // gettext reads no LANGUAGE in C
        EXPECT_EQ(Localized("Reveal in Finder", kTestDomain), "Show in Files");
        EXPECT_EQ(Localized("Show in Finder", kTestDomain), "Show in Files");
    }
    // Where the machine lacks C.UTF-8, setlocale returns null and changes nothing, and this half
    // is left out. Where it exists LANGUAGE counts: German answers first, and English fills in
    // what German leaves open.
    if (std::setlocale(LC_MESSAGES, "C.UTF-8")) {
        ScopedEnvironment language("LANGUAGE", "de");
        EXPECT_EQ(Localized("Show in Finder", kTestDomain), "Im Dateimanager zeigen");
        EXPECT_EQ(Localized("Reveal in Finder", kTestDomain), "Show in Files");
    }
    std::setlocale(LC_MESSAGES, previous.c_str());
}

TEST_F(LocalizationTest, GivenLocaleWinsOverTheLanguageVariable) {
    // French also translates Cancel, so if the variable won, the answer would be Annuler.
    ScopedEnvironment language("LANGUAGE", "fr");
    EXPECT_EQ(Localized("Cancel", kTestDomain, "de_DE.UTF-8"), "Abbrechen");
}

TEST_F(LocalizationTest, UserLocaleFollowsTheLanguageVariable) {
    const std::string previous = std::setlocale(LC_MESSAGES, nullptr);
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) {
        // Skipping returns at once. The failed setlocale left the locale as it was, so there is
        // nothing to restore.
        GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    }
    {
        // The list is tried from left to right: es has no catalogue, de translates Cancel, and fr,
        // which would give Annuler, is not reached.
        ScopedEnvironment language("LANGUAGE", "es:de:fr");
        EXPECT_EQ(Localized("Cancel", kTestDomain), "Abbrechen");
        EXPECT_EQ(Localized("Size", kTestDomain), "Größe");  // UTF-8 whatever the locale's character set
        EXPECT_EQ(Localized("Not in the catalogue", kTestDomain), "Not in the catalogue");
        EXPECT_EQ(Localized("", kTestDomain), "");  // not the catalogue's header
    }
    std::setlocale(LC_MESSAGES, previous.c_str());
}

TEST_F(LocalizationTest, DamagedCatalogueGivesTheSourceText) {
    const std::string good = testkit::readFile(catalogueFile("de"));
    // A .mo header starts with seven 32-bit words, 28 bytes in all, so the bytes overwritten below
    // exist.
    ASSERT_GT(good.size(), 28u);
    std::string hugeCount = good;
    // Bytes 8 to 11 hold the number of strings. With four equal bytes the count is 0x7f7f7f7f in
    // either byte order, far more than the file can contain.
    hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = '\x7f';
    std::string offsetsOutside = good;
    // Bytes 12 to 15 hold the offset of the table of source texts. In a little-endian file with a
    // zero top byte this makes it 0x00ffffff, well past the end.
    offsetsOutside[12] = offsetsOutside[13] = offsetsOutside[14] = '\xff';
    const std::string damaged[] = {
        "",        "not a catalogue at all", good.substr(0, 20), good.substr(0, good.size() / 2),
        hugeCount, offsetsOutside,
    };
    // Raised while the folder name is built, so the folders run from xa to xf while the failure
    // messages count from 1.
    int index = 0;
    for (const auto& contents : damaged) {
        // A language of its own per case, so no lookup sees an earlier file.
        const std::string language = std::string("x") + static_cast<char>('a' + index++);
        std::filesystem::create_directories(catalogueFile(language).parent_path());
        testkit::writeFile(catalogueFile(language), contents);
        EXPECT_EQ(Localized("Cancel", kTestDomain, language), "Cancel") << "case " << index;
        EXPECT_EQ(Localized("Size", kTestDomain, language), "Size") << "case " << index;
    }
}

TEST_F(LocalizationTest, LookupsFromSeveralThreadsAgree) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the counters need no lock; they are read after the
    // joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                // Neighbouring threads ask for different languages at the same step: at i = 0
                // thread 0 wants German and thread 1 French. A result mixed up between lookups
                // would be counted.
                const bool german = (i + t) % 2 == 0;
                const auto text = Localized("Cancel", kTestDomain, german ? "de_DE.UTF-8" : "fr_FR.UTF-8");
                if (text != (german ? "Abbrechen" : "Annuler")) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace

TEST(FormattedTest, FillsPlaceholdersInOrder) {
    struct Case {
        const char* format;
        std::initializer_list<std::string_view> arguments;
        const char* expected;
    };
    // A placeholder without an argument becomes empty, and a spare argument is dropped. The pair
    // %% gives one percent sign and uses no argument, so "%d%% done" with 40 becomes "40% done". A
    // percent sign that starts no known placeholder stays as written.
    const Case cases[] = {
        {"Download %@ was added to the queue.", {"Clip"}, "Download Clip was added to the queue."},
        {"%ld of %ld", {"2", "7"}, "2 of 7"},
        {"%d%% done", {"40"}, "40% done"},
        {"%@ and %@", {"one"}, "one and "},
        {"no placeholder", {"spare"}, "no placeholder"},
        {"100% sure %x", {"a"}, "100% sure %x"},
        {"ends with %", {}, "ends with %"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRFormatted(c.format, c.arguments), c.expected) << c.format;
    }
}
