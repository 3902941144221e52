#include <gtest/gtest.h>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/NotificationCenter.h"
#include "testkit/TestEnvironment.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <glib.h>
#include <sys/stat.h>
#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Values = ZRCompletedDownload::Values;
using Controller = ZRCompletedDownloadsController;

namespace {

URL url(std::string_view text) {
    auto parsed = URL::fromString(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*URL::fromString("https://invalid.example/"));
}

ZRCompletedDownload::Date at(std::int64_t milliseconds) {
    return ZRCompletedDownload::Date(std::chrono::milliseconds(milliseconds));
}

// A PNG signature followed by bytes that include NULs, as image data does.
ZRCompletedDownload::ImageData pngBytes(std::uint8_t fill = 7, std::size_t size = 64) {
    ZRCompletedDownload::ImageData data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
    data.resize(size, fill);
    return data;
}

Values values(std::string title, std::string_view link, std::optional<ZRCompletedDownload::Date> date = {}) {
    Values made;
    made.title = std::move(title);
    made.url = url(link);
    made.date = date;
    return made;
}

std::vector<std::string> titles(const std::vector<ZRCompletedDownload>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) {
        result.push_back(entry.title());
    }
    return result;
}

class CompletedDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override { Controller::resetSharedForTesting(); }
    void TearDown() override { testkit::runMainLoopUntilIdle(); }

    static Controller& store() { return Controller::shared(); }
    static fs::path dataFolder() { return testkit::TemporaryHome::root() / "home/.local/share"; }
    static fs::path file() { return dataFolder() / "lumora" / Controller::kDatabaseFileName; }

    static std::vector<fs::path> keptAside(const fs::path& folder) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("CompletedDownloads.sqlite.corrupt-") && !name.ends_with("-wal") &&
                !name.ends_with("-shm")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // Opens the store somewhere else, so that the usual file is closed (and
    // its journal folded in) while the test works on it, then comes back.
    template <class Work>
    static void whileClosed(Work work) {
        const fs::path elsewhere = testkit::TemporaryHome::root() / "elsewhere";
        fs::create_directories(elsewhere);
        g_setenv("XDG_DATA_HOME", elsewhere.c_str(), TRUE);
        Controller::resetSharedForTesting();
        work();
        g_setenv("XDG_DATA_HOME", dataFolder().c_str(), TRUE);
        Controller::resetSharedForTesting();
    }
};

TEST_F(CompletedDownloadsTest, AddedEntryKeepsEveryFieldAcrossReopen) {
    EXPECT_EQ(store().databasePath(), file());

    Values full =
        values("Concert \"Live\" – Ünïcode", "https://video.example/watch?v=42&t=1", at(1714566896789));
    full.refererURL = url("https://blog.example/post");
    full.originalWebSiteURLString = "https://video.example/watch?v=42";
    full.fileURLs = {URL::fileURL("/home/user/Videos/Concert.mp4"),
                     URL::fileURL("/home/user/Videos/Concert.srt")};
    full.size = 5'000'000'123;
    full.width = 1920;
    full.height = 1080;
    full.previewImage = pngBytes();

    const auto added = store().addCompletedDownload(full);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->values(), full);
    EXPECT_EQ(added->firstFileURL(), full.fileURLs.front());

    Controller::resetSharedForTesting();
    const auto all = store().fetchAllCompletedDownloads();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front(), *added);
    EXPECT_EQ(all.front().previewImage(), full.previewImage);
    EXPECT_EQ(store().completedDownload(added->identifier()), added);

    // History addresses are private: the file and its journal are the user's alone.
    for (const fs::path& path : {file(), fs::path(file().string() + "-wal")}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 077, 0u) << path;
    }
}

