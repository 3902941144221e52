#include "TaggingSupport.h"

#include <glib.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>

#include <mutex>

#include "testkit/TestEnvironment.h"

namespace {

std::string bytes(const TagLib::ByteVector& vector) {
    return std::string(vector.data(), vector.size());
}

std::mutex g_logMutex;
std::vector<std::string> g_messages;
bool g_capturing = false;

GLogWriterOutput captureWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    {
        std::lock_guard lock(g_logMutex);
        if (g_capturing) {
            for (gsize i = 0; i < count; ++i) {
                if (g_strcmp0(fields[i].key, "MESSAGE") == 0) {
                    g_messages.emplace_back(static_cast<const char*>(fields[i].value));
                }
            }
        }
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

MP3Tags readMP3(const std::filesystem::path& path) {
    MP3Tags tags;
    TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Average);
    tags.valid = file.isValid();
    tags.hasID3v2 = file.hasID3v2Tag();
    if (!tags.valid || !tags.hasID3v2) {
        return tags;
    }
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    tags.artist = tag->artist().to8Bit(true);
    tags.title = tag->title().to8Bit(true);
    for (auto* frame : tag->frameList("APIC")) {
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (picture) {
            tags.pictures.push_back({picture->mimeType().to8Bit(true), static_cast<int>(picture->type()),
                                     picture->description().to8Bit(true), bytes(picture->picture())});
        }
    }
    return tags;
}

M4ATags readM4A(const std::filesystem::path& path) {
    M4ATags tags;
    TagLib::MP4::File file(path.c_str(), true, TagLib::AudioProperties::Average);
    tags.valid = file.isValid() && file.tag();
    if (!tags.valid) {
        return tags;
    }
    TagLib::MP4::Tag* tag = file.tag();
    tags.artist = tag->artist().to8Bit(true);
    tags.title = tag->title().to8Bit(true);
    tags.hasCovers = tag->contains("covr");
    if (tags.hasCovers) {
        for (const auto& cover : tag->item("covr").toCoverArtList()) {
            tags.covers.push_back({static_cast<int>(cover.format()), bytes(cover.data())});
        }
    }
    return tags;
}

std::filesystem::path copyFixture(const std::string& fixture, const std::string& as) {
    auto folder = testkit::TemporaryHome::root() / "audio";
    std::filesystem::create_directories(folder);
    auto target = folder / (as.empty() ? fixture : as);
    std::filesystem::copy_file(testkit::fixturePath("metatagger/" + fixture), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::string fixtureBytes(const std::string& fixture) {
    return testkit::readFile(testkit::fixturePath("metatagger/" + fixture));
}

std::vector<std::string> hiddenFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(".")) {
            names.push_back(name);
        }
    }
    return names;
}

LogCapture::LogCapture() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(captureWriter, nullptr, nullptr); });
    std::lock_guard lock(g_logMutex);
    g_messages.clear();
    g_capturing = true;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(g_logMutex);
    g_capturing = false;
    g_messages.clear();
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard lock(g_logMutex);
    return g_messages;
}

bool LogCapture::contains(const std::string& text) const {
    for (const auto& message : messages()) {
        if (message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}
