/*
 * Turns a tagging request into one D-Bus call to the MetaTagger program and boils the reply down
 * to true or false. The waiting and the asynchronous call build their arguments with the same
 * helper, which refuses text that is not UTF-8 before anything is sent. They also judge the reply
 * with the same check, so both agree on what counts as success.
 */
#include "Platform/MetaTaggerClient.h"

#include <glib.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRLog.h"

namespace {

bool isValidText(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The arguments as the service takes them, an empty string for an absent
// value; nothing when one cannot travel as D-Bus text.
std::optional<Glib::VariantContainerBase> makeArguments(
    const std::optional<std::string>& artist, const std::optional<std::filesystem::path>& coverImagePath,
    const std::filesystem::path& filePath) {
    // The order has to follow the XML of the interface: artist, cover, file. All three are
    // strings, so a swap would still pass D-Bus's type check.
    const std::string texts[] = {artist.value_or(std::string()),
                                 coverImagePath ? coverImagePath->string() : std::string(),
                                 filePath.string()};
    std::vector<Glib::VariantBase> arguments;
    for (const auto& text : texts) {
        if (!isValidText(text)) {
            return std::nullopt;
        }
        arguments.push_back(Glib::Variant<Glib::ustring>::create(text));
    }
    return Glib::VariantContainerBase::create_tuple(arguments);
}

bool succeeded(const XPCServiceReply& reply, const std::filesystem::path& filePath) {
    if (!reply.succeeded()) {
        ZRLog("[MetaTaggerClient] - tagging " + filePath.string() + " failed: " + reply.errorMessage);
        return false;
    }
    GVariant* value = const_cast<GVariant*>(reply.value.gobj());
    // Checked before unpacking, because g_variant_get needs a value that fits its format string.
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("(b)"))) {
        ZRLog("[MetaTaggerClient] - unexpected answer from the tagging service");
        return false;
    }
    gboolean success = FALSE;
    g_variant_get(value, "(b)", &success);
    return success;
}

std::filesystem::path runningProgramFolder() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // An unreadable link gives an empty path, which leaves out the two candidates built from it.
    return error ? std::filesystem::path() : program.parent_path();
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// For a program at /opt/l/bin/app the candidates are /opt/l/libexec/lumora/MetaTagger, the
// configured path and /opt/l/metadata_service/MetaTagger. The first regular file this process may
// execute wins. With none, the configured path comes back although it failed that test, so the
// result is not empty.
std::filesystem::path MetaTaggerClient::defaultExecutablePath() {
    const auto folder = runningProgramFolder();
    const std::filesystem::path configured =
        std::filesystem::path(LUMORA_LIBEXECDIR) / "lumora" / "MetaTagger";
    std::vector<std::filesystem::path> candidates;
    if (!folder.empty()) {
        candidates.push_back(folder.parent_path() / "libexec" / "lumora" / "MetaTagger");
    }
    candidates.push_back(configured);
    if (!folder.empty()) {
        candidates.push_back(folder.parent_path() / "metadata_service" / "MetaTagger");
    }
    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return configured;
}

MetaTaggerClient::MetaTaggerClient(std::filesystem::path executable)
    : connection_(std::move(executable), objectPath, interfaceName) {}

void MetaTaggerClient::setArtist(const std::optional<std::string>& artist,
                                 const std::optional<std::filesystem::path>& coverImagePath,
                                 const std::filesystem::path& filePath,
                                 std::function<void(bool)> completion) {
    auto arguments = makeArguments(artist, coverImagePath, filePath);
    if (!arguments) {
        ZRLog("[MetaTaggerClient] - an artist or path that is not UTF-8 cannot be sent: " +
              filePath.string());
        // Queued instead of called from here, so that a refusal reaches the caller on the main
        // queue too.
        DispatchQueue::main().async([completion = std::move(completion)] { completion(false); });
        return;
    }
    // The callback holds its own copy of the path, as the caller's may be gone when the reply
    // comes.
    connection_.call(methodName, *arguments, timeout_,
                     [completion = std::move(completion), filePath](const XPCServiceReply& reply) {
                         completion(succeeded(reply, filePath));
                     });
}

bool MetaTaggerClient::setArtistSync(const std::optional<std::string>& artist,
                                     const std::optional<std::filesystem::path>& coverImagePath,
                                     const std::filesystem::path& filePath) {
    auto arguments = makeArguments(artist, coverImagePath, filePath);
    if (!arguments) {
        ZRLog("[MetaTaggerClient] - an artist or path that is not UTF-8 cannot be sent: " +
              filePath.string());
        return false;
    }
    return succeeded(connection_.callSync(methodName, *arguments, timeout_), filePath);
}
