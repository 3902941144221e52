/*
 * Writes a cover picture or an artist name into an MP3 or M4A file through TagLib. The public
 * methods pick the container from the path's extension and hand over to a writer for it. Each
 * writer takes the same steps: StagedFile copies the original, TagLib edits and saves the copy in
 * an inner scope that closes it, and commit renames the copy over the original. A return before
 * commit leaves the original as it was, since StagedFile's destructor deletes the copy. The copy's
 * path is also published in a global slot for a signal handler.
 */
#include "metadata_service/ZRTagLib.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "ZRCore/ZRLog.h"
#include "metadata_service/LogText.h"

namespace {

enum class FileKind { mp3, m4a, other };

// The extension is lower-cased before the comparison, so "song.MP3" gives mp3. A file called just
// ".mp3" gives other, because std::filesystem takes a leading dot as part of the name, not as an
// extension.
FileKind fileKind(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c))); });
    if (extension == ".mp3") {
        return FileKind::mp3;
    }
    if (extension == ".m4a") {
        return FileKind::m4a;
    }
    return FileKind::other;
}

// The picture's type from its signature; empty for anything but JPEG and PNG.
std::string pictureMIMEType(const std::string& bytes) {
    static constexpr unsigned char jpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length is checked first, so memcmp doesn't read past a picture file shorter than the
    // signature. The arrays have no closing zero, so sizeof gives exactly 3 and 8 bytes to
    // compare.
    auto startsWith = [&bytes](const unsigned char* signature, std::size_t length) {
        return bytes.size() >= length && std::memcmp(bytes.data(), signature, length) == 0;
    };
    if (startsWith(jpeg, sizeof jpeg)) {
        return "image/jpeg";
    }
    if (startsWith(png, sizeof png)) {
        return "image/png";
    }
    return {};
}