TEST_F(CompletedDownloadsTest, StoredValuesAreMadeConsistent) {
    const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    Values plain = values("Plain", "https://video.example/a");
    const auto added = store().addCompletedDownload(plain);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(added);
    EXPECT_GE(added->date(), before);
    EXPECT_LE(added->date(), after);
    EXPECT_EQ(added->originalWebSiteURLString(), "https://video.example/a");
    EXPECT_FALSE(added->firstFileURL());

    Values odd = values("Bad \xff\xfe bytes\0here"s, "https://video.example/b",
                        at(1000) + std::chrono::microseconds(999));
    odd.width = -5;
    odd.height = -1;
    odd.size = -10;
    odd.previewImage = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
    const auto stored = store().addCompletedDownload(odd);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(
        g_utf8_validate(stored->title().data(), static_cast<gssize>(stored->title().size()), nullptr));
    EXPECT_TRUE(stored->title().starts_with("Bad "));
    EXPECT_EQ(stored->date(), at(1000));
    EXPECT_EQ(stored->width(), 0);
    EXPECT_EQ(stored->height(), 0);
    EXPECT_EQ(stored->size(), 0);
    EXPECT_TRUE(stored->previewImage().empty());

    Values noURL;
    noURL.title = "Nowhere";
    EXPECT_FALSE(store().addCompletedDownload(noURL));
    EXPECT_EQ(store().numberOfCompletedDownloads(), 2u);
}

TEST_F(CompletedDownloadsTest, FetchesNewestFirst) {
    store().addCompletedDownload(values("middle, first added", "https://a.example/1", at(2000)));
    store().addCompletedDownload(values("newest", "https://a.example/2", at(3000)));
    store().addCompletedDownload(values("oldest", "https://a.example/3", at(1000)));
    store().addCompletedDownload(values("middle, last added", "https://a.example/4", at(2000)));

    EXPECT_EQ(titles(store().fetchAllCompletedDownloads()),
              (std::vector<std::string>{"newest", "middle, last added", "middle, first added", "oldest"}));
    EXPECT_EQ(store().numberOfCompletedDownloads(), 4u);
}

TEST_F(CompletedDownloadsTest, SearchTakesTheTextLiterallyIgnoringCaseAndAccents) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"100% Pure Jazz", "https://music.example/jazz"},
        {"snake_case tutorial", "https://learn.example/snake"},
        {"Robert'); DROP TABLE ZRCompletedDownload;--", "https://school.example/bobby"},
        {"He said \"hi\" and 'bye'", "https://quotes.example/hi"},
        {"Café del Mar", "https://music.example/cafe"},
        {"Plain video", "https://site.example/watch?v=ABC_1%25"},
    };
    std::int64_t time = 1000;
    for (const auto& [title, page] : entries) {
        store().addCompletedDownload(values(title, page, at(time += 1000)));
    }

    const struct {
        std::string text;
        std::vector<std::string> found;  // newest first
    } cases[] = {
        {"%", {"Plain video", "100% Pure Jazz"}},  // the page address holds "%25"
        {"_", {"Plain video", "snake_case tutorial"}},
        {"%_%", {}},
        {"'); DROP TABLE", {"Robert'); DROP TABLE ZRCompletedDownload;--"}},
        {"\"hi\"", {"He said \"hi\" and 'bye'"}},
        {"'bye'", {"He said \"hi\" and 'bye'"}},
        {"cafe", {"Café del Mar"}},
        {"CAFÉ DEL", {"Café del Mar"}},
        {"MUSIC.example", {"Café del Mar", "100% Pure Jazz"}},
        {"watch?v=abc", {"Plain video"}},
        {"nothing like this", {}},
        {"",
         {"Plain video", "Café del Mar", "He said \"hi\" and 'bye'",
          "Robert'); DROP TABLE ZRCompletedDownload;--", "snake_case tutorial", "100% Pure Jazz"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles(store().fetchCompletedDownloads(c.text)), c.found) << "search for " << c.text;
    }
    EXPECT_EQ(store().numberOfCompletedDownloads(), entries.size());
}

