// The real MetaTagger executable, started and called through the caller side.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string_view>

#include "Platform/MetaTaggerClient.h"
#include "TaggingSupport.h"
#include "ZRCore/Dispatch.h"
#include "metadata_service/MetaTaggerProtocol.h"
#include "testkit/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kService = fs::path(LUMORA_BINARY_DIR) / "metadata_service" / "MetaTagger";

bool processGone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return true;
    }
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Calls and runs the main loop until the completion came.
std::optional<bool> tagThroughService(MetaTaggerClient& client, const std::optional<std::string>& artist,
                                      const std::optional<fs::path>& cover, const fs::path& file) {
    std::optional<bool> outcome;
    bool onMainThread = false;
    client.setArtist(artist, cover, file, [&](bool success) {
        onMainThread = DispatchQueue::isMainThread();
        outcome = success;
    });
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return outcome.has_value(); }, 30s));
    EXPECT_TRUE(onMainThread);
    return outcome;
}

class MetaTaggerServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(kService)) << kService; }
};

TEST_F(MetaTaggerServiceTest, TagsMP3AndM4AFilesOverOneServiceRun) {
    MetaTaggerClient client(kService);
    auto mp3 = copyFixture("two-pictures.mp3");
    auto m4a = copyFixture("with-cover.m4a");
    auto cover = copyFixture("cover.png");

    EXPECT_EQ(tagThroughService(client, "Ærøskøbing Brass", cover, mp3), true);
    const int pid = client.connection().processIdentifier();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(tagThroughService(client, "Ærøskøbing Brass", cover, m4a), true);
    EXPECT_EQ(client.connection().processIdentifier(), pid) << "the running service is reused";

    auto mp3Tags = readMP3(mp3);
    EXPECT_EQ(mp3Tags.artist, "Ærøskøbing Brass");
    ASSERT_EQ(mp3Tags.pictures.size(), 2u);
    EXPECT_EQ(mp3Tags.pictures[0].mimeType, "image/png");
    EXPECT_EQ(mp3Tags.pictures[0].data, fixtureBytes("cover.png"));
    auto m4aTags = readM4A(m4a);
    EXPECT_EQ(m4aTags.artist, "Ærøskøbing Brass");
    ASSERT_EQ(m4aTags.covers.size(), 2u);
    EXPECT_EQ(m4aTags.covers[1].data, fixtureBytes("cover.png"));
}

TEST_F(MetaTaggerServiceTest, RefusalsReachTheCallerAsFalse) {
    MetaTaggerClient client(kService);
    auto plain = copyFixture("plain.mp3");
    EXPECT_EQ(tagThroughService(client, "Someone", std::nullopt, plain), false);
    EXPECT_EQ(tagThroughService(client, "Someone", std::nullopt, plain.parent_path() / "missing.mp3"), false);
    EXPECT_EQ(tagThroughService(client, std::nullopt, std::nullopt, copyFixture("tagged.m4a")), true);
    EXPECT_EQ(testkit::readFile(plain), fixtureBytes("plain.mp3"));

    // A path that D-Bus cannot carry as text never leaves this process.
    EXPECT_EQ(tagThroughService(client, "Someone", std::nullopt, fs::path("/tmp/\xff\xfe.mp3")), false);
}

TEST_F(MetaTaggerServiceTest, SynchronousCallFromAWorkerThread) {
    MetaTaggerClient client(kService);
    auto file = copyFixture("tagged.mp3");
    auto cover = copyFixture("cover.jpg");
    auto result = std::async(std::launch::async, [&] { return client.setArtistSync("Worker", cover, file); });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(readMP3(file).artist, "Worker");
}

TEST_F(MetaTaggerServiceTest, ServiceEndsWhenIdleAndStartsAgainOnDemand) {
    MetaTaggerClient client(kService);
    client.connection().setIdleInterval(200ms);
    auto file = copyFixture("tagged.m4a");
    ASSERT_EQ(tagThroughService(client, "First", std::nullopt, file), true);
    const int first = client.connection().processIdentifier();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return processGone(first); }, 10s));

    ASSERT_EQ(tagThroughService(client, "Second", std::nullopt, file), true);
    const int second = client.connection().processIdentifier();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(readM4A(file).artist, "Second");

    client.connection().invalidate();
    EXPECT_TRUE(testkit::runMainLoopUntil([&] { return processGone(second); }, 10s));
    EXPECT_EQ(tagThroughService(client, "Third", std::nullopt, file), false);
    EXPECT_EQ(readM4A(file).artist, "Second");
}

TEST_F(MetaTaggerServiceTest, MissingServiceExecutableFailsTheCall) {
    MetaTaggerClient client(kService.parent_path() / "NoSuchService");
    EXPECT_EQ(tagThroughService(client, "Someone", std::nullopt, copyFixture("tagged.mp3")), false);
}

// The socket inodes among a process's open descriptors, by descriptor.
std::map<int, std::string> socketsOf(int pid) {
    std::map<int, std::string> sockets;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        auto target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:[")) {
            sockets[std::stoi(entry.path().filename().string())] = target.substr(8, target.size() - 9);
        }
    }
    return sockets;
}

TEST_F(MetaTaggerServiceTest, NothingButItsCallerCanReachTheService) {
    MetaTaggerClient client(kService);
    ASSERT_EQ(tagThroughService(client, "Private", std::nullopt, copyFixture("tagged.mp3")), true);
    const int pid = client.connection().processIdentifier();
    ASSERT_GT(pid, 0);

    // Its only socket is the standard input it was handed, and it listens nowhere.
    auto sockets = socketsOf(pid);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets.begin()->first, 0);
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/unix");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode;
        fields >> slot >> references >> protocol >> flags >> type >> state >> inode;
        if (inode == sockets.begin()->second) {
            EXPECT_EQ(std::stoul(flags, nullptr, 16) & 0x10000, 0u) << "a listening socket";
            EXPECT_EQ(state, "03") << "not a connected socket";
        }
    }

    // No name on the session bus either.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
        GVariant* owner = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", MetaTaggerClient::serviceName), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        gboolean hasOwner = TRUE;
        g_variant_get(owner, "(b)", &hasOwner);
        EXPECT_FALSE(hasOwner);
        g_variant_unref(owner);
        g_object_unref(bus);
    }
}

}  // namespace
