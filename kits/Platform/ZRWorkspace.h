#pragma once

#include <filesystem>

// Opens files with the desktop's programs and shows them in the file manager.
// Main thread; nothing waits for the programs.
class ZRWorkspace {
public:
    virtual ~ZRWorkspace() = default;

    // The desktop's workspace, or the one a test put in its place.
    static ZRWorkspace& shared();
    // Replaces the shared workspace (not owned); nullptr brings the desktop's back.
    static void setShared(ZRWorkspace* workspace);

    // Opens the file with its default application; false when none could be started.
    virtual bool openFile(const std::filesystem::path& path);
    // Shows the file selected in the file manager (org.freedesktop.FileManager1
    // on the session bus); where no file manager answers, opens its folder.
    virtual void selectFile(const std::filesystem::path& path);
};