TEST_F(CompletedDownloadsTest, RemovesOneSeveralAndAll) {
    std::vector<ZRCompletedDownload> added;
    for (int i = 0; i < 5; ++i) {
        added.push_back(*store().addCompletedDownload(values(
            "entry " + std::to_string(i), "https://a.example/" + std::to_string(i), at(1000 * (i + 1)))));
    }

    store().removeCompletedDownload(added[1]);
    EXPECT_EQ(titles(store().fetchAllCompletedDownloads()),
              (std::vector<std::string>{"entry 4", "entry 3", "entry 2", "entry 0"}));

    store().removeCompletedDownloads({added[0], added[1], added[3]});  // added[1] is already gone
    EXPECT_EQ(titles(store().fetchAllCompletedDownloads()), (std::vector<std::string>{"entry 4", "entry 2"}));

    store().clearAndSave();
    EXPECT_EQ(store().numberOfCompletedDownloads(), 0u);
    store().removeCompletedDownload(added[4]);
    Controller::resetSharedForTesting();
    EXPECT_TRUE(store().fetchAllCompletedDownloads().empty());

    // Identifiers are never handed out again, so an old snapshot cannot remove a new entry.
    const auto later = store().addCompletedDownload(values("later", "https://a.example/later"));
    ASSERT_TRUE(later);
    EXPECT_GT(later->identifier(), added[4].identifier());
}

TEST_F(CompletedDownloadsTest, FindsDuplicatesByLevel) {
    const fs::path keptFile = testkit::TemporaryHome::root() / "home/Videos/kept.mp4";
    testkit::writeFile(keptFile, "video");

    Values direct = values("direct", "https://video.example/watch?v=1", at(1000));
    direct.fileURLs = {URL::fileURL(testkit::TemporaryHome::root() / "home/Videos/gone.mp4")};
    store().addCompletedDownload(direct);

    Values found = values("found on a page", "https://cdn.example/media.mp4", at(2000));
    found.originalWebSiteURLString = "https://site.example/page";
    found.refererURL = url("https://site.example/page");
    found.fileURLs = {URL::fileURL(keptFile)};
    store().addCompletedDownload(found);

    store().addCompletedDownload(values("again, older", "https://video.example/watch?v=2", at(3000)));
    store().addCompletedDownload(values("again, newer", "https://video.example/watch?v=2", at(4000)));

    const struct {
        std::string url;
        Controller::DuplicityLevel level;
        std::optional<std::string> found;
    } cases[] = {
        {"https://video.example/watch?v=1", Controller::DuplicityLevel::url, "direct"},
        {"https://cdn.example/media.mp4", Controller::DuplicityLevel::url, "found on a page"},
        {"https://site.example/page", Controller::DuplicityLevel::url, "found on a page"},
        {"https://video.example/watch?v=2", Controller::DuplicityLevel::url, "again, newer"},
        // Another form of the same address is another address.
        {"https://video.example/watch?v=1/", Controller::DuplicityLevel::url, std::nullopt},
        {"https://VIDEO.example/watch?v=1", Controller::DuplicityLevel::url, std::nullopt},
        {"https://x.example/'%20OR%201=1--", Controller::DuplicityLevel::url, std::nullopt},
        {"https://video.example/watch?v=1", Controller::DuplicityLevel::urlWithExistingFile, std::nullopt},
        {"https://site.example/page", Controller::DuplicityLevel::urlWithExistingFile, "found on a page"},
        {"https://video.example/watch?v=2", Controller::DuplicityLevel::urlWithExistingFile, std::nullopt},
    };
    // The import looks addresses up in this set instead: it must agree with the lookup.
    const auto addresses = store().duplicityAddresses();
    for (const auto& c : cases) {
        const auto duplicate = store().findDuplicity(url(c.url), c.level);
        EXPECT_EQ(duplicate ? std::optional(duplicate->title()) : std::nullopt, c.found)
            << c.url << " at level " << static_cast<int>(c.level);
        if (c.level == Controller::DuplicityLevel::url) {
            EXPECT_EQ(addresses.count(url(c.url).absoluteString()) > 0, c.found.has_value()) << c.url;
        }
    }
}

