#pragma once

#include <giomm/appinfo.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZRCore/URL.h"

// The desktop's handling of files and links: show files in the file manager,
// open them with their default application or with a chosen one. Main thread
// only; completions run on the main thread.
class ZRWorkspace {
public:
    static constexpr const char* kFileManagerBusName = "org.freedesktop.FileManager1";
    static constexpr const char* kFileManagerObjectPath = "/org/freedesktop/FileManager1";
    static constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";

    enum class RevealResult {
        shownInFileManager,  // the file manager selects the files
        openedFolder,        // no file manager answered: the first file's folder was opened
        failed,
    };

    virtual ~ZRWorkspace() = default;

    // The desktop's workspace, or the one a test put in its place.
    static ZRWorkspace& shared();
    // Replaces the shared workspace (not owned); nullptr brings the desktop's back.
    static void setShared(ZRWorkspace* workspace);

    // One local file: opened with its default application (false when none
    // could be started), or shown selected in the file manager.
    virtual bool openFile(const std::filesystem::path& path);
    virtual void selectFile(const std::filesystem::path& path);

    // Asks the session's file manager (org.freedesktop.FileManager1 ShowItems)
    // to show the files selected. Only local files are passed on.
    void activateFileViewerSelectingURLs(const std::vector<URL>& urls,
                                         std::function<void(RevealResult)> completion = {});

    // Opens a file or link with the application the desktop has for it;
    // false when none could be started.
    bool openURL(const URL& url);

    // Opens the files with the given application; the completion gets the
    // failure's text, nothing on success.
    void openURLs(const std::vector<URL>& urls, const Glib::RefPtr<Gio::AppInfo>& application,
                  std::function<void(std::optional<std::string> error)> completion = {});

    ZRWorkspace(const ZRWorkspace&) = delete;
    ZRWorkspace& operator=(const ZRWorkspace&) = delete;

protected:
    ZRWorkspace() = default;
};
