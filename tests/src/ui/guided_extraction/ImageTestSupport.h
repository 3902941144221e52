#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

namespace uge_image_tests {

using ImageItem = ZRUGEResourceProcessor::ImageItem;

// Standard Base64 of the bytes, and a data URL of a PNG's bytes.
std::string base64(const std::string& bytes);
std::string pngDataURL(const std::string& png);

// A PNG of the size, filled with one colour (0xRRGGBB).
std::string pngImage(int width, int height, unsigned colour = 0x3366cc);

std::shared_ptr<ImageItem> imageItem(const std::string& url,
                                     const std::string& page = "http://127.0.0.1:9/page");

// Runs the work on the global queue, the main loop running meanwhile; false
// when it did not end in time.
bool runOffMainThread(const std::function<void()>& work);

// The entries of the folder, by name.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

// The download folder of the current test, made.
std::filesystem::path downloadFolder();

}  // namespace uge_image_tests
