/*
 * Finds the folder the modules load from, opens a module from it the first time its name is asked
 * for, and hands out the remembered result after that.
 */
#include "OnDemand/OnDemandModule.h"

#include "ZRCore/ZRLog.h"

#include <gmodule.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace OnDemandModule {

fs::path directory() {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    const fs::path buildTree = fs::weakly_canonical(LUMORA_BUILD_DIR, error);
    // The program belongs to the build tree when that path is a whole leading part of its own: /b
    // matches /b/bin/x but not /b2/x.
    const auto differing = std::mismatch(buildTree.begin(), buildTree.end(), program.begin(), program.end());
    if (!program.empty() && !buildTree.empty() && differing.first == buildTree.end()) {
        return LUMORA_BUILD_MODULE_DIR;
    }
    return LUMORA_MODULE_DIR;
}

void* interface(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, void*> opened;
    // Held while the module's entry point runs too, so that must not call back here.
    std::lock_guard lock(mutex);
    if (const auto found = opened.find(name); found != opened.end()) {
        return found->second;
    }
    void* result = nullptr;
    const fs::path file = directory() / (name + ".so");
    // Local binding: the modules' own symbols stay theirs.
    if (GModule* module = g_module_open(file.c_str(), G_MODULE_BIND_LOCAL)) {
        gpointer entry = nullptr;
        if (g_module_symbol(module, "lumora_module_interface", &entry) && entry) {
            g_module_make_resident(module);
            result = reinterpret_cast<void* (*)()>(entry)();
        } else {
            ZRLog("The module " + file.string() + " has no entry point");
            g_module_close(module);
        }
    } else {
        ZRLog("The module " + file.string() + " could not be opened: " + g_module_error());
    }
    // A failure is remembered as null and not tried again.
    opened[name] = result;
    return result;
}

}  // namespace OnDemandModule
