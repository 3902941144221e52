#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The file URL of a path ("file:///home/…/a.mp3"), as log lines show files.
std::string fileURLDescription(const std::filesystem::path& path);

// The log text with its "%@" placeholder filled with the file's URL.
std::string logText(std::string_view text, const std::filesystem::path& path);
