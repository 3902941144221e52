#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRDownloader.h"
#include "testkit/engine/FakeDownloader.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"

namespace rowtest {

// The engine's fake download with a row's defaults: titled "A Video", and
// finished into a file of the test's home.
class RowDownloader : public testkit::FakeDownloader {
public:
    static const ZRDownloaderClass& classDescriptor();
    static std::shared_ptr<RowDownloader> make(const std::string& address = "http://127.0.0.1:9/video.mp4");
    // In the goal's state; finished into the test's home, or failed once with the given kind.
    static std::shared_ptr<RowDownloader> inState(
        Goal goal, ZRError::ErrorType kind = ZRError::ErrorType::httpError,
        const std::string& address = "http://127.0.0.1:9/video.mp4");

    const ZRDownloaderClass& downloaderClassOfInstance() const override { return classDescriptor(); }

    void finishWith(const URL& file) { reportFinished(currentOperation(), file); }

protected:
    using FakeDownloader::FakeDownloader;
};

ZRVideoQuality quality(ZRVideoQuality::Format format, int width, int height, int bitRate = 0,
                       bool live = false);

// Each menu entry as a line: "Title", "Title >" for a submenu, "---" between sections.
std::vector<std::string> menuLines(const Glib::RefPtr<Gio::MenuModel>& menu);
// The detailed action of the entry with that title (searching submenus too); "" when none.
std::string actionOf(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& title);
// The submenu of the entry with that title.
Glib::RefPtr<Gio::MenuModel> submenuOf(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& title);
bool contains(const std::vector<std::string>& lines, const std::string& line);
// Whether a section of the menu, or of one of its submenus, holds nothing.
bool hasEmptySection(const Glib::RefPtr<Gio::MenuModel>& menu);

// A small PNG picture.
ZRDownloader::Image pngImage(int width = 32, int height = 18);

// An application registered for some content types that writes the paths or
// URIs it is started with, one a line, into the log file.
struct TestOpener {
    std::filesystem::path log;
    std::string desktopID = "lumora-test-opener.desktop";

    // With `asDefault`, the desktop's default for each type too.
    explicit TestOpener(const std::vector<std::string>& contentTypes, bool asDefault = true);
    std::vector<std::string> openedLines() const;
};

// The org.freedesktop.FileManager1 service on the private session bus: keeps
// the URIs of every ShowItems call.
class FakeFileManager {
public:
    explicit FakeFileManager(GDBusConnection* connection);
    ~FakeFileManager();
    bool isReady() const { return ready_; }
    const std::vector<std::vector<std::string>>& shownItems() const { return shown_; }

private:
    static void handleCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    GDBusConnection* connection_;
    guint registration_ = 0;
    guint owner_ = 0;
    bool ready_ = false;
    std::vector<std::vector<std::string>> shown_;
};

}  // namespace rowtest
