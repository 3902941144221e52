#pragma once

#include <filesystem>
#include <vector>

// This test program doubles as a small service for the connection tests: run
// with LUMORA_TEST_SERVICE set, it serves the interface below on its standard
// input ("serve") or never answers the handshake ("silent"); run with
// LUMORA_TEST_CALLER set to a file, it starts that service itself, writes the
// service's process id into the file and waits to be killed.
namespace testservice {

inline constexpr const char* interfaceName = "com.quenbright.Lumora.TestService";
inline constexpr const char* objectPath = "/com/quenbright/Lumora/TestService";

// Echo(s) -> (s); Sleep(u milliseconds); Crash() ends the service without a
// reply; Fail() answers with a D-Bus error.

std::filesystem::path executable();

// True once the process has ended (gone, or a zombie waiting for its parent).
bool processGone(int pid);

// Live (non-zombie) children of this process.
std::vector<int> liveChildren();

}  // namespace testservice
