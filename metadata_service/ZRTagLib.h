#pragma once

#include <filesystem>
#include <string>

#include "metadata_service/Image.h"

// One audio file, MP3 (ID3v2) or M4A (MP4), chosen by the lower-cased path
// extension. Every write opens the file anew and saves it before returning;
// nothing of it is kept between writes. A save replaces the file atomically.
class ZRTagLib {
public:
    explicit ZRTagLib(std::filesystem::path URL);

    const std::filesystem::path& URL() const { return URL_; }

    // Writes the picture in the image file as the cover. Only JPEG and PNG
    // pictures are taken; their type comes from their first bytes.
    bool addArtworkImageFromImageFileAtURL(const std::filesystem::path& imageURL);

    // The artist, as UTF-8; every other field stays as it was.
    bool setArtist(const std::string& artist);

    // Removes the working copy of a save in progress, so a service that is
    // told to stop leaves nothing behind. Safe in a signal handler.
    static void discardWorkInProgress();

private:
    bool _writeArtwork(const Image* image, const std::filesystem::path& toURL);
    bool _writeMP3Artwork(const Image* image, const std::filesystem::path& toURL);
    bool _writeM4AArtwork(const Image* image, const std::filesystem::path& toURL);
    bool _setMP3Artist(const std::string& artist);
    bool _setM4AArtist(const std::string& artist);

    const std::filesystem::path URL_;
};
