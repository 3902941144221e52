/*
 * Picks a free file name directly inside a local folder, for callers about to write a file there.
 * destinationURL first normalises and checks the folder, then settles the name from the base name
 * or the source address, has it sanitised, makes the folder and asks ZRFileUtilities for a unique
 * name. Failed checks and failed file work leave it as Error, the latter with the path and the
 * system's message.
 */
#include "LumoraCore/ZRDestinationManager.h"

#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRString.h"

namespace fs = std::filesystem;

ZRDestinationManager& ZRDestinationManager::shared() {
    static auto* manager = new ZRDestinationManager();
    return *manager;
}

URL ZRDestinationManager::destinationURL(std::string_view baseName, const URL& folderURL,
                                         const std::optional<URL>& baseURL, std::string_view pathExtension,
                                         bool create) const {
    fs::path folder = folderURL.fileSystemPath().lexically_normal();
    // A trailing slash leaves an empty last component: "/a/b/" becomes "/a/b" here. Otherwise the
    // comparison with parent_path further down would see two different paths. The root has no
    // shorter form and stays.
    if (!folder.has_filename() && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    if (folder.empty() || !folder.is_absolute()) {
        throw Error(Localized("The destination folder is not a local folder."));
    }
    std::string name = ZRString::trimmingWhitespaceAndNewlines(baseName);
    // A base name of nothing but whitespace counts as empty after the trimming.
    if (name.empty() && baseURL) {
        const std::string last = baseURL->lastPathComponent();
        name = !last.empty() && last != "/" ? baseURL->deletingPathExtension().lastPathComponent()
                                            : baseURL->host().value_or("");
    }
    std::string extension(pathExtension);
    // Both ".tar" and "..tar" come out as "tar".
    while (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    const std::string wanted = ZRPathUtilities::sanitizedFileName(name, extension);
    fs::path target;
    try {
        // The caller writes there next, so a missing folder is made either way.
        ZRFileUtilities::createDirectories(folder, 0755);
        if (create) {
            target = ZRFileUtilities::createUniqueFile(folder, wanted, 0644);
        } else {
            target = ZRFileUtilities::uniqueFileName(folder, wanted);
        }
    } catch (const ZRFileUtilities::Error& error) {
        throw Error(Localized("No file can be made in the destination folder.") + " (" +
                    error.path().string() + ": " + error.code().message() + ")");
    }
    if (target.parent_path() != folder) {
        // Sanitising keeps names to one component; this only guards that promise.
        throw Error(Localized("The file name would leave the destination folder."));
    }
    return URL::fileURL(target);
}