// An empty file counts as read and leaves contents empty, so the caller has to check for that
// itself.
bool readWholeFile(const std::filesystem::path& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes are taken, data moves on by 4 and 6 remain. A call interrupted by a signal is repeated.
bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// The working copy of the save in progress, for a stop signal.
std::atomic<const char*> g_workInProgress{nullptr};
// The slot is read inside a signal handler, where waiting for a lock held by the interrupted code
// would hang the process.
static_assert(std::atomic<const char*>::is_always_lock_free);

// TagLib rewrites a file in place, so a crash or a kill during a save would
// leave a torn file. Each write works on a copy beside the original, with its
// mode and extended attributes, which replaces the original once saved.
class StagedFile {
public:
    explicit StagedFile(std::filesystem::path original) : original_(std::move(original)) {
        std::string name = original_.filename().string();
        // Leaves room for what is added: 1 dot, 200 bytes of name and 15 of suffix make 216, under
        // the usual 255-byte limit for a file name.
        if (name.size() > 200) {
            name.resize(200);
        }
        // The copy has to be in the original's directory, because rename can't move a file across
        // file systems.
        std::string pattern = (original_.parent_path() / ("." + name + ".tagging-XXXXXX")).string();
        // g_mkstemp_full replaces the X's inside pattern with the name it created. Mode 0600 keeps
        // other users out of the copy until copyOriginal sets the original's mode.
        fd_ = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            fail("couldn't make a working copy");
            return;
        }
        // Set only once the file exists, so discard doesn't unlink a name that wasn't created
        // here. The slot points into path_, which must not change while it is published.
        path_ = pattern;
        g_workInProgress.store(path_.c_str());
        if (!copyOriginal()) {
            fail("couldn't make a working copy");
            discard();
        }
    }

    ~StagedFile() { discard(); }

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool isReady() const { return fd_ >= 0; }
    const char* path() const { return path_.c_str(); }

    // Call once TagLib has closed the copy.
    bool commit() {
        if (fd_ < 0) {
            return false;
        }
        // The data reaches the disk before the rename, so a crash can't leave the original's name
        // on a half-written file. exchange marks fd_ as closed before the result of close is
        // known, so discard won't close it twice.
        if (fsync(fd_) != 0 || close(std::exchange(fd_, -1)) != 0 ||
            rename(path_.c_str(), original_.c_str()) != 0) {
            fail("couldn't replace the file");
            discard();
            return false;
        }
        // Cleared after the rename, not before: a signal in between tries to unlink a name that is
        // gone, while the other order could leave the copy behind.
        g_workInProgress.store(nullptr);
        path_.clear();
        // Syncing the directory makes the rename itself last through a power cut. A failure here
        // isn't reported, as the new file is already in place.
        int directory = open(original_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
        return true;
    }

private:
    bool copyOriginal() {
        // O_NOFOLLOW refuses a path whose last part is a symbolic link; the rename in commit would
        // replace the link, not the file it points to.
        int source = open(original_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (source < 0) {
            return false;
        }
        struct stat info {};
        bool copied = fstat(source, &info) == 0 && S_ISREG(info.st_mode);
        std::vector<char> buffer(1 << 16);
        while (copied) {
            ssize_t count = read(source, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                copied = count == 0;
                break;
            }
            copied = writeAll(fd_, buffer.data(), static_cast<std::size_t>(count));
        }
        if (copied) {
            // st_mode also holds the file type, which the mask removes: 0100644 becomes 0644.
            copied = fchmod(fd_, info.st_mode & 07777) == 0;
            copyExtendedAttributes(source);
        }
        close(source);
        return copied;
    }

    // Best effort: the names that the file system lets us set again.
    void copyExtendedAttributes(int source) {
        ssize_t length = flistxattr(source, nullptr, 0);
        if (length <= 0) {
            return;
        }
        std::vector<char> names(static_cast<std::size_t>(length));
        length = flistxattr(source, names.data(), names.size());
        // The list holds names one after another, each ended by a zero byte: "user.a" and "user.b"
        // take 14 bytes, and at goes 0, 7, 14. If the second listing failed, length is negative
        // and the loop doesn't run.
        for (ssize_t at = 0; at < length;) {
            const char* name = names.data() + at;
            at += static_cast<ssize_t>(std::strlen(name)) + 1;
            ssize_t size = fgetxattr(source, name, nullptr, 0);
            if (size < 0) {
                continue;
            }
            std::vector<char> value(static_cast<std::size_t>(size));
            size = fgetxattr(source, name, value.data(), value.size());
            if (size >= 0) {
                fsetxattr(fd_, name, value.data(), static_cast<std::size_t>(size), 0);
            }
        }
    }

    // Reads errno, so it has to run before discard, whose close and unlink may overwrite it.
    void fail(const char* what) {
        ZRLog(std::string("[ZRTagLib] - ") + what + " of " + fileURLDescription(original_) + ": " +
              g_strerror(errno));
    }

    // Does nothing after a successful commit, which leaves fd_ at -1 and path_ empty, so the
    // destructor can call it in either case. The slot is cleared before path_, whose characters it
    // points to.
    void discard() {
        if (fd_ >= 0) {
            close(std::exchange(fd_, -1));
        }
        if (!path_.empty()) {
            g_unlink(path_.c_str());
            g_workInProgress.store(nullptr);
            path_.clear();
        }
    }

    std::filesystem::path original_;
    std::string path_;
    int fd_ = -1;
};

// Without the UTF8 argument TagLib would take the bytes as Latin-1, and a two-byte letter such as
// é would turn into two characters.
TagLib::String utf8String(const std::string& text) {
    return TagLib::String(text, TagLib::String::UTF8);
}

}  // namespace

ZRTagLib::ZRTagLib(std::filesystem::path URL) : URL_(std::move(URL)) {}

void ZRTagLib::discardWorkInProgress() {
    // Plain unlink may be called in a signal handler. The slot isn't cleared, as the handler that
    // calls this exits right after.
    if (const char* path = g_workInProgress.load()) {
        unlink(path);
    }
}

bool ZRTagLib::addArtworkImageFromImageFileAtURL(const std::filesystem::path& imageURL) {
    std::string bytes;
    if (!readWholeFile(imageURL, bytes) || bytes.empty()) {
        // An empty picture would replace a cover that is there.
        ZRLog(logText("[ZRTagLib addArtworkImageFromImageFileAtURL:] - couldn't read image file: %@",
                      imageURL));
        return false;
    }
    std::string mimeType = pictureMIMEType(bytes);
    if (mimeType.empty()) {
        ZRLog(logText("[ZRTagLib addArtworkImageFromImageFileAtURL:] - not a JPEG or PNG picture: %@",
                      imageURL));
        return false;
    }
    Image image{TagLib::String(mimeType),
                TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()))};
    return _writeArtwork(&image, URL_);
}

bool ZRTagLib::setArtist(const std::string& artist) {
    switch (fileKind(URL_)) {
        case FileKind::mp3:
            return _setMP3Artist(artist);
        case FileKind::m4a:
            return _setM4AArtist(artist);
        case FileKind::other:
            break;
    }
    return false;
}

