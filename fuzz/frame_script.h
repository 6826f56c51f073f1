// Turns a fuzzer input into a short run of camera frames for the measurement
// engine, with the events between them: detector resets, clock jumps past the
// marker warm-up and marker pairs locked directly into the tracker. Locking
// from the input lets the fuzzer reach the surface and needle stages on tiny
// frames in which no QR code can ever be found.
//
// Layout: one header byte (HEADER_*), then up to MAX_STEPS steps, each
//   op byte (OP_*),
//   unless OP_REPEAT: the size, two bytes (1..64 each) or, with OP_LARGE, two
//     little-endian 16-bit values (1..320 wide, 1..240 high),
//   with OP_LOCK: eight bytes for the left and right box (see `box_from`),
//   unless OP_REPEAT: a 16-bit content length and that many content bytes,
//     expanded to the frame as the op's content mode says.
// Any byte string decodes; a cut input simply ends the run early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/detection_result.h"

class ByteReader;

struct FrameScript {
    static constexpr std::uint8_t HEADER_LITERAL_QR = 0x01;  // detect-and-decode calls
    static constexpr std::uint8_t HEADER_SHAFT_SHIFT = 1;    // two bits: 30, 40, 50, 60 mm
    static constexpr std::uint8_t HEADER_DRAW = 0x08;        // draw every result as well

    static constexpr std::uint8_t OP_CONTENT_MASK = 0x03;
    static constexpr std::uint8_t CONTENT_BGR = 0;     // raw B, G, R bytes, repeated
    static constexpr std::uint8_t CONTENT_GRAY = 1;    // raw grey bytes, repeated
    static constexpr std::uint8_t CONTENT_BITMAP = 2;  // two grey levels, then one bit a pixel
    static constexpr std::uint8_t CONTENT_RLE = 3;     // (run length - 1, grey) pairs
    static constexpr std::uint8_t OP_LARGE = 0x04;
    static constexpr std::uint8_t OP_RESET = 0x08;
    static constexpr std::uint8_t OP_LOCK = 0x10;
    static constexpr std::uint8_t OP_REPEAT = 0x20;     // the previous frame again
    static constexpr std::uint8_t OP_TIME_JUMP = 0x40;  // 3.5 s pass before this frame

    static constexpr int MAX_STEPS = 12;
    static constexpr int SMALL_MAX_SIDE = 64;
    static constexpr int LARGE_MAX_WIDTH = 320;
    static constexpr int LARGE_MAX_HEIGHT = 240;

    struct Step {
        bool reset = false;
        bool time_jump = false;
        std::optional<std::pair<BBox, BBox>> lock;
        cv::Mat frame;  // 8-bit BGR
    };

    bool literal_qr_calls = false;
    double shaft_length_mm = 40.0;
    bool draw = false;
    std::vector<Step> steps;

    static FrameScript decode(const std::uint8_t* data, std::size_t size);

    // A box somewhere around a frame of the given size, at least 10 x 10:
    // x = (b0 - 64) * width / 128, y = (b1 - 64) * height / 128,
    // w = 10 + b2 * width / 255, h = 10 + b3 * height / 255.
    static BBox box_from(std::span<const std::uint8_t, 4> b, cv::Size frame_size);

    static cv::Mat expand_content(std::uint8_t mode, cv::Size size,
                                  std::span<const std::uint8_t> content);
};
