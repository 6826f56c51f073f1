// The pixel size an image file declares in its header, read without decoding the image, so
// that a file declaring a huge picture can be refused before its pixels take the memory. Every
// format this OpenCV decodes is recognised by its signature; the formats read here are the ones
// a camera picture comes in, and a file of any other format gets no size, so that the caller
// refuses it rather than decoding an unknown amount.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DeclaredSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct ImageHeader {
    // The format's name ("PNG", "JPEG", "BMP", "PNM", "PAM", "PFM", "TIFF", "WebP",
    // "Sun raster", "Radiance HDR", "OpenEXR", "JPEG 2000"), or empty for a format not read
    // here.
    std::string format;
    // Nothing when the format is not read here or its header gives no size.
    std::optional<DeclaredSize> size;
};

// Reads the header of the file at `path`. A JPEG is walked segment by segment to its frame
// header however far into the file that stands; the work grows with the file, not its pixels.
ImageHeader read_image_header(const std::string& path);
