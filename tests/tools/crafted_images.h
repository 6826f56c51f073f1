// Image files made byte by byte: headers that declare a size and carry little or no picture,
// so that a reader of the header can be told apart from a decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace crafted {

inline void put_be(std::string& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
}

inline void put_le(std::string& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
}

// A small real JPEG whose frame header declares `width` x `height`, after `padding` bytes of
// APP segments (each at most 65533 bytes of payload).
inline std::string jpeg(int width, int height, std::size_t padding = 0) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)), encoded);
    std::string bytes(encoded.begin(), encoded.end());
    const std::size_t sof = bytes.find("\xFF\xC0");
    put_be(bytes, sof + 5, static_cast<std::uint64_t>(height), 2);
    put_be(bytes, sof + 7, static_cast<std::uint64_t>(width), 2);
    std::string app;
    while (app.size() < padding) {
        std::string segment = "\xFF\xE1" + std::string(2, '\0') + std::string(65533, 'x');
        put_be(segment, 2, 65535, 2);
        app += segment;
    }
    return bytes.substr(0, 2) + app + bytes.substr(2);
}

// A TIFF header and one IFD with ImageWidth and ImageLength of `type` (3 SHORT, 4 LONG,
// 16 LONG8), nothing else; BigTIFF when `big`.
inline std::string tiff(bool little, bool big, int type, std::uint64_t width,
                        std::uint64_t height) {
    const auto put = [little](std::string& b, std::size_t at, std::uint64_t v, int n) {
        little ? put_le(b, at, v, n) : put_be(b, at, v, n);
    };
    const std::size_t header = big ? 16 : 8;
    const std::size_t count_bytes = big ? 8 : 2;
    const std::size_t entry = big ? 20 : 12;
    std::string b(header + count_bytes + 2 * entry + (big ? 8 : 4), '\0');
    b[0] = b[1] = little ? 'I' : 'M';
    put(b, 2, big ? 43 : 42, 2);
    if (big) {
        put(b, 4, 8, 2);
        put(b, 8, header, 8);
    } else {
        put(b, 4, header, 4);
    }
    put(b, header, 2, static_cast<int>(count_bytes));
    const int value_bytes = type == 3 ? 2 : type == 4 ? 4 : 8;
    for (int i = 0; i < 2; ++i) {
        const std::size_t at = header + count_bytes + static_cast<std::size_t>(i) * entry;
        put(b, at, 256 + static_cast<std::uint64_t>(i), 2);
        put(b, at + 2, static_cast<std::uint64_t>(type), 2);
        put(b, at + 4, 1, big ? 8 : 4);
        put(b, at + (big ? 12 : 8), i == 0 ? width : height, value_bytes);
    }
    return b;
}

inline std::string pam(int width, int height) {
    return "P7\n# made by hand\nHEIGHT " + std::to_string(height) + "\nWIDTH " +
           std::to_string(width) + "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
}

// An OS/2 bitmap: the 12-byte core header with 16-bit sizes, 24 bits a pixel, grey pixels.
inline std::string os2_bmp(int width, int height, bool with_pixels = true) {
    const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    const std::size_t pixels = with_pixels ? row * static_cast<std::size_t>(height) : 0;
    std::string b(26 + pixels, '\x80');
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 2, b.size(), 4);
    put_le(b, 6, 0, 4);
    put_le(b, 10, 26, 4);
    put_le(b, 14, 12, 4);
    put_le(b, 18, static_cast<std::uint64_t>(width), 2);
    put_le(b, 20, static_cast<std::uint64_t>(height), 2);
    put_le(b, 22, 1, 2);
    put_le(b, 24, 24, 2);
    return b;
}

// An extended WebP header ("VP8X") declaring the canvas size.
inline std::string webp(int width, int height) {
    std::string b(30, '\0');
    b.replace(0, 4, "RIFF");
    put_le(b, 4, 22, 4);
    b.replace(8, 8, "WEBPVP8X");
    put_le(b, 16, 10, 4);
    put_le(b, 24, static_cast<std::uint64_t>(width - 1), 3);
    put_le(b, 27, static_cast<std::uint64_t>(height - 1), 3);
    return b;
}

}  // namespace crafted
