#pragma once

#include <filesystem>
#include <string>

// The shared modules that hold Lumora's code calling WebKitGTK and
// GStreamer. Nothing else of Lumora links those libraries, so they (and the
// hundred-odd libraries they bring) are loaded only when a web view or a
// sound is first needed, not at start-up. A module is a C++ interface behind
// one C entry point, lumora_module_interface(), built with the rest of
// Lumora; it is opened once and stays for the run.
namespace OnDemandModule {

// The modules' folder: the build tree's for programs of the build tree,
// else the installed one.
std::filesystem::path directory();

// The module's entry point called once, or null (with a log line, once) when
// the module cannot be opened. Any thread; the first call opens it.
void* interface(const std::string& name);

template <class Interface>
Interface* interface(const std::string& name) {
    return static_cast<Interface*>(interface(name));
}

}  // namespace OnDemandModule

// What a module exports.
#define LUMORA_MODULE_ENTRY extern "C" __attribute__((visibility("default"))) void* lumora_module_interface()