TEST_F(CompletedDownloadsTest, ImportKeepsEachDateAndSkipsIdenticalEntries) {
    store().addCompletedDownload(values("recorded", "https://a.example/1", at(5000)));

    Values noURL;
    noURL.title = "no address";
    const std::vector<Values> batch = {
        values("same address and time, other title", "https://a.example/1", at(5000)),
        values("same address, other time", "https://a.example/1", at(4000)),
        values("new", "https://a.example/2", at(1000)),
        values("new", "https://a.example/2", at(1000)),  // twice in one document
        noURL,
    };
    const auto imported = store().importCompletedDownloads(batch);
    EXPECT_EQ(titles(imported), (std::vector<std::string>{"same address, other time", "new"}));
    EXPECT_EQ(imported.front().date(), at(4000));
    EXPECT_EQ(titles(store().fetchAllCompletedDownloads()),
              (std::vector<std::string>{"recorded", "same address, other time", "new"}));

    EXPECT_TRUE(store().importCompletedDownloads(batch).empty());
    EXPECT_EQ(store().numberOfCompletedDownloads(), 3u);
}

TEST_F(CompletedDownloadsTest, BackgroundContextStoresOnlyWhatWasSaved) {
    std::thread worker([] {
        auto context = store().createBackgroundContext();
        for (int i = 0; i < 3; ++i) {
            context.insert(
                values("saved " + std::to_string(i), "https://a.example/" + std::to_string(i), at(i)));
        }
        EXPECT_EQ(store().numberOfCompletedDownloads(), 0u);
        EXPECT_EQ(context.save().size(), 3u);
        EXPECT_EQ(context.numberOfUnsavedEntries(), 0u);
        context.insert(values("dropped", "https://a.example/dropped", at(10)));
    });
    worker.join();
    EXPECT_EQ(titles(store().fetchAllCompletedDownloads()),
              (std::vector<std::string>{"saved 2", "saved 1", "saved 0"}));
}

TEST_F(CompletedDownloadsTest, ExportedElementsLoadBackAsTheSameValues) {
    Values full = values("<Live> & \"Loud\" 'n' \x01 control", "https://video.example/watch?v=1&list=2",
                         at(1714566896789));
    full.refererURL = url("https://blog.example/post?a=1&b=2");
    full.originalWebSiteURLString = "https://video.example/watch?v=1";
    full.fileURLs = {URL::fileURL("/home/user/Videos/Live & Loud.mp4")};
    full.size = 123456789;
    full.width = 640;
    full.height = 360;
    full.previewImage = pngBytes(0, 3000);
    const auto entry = *store().addCompletedDownload(full);
    const auto bare = *store().addCompletedDownload(values("", "https://video.example/bare", at(-1500)));

    for (const bool withImage : {true, false}) {
        pugi::xml_document document;
        pugi::xml_node root = document.append_child("downloads");
        for (const auto& item : store().fetchAllCompletedDownloads()) {
            EXPECT_STREQ(item.xmlRepresentation(root, withImage).name(), "download");
        }
        std::ostringstream written;
        document.save(written);

        pugi::xml_document read;
        ASSERT_TRUE(read.load_string(written.str().c_str())) << written.str();
        const auto elements = read.select_nodes("downloads/download");
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_STREQ(elements[0].node().child("url").text().get(), "https://video.example/watch?v=1&list=2");

        Values loaded;
        ASSERT_TRUE(loaded.load(elements[0].node()));
        Values expected = entry.values();
        if (!withImage) {
            expected.previewImage.clear();
        }
        EXPECT_EQ(loaded, expected) << written.str();

        Values loadedBare;
        ASSERT_TRUE(loadedBare.load(elements[1].node()));
        EXPECT_EQ(loadedBare, bare.values());
    }
}

