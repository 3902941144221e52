#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ZRCore/ZRObject.h"

// The steps of installing Lumora's WebExtension into a Chromium browser by
// hand: the extension comes with Lumora, so it is copied (never fetched)
// into a folder the browser loads it from, the native-messaging host is
// registered, and the user is told how to load the folder. Main thread
// only; the copy runs on the global queue.
class ChromeGuidedInstallation : public ZRObject {
public:
    enum class Step : int {
        initial = 0,      // what is about to happen
        installing = 1,   // where the folder goes
        copying = 2,      // the copy under way, then done
        postinstall = 3,  // the steps in the browser
    };

    // The folder the browser loads, inside the folder the user chose.
    static constexpr const char* kFolderName = "Lumora Extension";

    explicit ChromeGuidedInstallation(std::filesystem::path bundledExtension);
    ~ChromeGuidedInstallation() override;
    ChromeGuidedInstallation(const ChromeGuidedInstallation&) = delete;
    ChromeGuidedInstallation& operator=(const ChromeGuidedInstallation&) = delete;

    Step step() const { return _step; }
    bool isCopying() const { return _isCopying; }
    // The last failure's text, until the next copy starts.
    const std::optional<std::string>& error() const { return _error; }
    // The folder the extension was copied to, once it was.
    const std::optional<std::filesystem::path>& installedFolder() const { return _installedFolder; }

    // What the buttons may do in this state.
    bool canContinue() const;
    bool canGoBack() const;
    bool canCancel() const;

    // Continue: initial to installing, a finished copy to postinstall.
    void next();
    void back();
    // Copies into the chosen folder, or into a fresh one of Lumora's data
    // folder when none is given, and moves on to copying.
    void install(std::optional<std::filesystem::path> parentFolder);

    // Told after every change of state.
    void setChangeHandler(std::function<void()> handler) { _changed = std::move(handler); }
    // Registers the native-messaging host once the copy is in place
    // (the application's action by default).
    void setHostRegistration(std::function<void()> registration) { _registerHost = std::move(registration); }

    // Blocking: copies the extension into parent/kFolderName, replacing a
    // folder of that name only once the new copy is complete; the folder
    // made. Throws std::runtime_error with the text the user is shown.
    static std::filesystem::path copyExtension(const std::filesystem::path& source,
                                               const std::filesystem::path& parent);
    // A new folder of its own (mkdtemp) under Lumora's data folder.
    static std::filesystem::path freshParentFolder();

private:
    void _finishCopy(std::optional<std::filesystem::path> folder, std::optional<std::string> error);
    void _changedState();

    std::filesystem::path _bundledExtension;
    Step _step = Step::initial;
    bool _isCopying = false;
    std::optional<std::string> _error;
    std::optional<std::filesystem::path> _installedFolder;
    std::function<void()> _changed;
    std::function<void()> _registerHost;
};
