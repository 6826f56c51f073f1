// The size read from an image file's header before any decoding: every format the decoders
// take, real files as OpenCV writes them, and crafted headers that declare a huge picture.
#include "tools/image_size.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "crafted_images.h"

namespace fs = std::filesystem;

namespace {

// Each test writes into its own folder, named after the process and the test and removed
// afterwards.
class ImageSize : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("orvelin-image-size-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream closes at the end of its statement, so the bytes are on file before the
    // path is handed to the reader.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir;
};

TEST_F(ImageSize, FilesAsOpenCvWritesThemGiveTheirSizeInEveryFormat) {
    struct Case {
        const char* extension;
        int type;
        const char* format;
    };
    // PPM and PGM share the name PNM, while PAM and PFM are reported under their own.
    const std::vector<Case> cases = {
        {".png", CV_8UC3, "PNG"},           {".jpg", CV_8UC3, "JPEG"},
        {".bmp", CV_8UC3, "BMP"},           {".ppm", CV_8UC3, "PNM"},
        {".pgm", CV_8UC1, "PNM"},           {".pam", CV_8UC3, "PAM"},
        {".pfm", CV_32FC3, "PFM"},          {".tif", CV_8UC3, "TIFF"},
        {".webp", CV_8UC3, "WebP"},         {".sr", CV_8UC3, "Sun raster"},
        {".hdr", CV_32FC3, "Radiance HDR"}, {".exr", CV_32FC3, "OpenEXR"},
        {".jp2", CV_8UC3, "JPEG 2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string path = (dir / (std::string("image") + c.extension)).string();
        // cv::Mat takes rows first: 48 high and 64 wide. The unequal sides expose a reader that
        // swaps them.
        const cv::Mat image(48, 64, c.type, cv::Scalar::all(100));
        ASSERT_TRUE(cv::imwrite(path, image));
        // Shows that the decoder accepts the file, so the header read next belongs to a usable
        // picture.
        ASSERT_FALSE(cv::imread(path, cv::IMREAD_UNCHANGED).empty()) << "a format OpenCV reads";
        const ImageHeader header = read_image_header(path);
        EXPECT_EQ(header.format, c.format);
        ASSERT_TRUE(header.size.has_value());
        EXPECT_EQ(header.size->width, 64);
        EXPECT_EQ(header.size->height, 48);
    }
    // The lossless WebP header too.
    const std::string lossless = (dir / "lossless.webp").string();
    // A WebP quality above 100 selects lossless coding in OpenCV, which stores the size in a
    // different chunk from the lossy file above.
    ASSERT_TRUE(cv::imwrite(lossless, cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(9)),
                            {cv::IMWRITE_WEBP_QUALITY, 101}));
    const auto size = read_image_header(lossless).size;
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 64);
    EXPECT_EQ(size->height, 48);
}

// No `size` means that the reader must name the format yet report no size; an empty `format` means
// that it must recognise nothing.
struct CraftedCase {
    const char* name;
    std::string bytes;
    const char* format;
    std::optional<std::pair<std::int64_t, std::int64_t>> size;  // width, height
};

TEST_F(ImageSize, CraftedHeadersGiveTheSizeTheyDeclare) {
    using crafted::tiff;
    const std::pair<std::int64_t, std::int64_t> huge{20000, 20000};
    // Turns the start-of-frame marker FF C0 into start-of-scan FF DA, so a reader walking the
    // segments meets the scan with no size found.
    std::string sos_first = crafted::jpeg(8, 8);
    sos_first.replace(sos_first.find("\xFF\xC0"), 2, "\xFF\xDA");
    // An attribute is name, type, length and value. The value holds the smallest x and y, both 0,
    // then the largest, 0x4E1F = 19999 each in little-endian order. The bounds are inclusive, so
    // the side is 19999 - 0 + 1 = 20000. The explicit lengths keep the zero bytes, at which a
    // plain C string would end.
    const std::string exr_window = std::string("dataWindow\0box2i\0", 17) +
                                   std::string("\x10\0\0\0", 4) + std::string(8, '\0') +
                                   std::string("\x1f\x4e\0\0\x1f\x4e\0\0", 8);
    // The padding of 1 << 20 bytes becomes 16 segments of 65537 bytes, so the JPEG size sits
    // 1,048,592 bytes further in than usual. The same 20000 appears as 4E 20 in big-endian formats
    // and 20 4E in little-endian ones.
    const std::vector<CraftedCase> cases = {
        {"JPEG frame header after 1 MB of APP segments", crafted::jpeg(20000, 20000, 1 << 20),
         "JPEG", huge},
        {"JPEG with a scan before any frame header", sos_first, "JPEG", std::nullopt},
        {"TIFF little-endian, SHORT", tiff(true, false, 3, 20000, 20000), "TIFF", huge},
        {"TIFF big-endian, LONG", tiff(false, false, 4, 20000, 20000), "TIFF", huge},
        {"BigTIFF little-endian, LONG8", tiff(true, true, 16, 20000, 20000), "TIFF", huge},
        {"BigTIFF big-endian, LONG", tiff(false, true, 4, 20000, 20000), "TIFF", huge},
        {"TIFF whose IFD lies past the end", tiff(true, false, 3, 1, 1).substr(0, 8), "TIFF",
         std::nullopt},
        {"PAM", crafted::pam(20000, 20000), "PAM", huge},
        {"PAM without HEIGHT", "P7\nWIDTH 5\nENDHDR\n", "PAM", std::nullopt},
        {"OS/2 bitmap", crafted::os2_bmp(30, 20), "BMP",
         std::pair<std::int64_t, std::int64_t>{30, 20}},
        {"OS/2 bitmap at 16-bit sizes", crafted::os2_bmp(65535, 65535, false), "BMP",
         std::pair<std::int64_t, std::int64_t>{65535, 65535}},
        {"WebP extended", crafted::webp(16000, 16000), "WebP",
         std::pair<std::int64_t, std::int64_t>{16000, 16000}},
        {"PFM", "PF\n20000 20000\n-1.0\n", "PFM", huge},
        {"Radiance HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n",
         "Radiance HDR", huge},
        {"OpenEXR", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + exr_window + '\0', "OpenEXR",
         huge},
        {"JPEG 2000 codestream",
         std::string("\xFF\x4F\xFF\x51\0\x29\0\0\0\0\x4e\x20\0\0\x4e\x20", 16) +
             std::string(24, '\0'),
         "JPEG 2000", huge},
        {"plain text", "not an image at all", "", std::nullopt},
    };
    for (const CraftedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has no extension, so the format has to come from the bytes. Each case
        // overwrites the file of the one before.
        const ImageHeader header = read_image_header(write("crafted", c.bytes));
        EXPECT_EQ(header.format, c.format);
        // Fatal on a mismatch, so that header.size is dereferenced below only when it holds a
        // value.
        ASSERT_EQ(header.size.has_value(), c.size.has_value());
        if (c.size) {
            EXPECT_EQ(header.size->width, c.size->first);
            EXPECT_EQ(header.size->height, c.size->second);
        }
    }
}

}  // namespace