TEST_F(CompletedDownloadsTest, LoadAcceptsOnlyWellFormedElements) {
    const std::string png = [] {
        const auto bytes = pngBytes();
        gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
        std::string text(encoded);
        g_free(encoded);
        return text;
    }();
    const struct {
        std::string xml;
        bool loads;
        bool hasImage;
    } cases[] = {
        {"<download><url>https://a.example/</url></download>", true, false},
        {"<download><url>\n  https://a.example/\n</url><title>t</title></download>", true, false},
        {"<download><url>https://a.example/</url><previewImage>" + png + "</previewImage></download>", true,
         true},
        {"<download><url>https://a.example/</url><previewImage>!!not base64!!</previewImage></download>",
         true, false},
        {"<download><url>https://a.example/</url><previewImage>R0lGODlhAQABAAAAACw=</previewImage></"
         "download>",
         true, false},  // a GIF
        {"<download><title>no url</title></download>", false, false},
        {"<download><url>not a url</url></download>", false, false},
        {"<download><url></url></download>", false, false},
        {"<download><url>https://a.example/</url><date>yesterday</date></download>", false, false},
        {"<download><url>https://a.example/</url><width>-3</width></download>", false, false},
        {"<download><url>https://a.example/</url><height>99999999999</height></download>", false, false},
        {"<download><url>https://a.example/</url><size>12kB</size></download>", false, false},
        {"<download><url>https://a.example/</url><refererURL>://</refererURL></download>", false, false},
        {"<download><url>https://a.example/</url><fileURL>has space</fileURL></download>", false, false},
        {"<item><url>https://a.example/</url></item>", false, false},
    };
    for (const auto& c : cases) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(c.xml.c_str())) << c.xml;
        Values loaded;
        loaded.title = "untouched";
        EXPECT_EQ(loaded.load(document.first_child()), c.loads) << c.xml;
        if (c.loads) {
            EXPECT_EQ(loaded.url, url("https://a.example/")) << c.xml;
            EXPECT_EQ(!loaded.previewImage.empty(), c.hasImage) << c.xml;
        } else {
            EXPECT_EQ(loaded.title, "untouched") << c.xml;
        }
    }
}

