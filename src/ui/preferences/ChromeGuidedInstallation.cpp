/*
 * Leads through copying the bundled browser extension to a folder and registering its host. next()
 * and back() move between the steps, while install() starts the copy on a background queue and
 * hands the result to _finishCopy on the main queue. Until then _isCopying blocks moving,
 * cancelling and a second copy. The worker has only copies of the paths and a weak reference, so
 * the object may go away meanwhile. Changes of state are reported through _changed.
 */
#include "ui/preferences/ChromeGuidedInstallation.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ui/ZRUIActionNames.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own beside the path, named after it: nobody else can have made it.
fs::path makeUniqueFolder(const fs::path& near) {
    // mkdtemp writes the chosen name over the six X in this string, so what is returned is the
    // real path of the new folder.
    std::string pattern = near.string() + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error(
            LocalizedFormat("The folder “%@” cannot be written to.", {near.parent_path().string()}) + " (" +
            std::strerror(errno) + ")");
    }
    return pattern;
}

}  // namespace

ChromeGuidedInstallation::ChromeGuidedInstallation(fs::path bundledExtension)
    : _bundledExtension(std::move(bundledExtension)), _registerHost([] {
          // A failed activation is only logged; the finished copy still counts as installed.
          if (!ZRApplicationActions::activate(ZRUIActionNames::kRegisterBrowserExtension)) {
              ZRLog("The browser extension's host could not be registered: no application to do it");
          }
      }) {}

ChromeGuidedInstallation::~ChromeGuidedInstallation() {
    // Done while the members still exist, so that a copy ending later does not reach a
    // half-destroyed object.
    clearWeakReferences();
}

bool ChromeGuidedInstallation::canContinue() const {
    switch (_step) {
        case Step::initial:
        case Step::postinstall:
            return true;
        case Step::installing:
            return false;  // left through the folder buttons
        case Step::copying:
            // The folder is kept when going back from postinstall, so the user can go on again
            // without a new copy.
            return !_isCopying && _installedFolder.has_value();
    }
    return false;
}

bool ChromeGuidedInstallation::canGoBack() const {
    return _step != Step::initial && !_isCopying;
}

bool ChromeGuidedInstallation::canCancel() const {
    return _step != Step::postinstall && !_isCopying;
}

void ChromeGuidedInstallation::next() {
    // At installing this returns early: only install() leads on to copying. At postinstall the
    // step stays and just the callback runs.
    if (!canContinue()) {
        return;
    }
    if (_step == Step::initial) {
        _step = Step::installing;
    } else if (_step == Step::copying) {
        _step = Step::postinstall;
    }
    _changedState();
}

// Apart from postinstall, the step before is the enumerator's value less one, so the order of Step
// matters here.
void ChromeGuidedInstallation::back() {
    if (!canGoBack()) {
        return;
    }
    // A finished copy stays where it is; going back only offers another folder.
    _step = _step == Step::postinstall ? Step::copying : static_cast<Step>(static_cast<int>(_step) - 1);
    _changedState();
}

void ChromeGuidedInstallation::install(std::optional<fs::path> parentFolder) {
    // Also accepted at copying once a copy has ended, which allows another one to a different
    // folder.
    if (_isCopying || (_step != Step::installing && _step != Step::copying)) {
        return;
    }
    _step = Step::copying;
    _isCopying = true;
    // The last result is cleared before the callback runs, so an old error or folder is not shown
    // with the new copy.
    _error.reset();
    _installedFolder.reset();
    _changedState();
    ZRWeakReference<ZRObject> self(this);
    DispatchQueue::global().async([self, source = _bundledExtension, parentFolder] {
        std::optional<fs::path> folder;
        std::optional<std::string> error;
        try {
            // Without a chosen folder a new one is made, here in the worker, so that its failure
            // is caught like one of the copy.
            folder = copyExtension(source, parentFolder ? *parentFolder : freshParentFolder());
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        DispatchQueue::main().async([self, folder, error] {
            // If the object is gone the result is dropped: the copied files stay, but the host is
            // not registered.
            if (auto* installation = dynamic_cast<ChromeGuidedInstallation*>(self.get())) {
                installation->_finishCopy(folder, error);
            }
        });
    });
}

void ChromeGuidedInstallation::_finishCopy(std::optional<fs::path> folder, std::optional<std::string> error) {
    _isCopying = false;
    if (error) {
        ZRLog("The Chromium extension could not be copied: " + *error);
        _error = std::move(error);
        // Back to the folder choice with _error set, so the user can try again. After success the
        // step stays at copying, where the folder now set lets next() go on.
        _step = Step::installing;
    } else {
        _installedFolder = std::move(folder);
        if (_registerHost) {
            _registerHost();
        }
    }
    _changedState();
}

void ChromeGuidedInstallation::_changedState() {
    if (_changed) {
        _changed();
    }
}

// Runs on the worker and works from its arguments alone. Returns the final folder or throws with a
// message for the user; source and parent are checked before anything is written.
fs::path ChromeGuidedInstallation::copyExtension(const fs::path& source, const fs::path& parent) {
    std::error_code error;
    if (!fs::is_regular_file(source / "manifest.json", error)) {
        throw std::runtime_error(Localized("The extension that comes with Lumora is missing.") + " (" +
                                 source.string() + ")");
    }
    if (!fs::is_directory(parent, error)) {
        throw std::runtime_error(LocalizedFormat("The folder “%@” cannot be written to.", {parent.string()}) +
                                 " (" + Localized("It does not exist.") + ")");
    }
    const fs::path destination = parent / kFolderName;
    // The new copy is made whole beside the old one, then takes its place.
    const fs::path staging = makeUniqueFolder(parent / ".Lumora Extension");
    try {
        // The staging folder exists already, so the contents of source land directly in it and not
        // in a subfolder.
        fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& failure) {
        // The error_code form does not throw for a file system error, so a failed clean-up does
        // not hide the reason of the failed copy.
        fs::remove_all(staging, error);
        throw std::runtime_error(LocalizedFormat("The folder “%@” cannot be written to.", {parent.string()}) +
                                 " (" + failure.code().message() + ")");
    }
    // Whatever had the name goes: a link goes as a link, its target stays.
    if (fs::exists(fs::symlink_status(destination, error))) {
        fs::remove_all(destination, error);
        if (error) {
            fs::remove_all(staging, error);
            throw std::runtime_error(
                LocalizedFormat("The folder “%@” cannot be replaced.", {destination.string()}) + " (" +
                error.message() + ")");
        }
    }
    // Both names lie in the same parent, so this is a plain rename and not a second copy. The old
    // folder had to go first, as a rename does not replace a folder with contents.
    fs::rename(staging, destination, error);
    if (error) {
        // Taken before the clean-up, which overwrites error.
        const std::string reason = error.message();
        fs::remove_all(staging, error);
        throw std::runtime_error(LocalizedFormat("The folder “%@” cannot be written to.", {parent.string()}) +
                                 " (" + reason + ")");
    }
    // mkdtemp makes a folder that only its owner can enter; this opens it to 0755. A failure here
    // is ignored and the copy still counts as done.
    fs::permissions(destination,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    return destination;
}

fs::path ChromeGuidedInstallation::freshParentFolder() {
    const fs::path base = ZRFileUtilities::dataDirectory() / "lumora";
    try {
        ZRFileUtilities::createDirectories(base, 0700);
    } catch (const ZRFileUtilities::Error& failure) {
        throw std::runtime_error(failure.what());
    }
    // Each call makes another folder, "Chromium Extension-" and six characters, so a copy from an
    // earlier run is not touched.
    return makeUniqueFolder(base / "Chromium Extension");
}