bool ZRTagLib::_writeArtwork(const Image* image, const std::filesystem::path& toURL) {
    switch (fileKind(toURL)) {
        case FileKind::mp3:
            return _writeMP3Artwork(image, toURL);
        case FileKind::m4a:
            return _writeM4AArtwork(image, toURL);
        case FileKind::other:
            break;
    }
    return false;
}

bool ZRTagLib::_writeMP3Artwork(const Image* image, const std::filesystem::path& toURL) {
    // Declared outside the block below, so on an early return TagLib's file closes first and the
    // copy is deleted after.
    StagedFile staged(toURL);
    if (!staged.isReady()) {
        return false;
    }
    {
        TagLib::MPEG::File file(staged.path(), true, TagLib::AudioProperties::Average);
        // TagLib hands out an empty ID3v2 tag even when the file has none; a
        // file without one is never given one.
        TagLib::ID3v2::Tag* tag = file.isValid() && file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
        const TagLib::ID3v2::FrameList frames = tag ? tag->frameList("APIC") : TagLib::ID3v2::FrameList();
        TagLib::ID3v2::AttachedPictureFrame* frame = nullptr;
        if (!frames.isEmpty()) {
            // A picture frame TagLib could not parse (compressed, encrypted) is left alone.
            frame = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
        }
        if (!tag || (!frames.isEmpty() && !frame)) {
            ZRLog(logText("[ZRTagLib _writeMP3Artwork:] - couldn't output file: %@", toURL));
            return false;
        }
        // A first picture frame that exists is reused: its data and MIME type are replaced, while
        // the rest of the frame and further picture frames stay.
        if (!frame) {
            frame = new TagLib::ID3v2::AttachedPictureFrame();
            tag->addFrame(frame);  // the tag owns it from here
        }
        frame->setPicture(image->data);
        frame->setMimeType(image->mimeType);
        if (!file.save()) {
            return false;
        }
    }
    return staged.commit();
}

bool ZRTagLib::_writeM4AArtwork(const Image* image, const std::filesystem::path& toURL) {
    StagedFile staged(toURL);
    if (!staged.isReady()) {
        return false;
    }
    {
        TagLib::MP4::File file(staged.path(), true, TagLib::AudioProperties::Average);
        TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
        if (!tag) {
            ZRLog(logText("[ZRTagLib _writeM4AArtwork:] - couldn't output file: %@", toURL));
            return false;
        }
        // What isn't JPEG is PNG here, because addArtworkImageFromImageFileAtURL lets only these
        // two through.
        auto format =
            image->mimeType == "image/jpeg" ? TagLib::MP4::CoverArt::JPEG : TagLib::MP4::CoverArt::PNG;
        TagLib::MP4::CoverArt cover(format, image->data);
        TagLib::MP4::CoverArtList covers;
        if (tag->contains("covr")) {
            covers = tag->item("covr").toCoverArtList();
        }
        // The picture goes behind the covers already there: a file with one cover ends up with
        // two.
        covers.append(cover);
        tag->setItem("covr", TagLib::MP4::Item(covers));
        if (!file.save()) {
            return false;
        }
    }
    return staged.commit();
}

bool ZRTagLib::_setMP3Artist(const std::string& artist) {
    StagedFile staged(URL_);
    if (!staged.isReady()) {
        return false;
    }
    {
        TagLib::MPEG::File file(staged.path(), true, TagLib::AudioProperties::Average);
        TagLib::ID3v2::Tag* tag = file.isValid() && file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
        if (!tag) {
            ZRLog(logText("[ZRTagLib _setMP3Artist:] - couldn't output file: %@", URL_));
            return false;
        }
        // For an empty artist TagLib removes the artist frame from the ID3v2 tag.
        tag->setArtist(utf8String(artist));
        if (!file.save()) {
            return false;
        }
    }
    return staged.commit();
}

bool ZRTagLib::_setM4AArtist(const std::string& artist) {
    StagedFile staged(URL_);
    if (!staged.isReady()) {
        return false;
    }
    {
        TagLib::MP4::File file(staged.path(), true, TagLib::AudioProperties::Average);
        TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
        if (!tag) {
            ZRLog(logText("[ZRTagLib _setM4AArtist:] - couldn't output file: %@", URL_));
            return false;
        }
        tag->setArtist(utf8String(artist));
        if (!file.save()) {
            return false;
        }
    }
    return staged.commit();
}
