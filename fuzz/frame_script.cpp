/*
 * Decodes the input in one forward pass, where the order of the reads is the format: each step's
 * op byte decides which fields follow, and the frame size must be known before the lock boxes and
 * the content can be scaled to it. The content then goes to one of four fill functions, which
 * stretch however few bytes there are over the whole frame.
 */
#include "frame_script.h"

#include <array>

#include "byte_reader.h"

namespace {

// Indexed by a two-bit header field, so it needs all four entries.
constexpr std::array<double, 4> SHAFT_LENGTHS = {30.0, 40.0, 50.0, 60.0};

cv::Mat fill_bgr(cv::Size size, std::span<const std::uint8_t> content) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
    if (content.empty()) return frame;
    std::size_t k = 0;
    for (int r = 0; r < frame.rows; ++r) {
        auto* row = frame.ptr<std::uint8_t>(r);
        for (int c = 0; c < frame.cols * 3; ++c) {
            row[c] = content[k];
            // The position carries over from row to row and ignores pixel borders: content 1, 2
            // gives pixels (1, 2, 1), (2, 1, 2).
            k = (k + 1) % content.size();
        }
    }
    return frame;
}

cv::Mat fill_gray(cv::Size size, std::span<const std::uint8_t> content) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
    if (content.empty()) return frame;
    std::size_t k = 0;
    for (int r = 0; r < frame.rows; ++r) {
        auto* row = frame.ptr<cv::Vec3b>(r);
        for (int c = 0; c < frame.cols; ++c) {
            row[c] = cv::Vec3b::all(content[k]);
            k = (k + 1) % content.size();
        }
    }
    return frame;
}

// Bits are taken from the highest down and start over when used up: content 10, 200, 0x80 gives
// one pixel of 200, then seven of 10, repeated.
cv::Mat fill_bitmap(cv::Size size, std::span<const std::uint8_t> content) {
    const std::uint8_t low = content.size() > 0 ? content[0] : 0;
    const std::uint8_t high = content.size() > 1 ? content[1] : 0;
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(low));
    // Without pattern bytes the frame stays at the low level; going on would take a remainder by
    // zero.
    if (content.size() <= 2) return frame;
    const std::span<const std::uint8_t> bits = content.subspan(2);
    const std::size_t bit_count = bits.size() * 8;
    std::size_t k = 0;
    for (int r = 0; r < frame.rows; ++r) {
        auto* row = frame.ptr<cv::Vec3b>(r);
        for (int c = 0; c < frame.cols; ++c) {
            const bool set = (bits[k / 8] >> (7 - k % 8)) & 1;
            row[c] = cv::Vec3b::all(set ? high : low);
            k = (k + 1) % bit_count;
        }
    }
    return frame;
}

// Pixels after the last run keep the last run's grey.
cv::Mat fill_rle(cv::Size size, std::span<const std::uint8_t> content) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
    const std::size_t total = static_cast<std::size_t>(size.area());
    std::size_t pixel = 0;
    std::uint8_t grey = 0;
    std::size_t k = 0;
    auto* out = frame.ptr<cv::Vec3b>(0);  // freshly allocated, so continuous
    while (pixel < total) {
        // Once no whole pair is left, one run fills the rest, so an odd last byte is ignored and
        // empty content gives black.
        std::size_t run = total - pixel;
        if (k + 1 < content.size()) {
            // The added 1 makes every run advance, so the loop ends; the minimum keeps the writes
            // inside the frame.
            run = std::min<std::size_t>(content[k] + 1u, run);
            grey = content[k + 1];
            k += 2;
        }
        for (std::size_t i = 0; i < run; ++i) out[pixel + i] = cv::Vec3b::all(grey);
        pixel += run;
    }
    return frame;
}

// Sides are never zero: a small side byte of 63 gives 64, and 64 wraps to 1.
cv::Size read_size(ByteReader& in, bool large) {
    if (large) {
        const int w = 1 + in.u16() % FrameScript::LARGE_MAX_WIDTH;
        const int h = 1 + in.u16() % FrameScript::LARGE_MAX_HEIGHT;
        return {w, h};
    }
    const int w = 1 + in.u8() % FrameScript::SMALL_MAX_SIDE;
    const int h = 1 + in.u8() % FrameScript::SMALL_MAX_SIDE;
    return {w, h};
}

}  // namespace

// Boxes may hang over any edge: at width 64, b[0] of 0 gives x = -32 and 255 gives x = 95.
BBox FrameScript::box_from(std::span<const std::uint8_t, 4> b, cv::Size frame_size) {
    const int W = frame_size.width;
    const int H = frame_size.height;
    return {(b[0] - 64) * W / 128, (b[1] - 64) * H / 128, 10 + b[2] * W / 255, 10 + b[3] * H / 255};
}

cv::Mat FrameScript::expand_content(std::uint8_t mode, cv::Size size,
                                    std::span<const std::uint8_t> content) {
    // Callers may pass the whole op byte, since the other flags are masked off.
    switch (mode & OP_CONTENT_MASK) {
        case CONTENT_BGR:
            return fill_bgr(size, content);
        case CONTENT_GRAY:
            return fill_gray(size, content);
        case CONTENT_BITMAP:
            return fill_bitmap(size, content);
        default:
            return fill_rle(size, content);
    }
}

FrameScript FrameScript::decode(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    FrameScript script;
    const std::uint8_t header = in.u8();
    script.literal_qr_calls = header & HEADER_LITERAL_QR;
    script.shaft_length_mm = SHAFT_LENGTHS[(header >> HEADER_SHAFT_SHIFT) & 3];
    script.draw = header & HEADER_DRAW;

    // A repeat in the first step gets this single black pixel.
    cv::Mat previous(1, 1, CV_8UC3, cv::Scalar::all(0));
    // The end of input is checked only between steps, so a step cut short is still completed, with
    // zeros for its missing bytes.
    while (!in.empty() && static_cast<int>(script.steps.size()) < MAX_STEPS) {
        const std::uint8_t op = in.u8();
        Step step;
        step.reset = op & OP_RESET;
        step.time_jump = op & OP_TIME_JUMP;
        const bool repeat = op & OP_REPEAT;
        const cv::Size frame_size = repeat ? previous.size() : read_size(in, op & OP_LARGE);
        if (op & OP_LOCK) {
            std::array<std::uint8_t, 8> b{};
            for (std::uint8_t& v : b) v = in.u8();
            step.lock = std::pair{box_from(std::span(b).first<4>(), frame_size),
                                  box_from(std::span(b).last<4>(), frame_size)};
        }
        if (repeat) {
            // Assigning a Mat shares its pixels, so drawing into one step's frame would also
            // change its repeats.
            step.frame = previous;
        } else {
            const std::uint16_t length = in.u16();
            step.frame = expand_content(op, frame_size, in.bytes(length));
            previous = step.frame;
        }
        script.steps.push_back(std::move(step));
    }
    return script;
}
