#pragma once

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

// A picture on its way into a tag: its MIME type and its bytes, both copies.
struct Image {
    TagLib::String mimeType;
    TagLib::ByteVector data;
};