TEST_F(CompletedDownloadsTest, DamagedFileIsKeptAsideAndAFreshStoreStarts) {
    for (int i = 0; i < 40; ++i) {
        Values entry = values("entry " + std::to_string(i), "https://a.example/" + std::to_string(i), at(i));
        entry.previewImage = pngBytes(static_cast<std::uint8_t>(i), 2000);
        store().addCompletedDownload(entry);
    }
    // The import's statements are kept with the connection; a new one needs its own.
    ASSERT_EQ(
        store().importCompletedDownloads({values("imported", "https://a.example/imported", at(99))}).size(),
        1u);

    const struct {
        const char* name;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        // The first page (the schema) reads fine; the table and its indexes do not.
        {"damaged pages",
         [](std::string bytes) {
             for (std::size_t i = 4096; i < bytes.size(); ++i) {
                 bytes[i] = static_cast<char>(0x5a);
             }
             return bytes;
         }},
        {"not a database", [](std::string) { return std::string(10000, 'x'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged;
        whileClosed([&] {
            damaged = c.damage(testkit::readFile(file()));
            testkit::writeFile(file(), damaged);
            for (const auto& aside : keptAside(file().parent_path())) {
                fs::remove(aside);
            }
        });

        EXPECT_TRUE(store().fetchAllCompletedDownloads().empty());
        const auto aside = keptAside(file().parent_path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(testkit::readFile(aside.front()), damaged);
        EXPECT_EQ(store().databasePath(), file());

        ASSERT_TRUE(store().addCompletedDownload(values("after", "https://a.example/after")));
        Controller::resetSharedForTesting();
        EXPECT_EQ(titles(store().fetchAllCompletedDownloads()), std::vector<std::string>{"after"});
        EXPECT_EQ(keptAside(file().parent_path()).size(), 1u);
        ASSERT_EQ(store()
                      .importCompletedDownloads({values("imported", "https://a.example/imported", at(99))})
                      .size(),
                  1u);
    }
}

TEST_F(CompletedDownloadsTest, WithoutAUsableFolderTheStoreKeepsEntriesInMemory) {
    const fs::path notAFolder = testkit::TemporaryHome::root() / "plain-file";
    testkit::writeFile(notAFolder, "in the way");
    g_setenv("XDG_DATA_HOME", notAFolder.c_str(), TRUE);
    Controller::resetSharedForTesting();

    EXPECT_TRUE(store().databasePath().empty());
    ASSERT_TRUE(store().addCompletedDownload(values("kept for now", "https://a.example/")));
    EXPECT_EQ(titles(store().fetchCompletedDownloads("KEPT")), std::vector<std::string>{"kept for now"});
    EXPECT_EQ(testkit::readFile(notAFolder), "in the way");
}

TEST_F(CompletedDownloadsTest, ConcurrentAddsAndImportsFromThreadsAreAllKept) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 30;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const auto all = store().fetchAllCompletedDownloads();
            EXPECT_LE(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
            store().fetchCompletedDownloads("thread");
            store().findDuplicity(url("https://a.example/0/0"));
        }
    });
    // Half the threads add one at a time, the others import in batches, as
    // the engine and the history import do at once.
    std::vector<std::vector<ZRCompletedDownload>> stored(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &stored] {
            auto context = store().createBackgroundContext();
            for (int i = 0; i < kPerThread; ++i) {
                const std::string name = std::to_string(t) + "/" + std::to_string(i);
                Values item = values("thread " + name, "https://a.example/" + name, at(t * 1000 + i));
                if (t % 2 == 0) {
                    auto added = store().addCompletedDownload(item);
                    EXPECT_TRUE(added);
                    stored[t].push_back(*added);
                } else {
                    context.insert(item);
                    if (i % 5 == 4) {
                        auto saved = context.save();
                        EXPECT_EQ(saved.size(), 5u);
                        stored[t].insert(stored[t].end(), saved.begin(), saved.end());
                    }
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    stop = true;
    reader.join();

    EXPECT_EQ(store().numberOfCompletedDownloads(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::int64_t> ids;
    for (const auto& entries : stored) {
        EXPECT_EQ(entries.size(), static_cast<std::size_t>(kPerThread));
        for (const auto& entry : entries) {
            ids.insert(entry.identifier());
            EXPECT_EQ(store().completedDownload(entry.identifier()), entry);
        }
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(CompletedDownloadsTest, ChangesAreAnnouncedOnTheMainThreadAfterTheCall) {
    struct Heard {
        bool onMainThread;
        const void* object;
        std::vector<std::int64_t> inserted;
        std::vector<std::int64_t> removed;
    };
    std::vector<Heard> heard;
    auto token = NotificationCenter::defaultCenter().addObserver(
        Controller::didChangeNotification, nullptr, [&](const Notification& notification) {
            const auto* inserted = notification.value<std::vector<std::int64_t>>(
                std::string(Controller::insertedIdentifiersKey));
            const auto* removed =
                notification.value<std::vector<std::int64_t>>(std::string(Controller::removedIdentifiersKey));
            ASSERT_TRUE(inserted && removed);
            heard.push_back({DispatchQueue::isMainThread(), notification.object, *inserted, *removed});
        });

    std::optional<ZRCompletedDownload> first;
    std::thread worker([&] { first = store().addCompletedDownload(values("first", "https://a.example/1")); });
    worker.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return heard.size() == 1; }));
    EXPECT_TRUE(heard[0].onMainThread);
    EXPECT_EQ(heard[0].object, &store());
    EXPECT_EQ(heard[0].inserted, std::vector<std::int64_t>{first->identifier()});
    EXPECT_TRUE(heard[0].removed.empty());

    const auto second = *store().addCompletedDownload(values("second", "https://a.example/2"));
    store().removeCompletedDownload(*first);
    EXPECT_EQ(heard.size(), 1u);              // not from inside the calls
    store().removeCompletedDownload(*first);  // nothing changes, nothing is told
    store().clearAndSave();
    testkit::runMainLoopUntilIdle();
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[1].inserted, std::vector<std::int64_t>{second.identifier()});
    EXPECT_EQ(heard[2].removed, std::vector<std::int64_t>{first->identifier()});
    EXPECT_EQ(heard[3].removed, std::vector<std::int64_t>{second.identifier()});

    store().clearAndSave();  // already empty
    store().importCompletedDownloads({values("imported", "https://a.example/3", at(1))});
    testkit::runMainLoopUntilIdle();
    ASSERT_EQ(heard.size(), 5u);
    EXPECT_EQ(heard[4].inserted.size(), 1u);
}

TEST_F(CompletedDownloadsTest, SchemaVersionIsRecordedAndNewerFilesAreUsedAsTheyAre) {
    {
        SQLite::Database database(store().databasePath(), SQLite::OPEN_READONLY);
        EXPECT_EQ(database.execAndGet("PRAGMA user_version").getInt(), Controller::kSchemaVersion);
        EXPECT_EQ(database.execAndGet("PRAGMA journal_mode").getString(), "wal");
        EXPECT_TRUE(database.tableExists("ZRCompletedDownload"));
    }

    // A later version added a column and raised the version; this one reads and writes it unchanged.
    whileClosed([&] {
        fs::remove(file());
        SQLite::Database database(file(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        database.exec(
            "CREATE TABLE ZRCompletedDownload (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL "
            "DEFAULT '',"
            " date INTEGER NOT NULL, url TEXT NOT NULL, refererURL TEXT, originalWebSiteURLString TEXT,"
            " fileURLs TEXT NOT NULL DEFAULT '[]', size INTEGER NOT NULL DEFAULT 0, width INTEGER NOT NULL "
            "DEFAULT 0,"
            " height INTEGER NOT NULL DEFAULT 0, previewImage BLOB, rating INTEGER NOT NULL DEFAULT 3);"
            "INSERT INTO ZRCompletedDownload (title, date, url, fileURLs)"
            " VALUES ('from the future', 1000, 'https://a.example/', '[\"file:///tmp/a.mp4\", 5]');"
            "PRAGMA user_version = 7;");
    });
    const auto all = store().fetchAllCompletedDownloads();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].title(), "from the future");
    EXPECT_EQ(all[0].fileURLs(), std::vector<URL>{url("file:///tmp/a.mp4")});
    EXPECT_TRUE(store().addCompletedDownload(values("from now", "https://a.example/now")));
    EXPECT_TRUE(keptAside(file().parent_path()).empty());
    {
        SQLite::Database database(file(), SQLite::OPEN_READONLY);
        EXPECT_EQ(database.execAndGet("PRAGMA user_version").getInt(), 7);
        EXPECT_EQ(database.execAndGet("SELECT count(*) FROM ZRCompletedDownload WHERE rating = 3").getInt(),
                  2);
    }

    // An empty file is a new store, not a damaged one.
    whileClosed([&] {
        fs::remove(file());
        testkit::writeFile(file(), "");
    });
    EXPECT_TRUE(store().addCompletedDownload(values("fresh", "https://a.example/fresh")));
    EXPECT_EQ(store().numberOfCompletedDownloads(), 1u);
    EXPECT_TRUE(keptAside(file().parent_path()).empty());
}

}  // namespace
