#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What TagLib reads back from a file after the service wrote it.
struct PictureFrame {
    std::string mimeType;
    int type = -1;
    std::string description;
    std::string data;
};

struct MP3Tags {
    bool valid = false;
    bool hasID3v2 = false;
    std::string artist;
    std::string title;
    std::vector<PictureFrame> pictures;
};

struct CoverItem {
    int format = -1;  // TagLib::MP4::CoverArt::Format
    std::string data;
};

struct M4ATags {
    bool valid = false;
    std::string artist;
    std::string title;
    bool hasCovers = false;
    std::vector<CoverItem> covers;
};

MP3Tags readMP3(const std::filesystem::path& path);
M4ATags readM4A(const std::filesystem::path& path);

// A fixture copied into the test's temporary folder, under the given name.
std::filesystem::path copyFixture(const std::string& fixture, const std::string& as = {});
std::string fixtureBytes(const std::string& fixture);

// Files in the folder whose names begin with a dot (the service's working copies).
std::vector<std::string> hiddenFiles(const std::filesystem::path& folder);

// The messages logged through ZRLog since the test began.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> messages() const;
    bool contains(const std::string& text) const;
};
