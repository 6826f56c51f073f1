// Writes the committed seed corpora of the fuzz targets:
//   fuzz_make_seeds <corpus folder>
// Each seed is a small, hand-built input that reaches a part of the code the
// fuzzer would find slowly on its own: real exam files and their odd
// variants, CSV rows that need quoting, and frame runs that lock the marker
// tracker and measure a needle. For the frame seeds it also runs the engine
// and prints how far each frame got, so that a seed that no longer reaches
// its stage is noticed when the corpus is made again.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/needle_detector.h"
#include "detector/needle_detector_test_access.h"
#include "frame_script.h"
#include "exam_files/exam_config_file.h"
#include "synth/scene_renderer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes bytes_of(const QByteArray& s) { return Bytes(s.begin(), s.end()); }

// ------------------------------------------------------------ exam files

void exam_config_seeds(const fs::path& folder) {
    ExamConfigFile::Draft initial;
    initial.exam_name = QStringLiteral("前期");
    initial.items = {{10, 90}, {10, 90}, {10, 90}};
    write(folder, "editor_initial", bytes_of(ExamConfigFile::serialize(initial)));

    ExamConfigFile::Draft quoted;
    quoted.exam_name = QStringLiteral("後期, \"B\" 組");
    quoted.needle_length = 60;
    quoted.tolerance_depth = 20;
    quoted.tolerance_angle = 30;
    quoted.random_order = true;
    for (int i = 0; i < 10; ++i) quoted.items.push_back({5 + 5 * i, 25 + 5 * (i % 14)});
    write(folder, "editor_quoted_random", bytes_of(ExamConfigFile::serialize(quoted)));

    write(folder, "alternative_keys_cr",
          bytes_of(std::string("exam_name,Mid\r試験名,ignored\rneedle_length, 50 \r"
                               "tolerance_depth,2.5\rtolerance_angle,1e1\rorder,Random\r"
                               "# 試験項目\ritem,depth,angle\r1, 10.5 ,4.5e1,extra\r"
                               "-2,+.5,90.\r7\r")));
    write(folder, "bom_before_section",
          bytes_of(std::string("\xEF\xBB\xBF# 試験項目\n1,10,90\n\xEF\xBB\xBF試験名,x\n")));
    write(folder, "ideographic_spaces",
          bytes_of(std::string("\xE3\x80\x80試験名\xE3\x80\x80,\xE3\x80\x80名前\xE3\x80\x80\n"
                               "\t鍼体長 ,\t40\t\n\n  # 試験項目  \n 項目,深度,角度\n"
                               "\xE3\x80\x80"
                               "3 , 15 , 60\n")));
    write(folder, "item_number_real_fails", bytes_of(std::string("# 試験項目\n1.0,10,90\n")));
    write(folder, "unreadable_setting",
          bytes_of(std::string("鍼体長,四十\n深さ許容誤差,\n# 試験項目\n")));
    write(folder, "invalid_utf8", Bytes{'a', ',', 0xC3, 0x28, '\n', 0xFF, 0xFE});
    // A surrogate and a cut sequence are refused; a noncharacter is valid UTF-8.
    write(folder, "utf8_edges_refused",
          Bytes{'a', ',', 0xED, 0xA0, 0x80, '\n', 'b', ',', 0xE3, 0x80});
    write(folder, "utf8_noncharacter_loads", Bytes{'a', ',', 0xEF, 0xBF, 0xBF, '\n'});
    write(folder, "quote_variants",
          bytes_of(std::string("\"試験名\",\"a\"\"b\"\n試験名,\"unclosed\n"
                               "x,\"a\"b\",c\n\"\",\"\"\n# 試験項目\norder,random\n")));
}

// ------------------------------------------------------------ CSV rows

void csv_seeds(const fs::path& folder) {
    write(folder, "plain_and_quoted",
          bytes_of(std::string("\x00"
                               "a\xFF"
                               "b,c\xFF"
                               "say \"hi\"\xFE"
                               "line\r\nbreak\xFF"
                               "cr\ronly\xFF"
                               "lf\nonly\xFE"
                               "試験名\xFF鍼体長",
                               54)));
    write(folder, "empty_rows", Bytes{0x02, 0xFE, 0xFE, 0xFF, 0xFE, '"', '"', 0xFE});
    write(folder, "utf16_surrogates",
          Bytes{0x01, 'a',  0,   0x00, 0xD8, 0xFF, ',',  0,    0x3D, 0xD8, 0x00,
                0xDE, 0xFF, '"', 0,    '"',  0,    0xFE, 0x0D, 0,    0x0A, 0});
}

void results_reader_seeds(const fs::path& folder) {
    // Round trips: one record with the header block and LF line ends; three records, two exports.
    write(folder, "one_record_header_lf",
          Bytes{0x0A, 0x00, 3, 14, 10, 10, 30, 7, 'S', '0', '0', '1', ',', '"', '=',
                0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0x24, 0x40, 0, 0, 0, 0, 0, 0, 0x56, 0x40,
                0x03, 4, 0xE8, 0xA9, 0xA6, 0xE9});
    write(folder, "three_records_two_exports",
          Bytes{0x04, 0x02, 1, 2, 3, 4, 5, 0, 0xE9, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0xEF, 0x7F, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 6, 7, 8, 9, 10, 2, '\r', '\n',
                0xEA, 0x03, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F, 0x00});
    // Any file: a results file with a skipped row, and an exam configuration file.
    write(folder, "file_with_bad_row",
          bytes_of(std::string("\x01\xEF\xBB\xBF# 試験情報\r\n試験名,後期\r\n\r\n# 結果\r\n"
                   "2025-07-08 10:10:00,S1,1,10,90,12.5,85.4,2.5,-4.6,合,否\r\n"
                   "2025-07-08 10:12:00,S1,2,15,60,x,63.9,-0.1,3.9,合,合\r\n")));
    write(folder, "config_file", bytes_of(std::string("\x01\xEF\xBB\xBF# 試験設定ファイル\r\nexam_name,a\r\n")));
}

// ------------------------------------------------------------ frames

class ScriptWriter {
  public:
    explicit ScriptWriter(std::uint8_t header) { out_.push_back(header); }

    // A frame given in full; `lock` boxes are in frame pixels.
    ScriptWriter& frame(std::uint8_t flags, std::uint8_t mode, const cv::Size& size,
                        const Bytes& content, const std::vector<BBox>& lock = {}) {
        const bool large =
            size.width > FrameScript::SMALL_MAX_SIDE || size.height > FrameScript::SMALL_MAX_SIDE;
        std::uint8_t op = static_cast<std::uint8_t>(flags | mode);
        if (large) op |= FrameScript::OP_LARGE;
        if (!lock.empty()) op |= FrameScript::OP_LOCK;
        out_.push_back(op);
        if (large) {
            u16(static_cast<std::uint16_t>(size.width - 1));
            u16(static_cast<std::uint16_t>(size.height - 1));
        } else {
            out_.push_back(static_cast<std::uint8_t>(size.width - 1));
            out_.push_back(static_cast<std::uint8_t>(size.height - 1));
        }
        for (const BBox& b : lock) box(b, size);
        u16(static_cast<std::uint16_t>(content.size()));
        out_.insert(out_.end(), content.begin(), content.end());
        size_ = size;
        return *this;
    }

    ScriptWriter& repeat(std::uint8_t flags = 0, int times = 1,
                         const std::vector<BBox>& lock = {}) {
        for (int i = 0; i < times; ++i) {
            out_.push_back(static_cast<std::uint8_t>(FrameScript::OP_REPEAT | flags |
                                                     (lock.empty() ? 0 : FrameScript::OP_LOCK)));
            for (const BBox& b : lock) box(b, size_);
        }
        return *this;
    }

    const Bytes& bytes() const { return out_; }

  private:
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // The inverse of FrameScript::box_from, to the nearest representable box.
    void box(const BBox& b, const cv::Size& size) {
        auto byte = [](double v) {
            return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        };
        out_.push_back(byte(b.x * 128.0 / size.width + 64));
        out_.push_back(byte(b.y * 128.0 / size.height + 64));
        out_.push_back(byte((b.w - 10) * 255.0 / size.width));
        out_.push_back(byte((b.h - 10) * 255.0 / size.height));
    }

    Bytes out_;
    cv::Size size_{1, 1};
};

Bytes gray_bytes(const cv::Mat& bgr) {
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return Bytes(gray.datastart, gray.dataend);
}

// Two grey levels split at `threshold`, packed one bit a pixel.
Bytes bitmap_bytes(const cv::Mat& bgr, std::uint8_t low, std::uint8_t high, int threshold = 128) {
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    Bytes out{low, high};
    std::uint8_t acc = 0;
    int bits = 0;
    for (int r = 0; r < gray.rows; ++r) {
        for (int c = 0; c < gray.cols; ++c) {
            acc = static_cast<std::uint8_t>((acc << 1) | (gray.at<std::uint8_t>(r, c) > threshold));
            if (++bits == 8) {
                out.push_back(acc);
                acc = 0;
                bits = 0;
            }
        }
    }
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    return out;
}

// Grey levels rounded down to multiples of `step` make longer runs.
Bytes rle_bytes(const cv::Mat& bgr, int step = 1) {
    Bytes gray = gray_bytes(bgr);
    for (std::uint8_t& v : gray) v = static_cast<std::uint8_t>(v / step * step);
    Bytes out;
    for (std::size_t i = 0; i < gray.size();) {
        std::size_t run = 1;
        while (i + run < gray.size() && run < 256 && gray[i + run] == gray[i]) ++run;
        out.push_back(static_cast<std::uint8_t>(run - 1));
        out.push_back(gray[i]);
        i += run;
    }
    return out;
}

// A 64 x 64 side view drawn by hand: dark background, bright silicone from
// row 52, a handle over a thin shaft entering at column 32, and the two
// marker boxes the script locks at the frame's sides.
cv::Mat small_scene(int lean_px) {
    cv::Mat frame(64, 64, CV_8UC3, cv::Scalar::all(20));
    frame.rowRange(52, 64).setTo(cv::Scalar::all(210));
    const cv::Point top(32 - lean_px, 4), junction(32 - lean_px / 2, 22), entry(32, 52);
    cv::line(frame, top, junction, cv::Scalar::all(180), 4);
    cv::line(frame, junction, entry, cv::Scalar::all(200), 1);
    return frame;
}

const std::vector<BBox> SMALL_LOCK = {{0, 2, 10, 20}, {54, 2, 10, 20}};

SceneParams small_synthetic_params() {
    SceneParams p;
    p.width = 200;
    p.height = 120;
    p.px_per_mm = 1.6;
    p.surface_y = 108;
    p.insert_x = 100;
    p.shaft_length_mm = 30;
    p.marker_gap_mm = 14;
    p.marker_top_y = 10;
    p.marker_jitter_px = 0;
    p.noise_sigma = 0;
    p.blur_sigma = 0;
    p.lighting_gradient = 0;
    // A needle wide and bright enough to be found at this small scale.
    p.handle_width_mm = 2.0;
    p.shaft_width_mm = 0.8;
    p.shaft_brightness = 200;
    p.needle = {12, 80, Lean::Right, true};
    return p;
}

const char* shape_name(DetectionShape s) {
    switch (s) {
        case DetectionShape::MarkersNotReady:
            return "not-ready";
        case DetectionShape::RegionInvalid:
            return "region-invalid";
        case DetectionShape::SurfaceNotFound:
            return "no-surface";
        case DetectionShape::NeedleNotFound:
            return "no-needle";
        default:
            return "FULL";
    }
}

// Replays a seed the way the fuzz target does and prints each frame's shape.
void report(const std::string& name, const Bytes& seed) {
    const FrameScript script = FrameScript::decode(seed.data(), seed.size());
    cv::theRNG().state = 0xffffffffu;
    double now = 0.0;
    NeedleDetector detector(script.shaft_length_mm, [&now] { return now; });
    if (script.literal_qr_calls) NeedleDetectorTestAccess::use_literal_qr_calls(detector);
    std::cout << name << " (" << seed.size() << " bytes):";
    for (const FrameScript::Step& step : script.steps) {
        now += 1.0 / 30.0 + (step.time_jump ? 3.5 : 0.0);
        if (step.reset) detector.reset();
        if (step.lock)
            NeedleDetectorTestAccess::lock_markers(detector, step.lock->first, step.lock->second);
        std::cout << " " << shape_name(shape_of(detector.process_frame(step.frame)));
    }
    std::cout << "\n";
}

void process_frame_seeds(const fs::path& folder) {
    auto add_seed = [&folder](const std::string& name, const ScriptWriter& w) {
        write(folder, name, w.bytes());
        report(name, w.bytes());
    };
    using FS = FrameScript;

    // Degenerate sizes, no markers.
    add_seed("tiny_frames", ScriptWriter(0)
                                .frame(0, FS::CONTENT_BGR, {1, 1}, {7, 8, 9})
                                .frame(0, FS::CONTENT_GRAY, {64, 1}, {0, 255})
                                .frame(FS::OP_TIME_JUMP, FS::CONTENT_GRAY, {1, 64}, {255, 0, 128})
                                .frame(FS::OP_RESET, FS::CONTENT_RLE, {2, 2}, {}));

    cv::Mat noise21(21, 21, CV_8UC3);
    cv::randu(noise21, 0, 256);
    add_seed("noise_21x21", ScriptWriter(FS::HEADER_LITERAL_QR)
                                .frame(0, FS::CONTENT_GRAY, {21, 21}, gray_bytes(noise21))
                                .repeat(0, 2));

    // Long thin frames: OpenCV's QR search enlarges the shorter side to 512.
    // The noise repeats every 401 pixels, which keeps the seed small.
    cv::Mat noise_thin(1, 401, CV_8UC3);
    cv::randu(noise_thin, 0, 256);
    add_seed("thin_frames", ScriptWriter(0)
                                .frame(0, FS::CONTENT_GRAY, {320, 21}, gray_bytes(noise_thin))
                                .frame(0, FS::CONTENT_GRAY, {21, 240}, gray_bytes(noise_thin))
                                .frame(0, FS::CONTENT_BITMAP, {168, 21}, {0, 255, 0x5A, 0xC3}));

    // Markers locked from the input, then a needle measured on every frame.
    for (int lean : {0, 10}) {
        const cv::Mat scene = small_scene(lean);
        add_seed("locked_small_scene_lean" + std::to_string(lean),
                 ScriptWriter(FS::HEADER_DRAW | (1 << FS::HEADER_SHAFT_SHIFT))
                     .frame(0, FS::CONTENT_BITMAP, scene.size(), bitmap_bytes(scene, 20, 210),
                            SMALL_LOCK)
                     .repeat(0, 3)
                     .frame(0, FS::CONTENT_RLE, scene.size(), rle_bytes(scene))
                     .repeat(FS::OP_RESET, 1, SMALL_LOCK)
                     .repeat(0, 1, {{20, 0, 12, 12}, {24, 0, 12, 12}}));
    }
    // Locked boxes reaching past the frame's borders.
    const cv::Mat scene = small_scene(4);
    add_seed("locked_boxes_outside", ScriptWriter(0)
                                         .frame(0, FS::CONTENT_RLE, scene.size(), rle_bytes(scene),
                                                {{-30, -20, 36, 40}, {58, -20, 40, 40}})
                                         .repeat(0, 2));

    // A small synthetic scene with real QR codes: six sightings lock the
    // tracker, then the engine measures the needle between them.
    const SceneParams params = small_synthetic_params();
    if (const auto problem = validate_scene_params(params)) {
        std::cerr << "synthetic scene: " << *problem << "\n";
        return;
    }
    const cv::Mat synthetic = SceneRenderer(params).render(0);
    add_seed("synthetic_200x120_bitmap",
             ScriptWriter(FS::HEADER_DRAW)
                 .frame(0, FS::CONTENT_BITMAP, synthetic.size(), bitmap_bytes(synthetic, 25, 220))
                 .repeat(0, 7));
    add_seed(
        "synthetic_200x120_rle_warmup_by_time",
        ScriptWriter(FS::HEADER_LITERAL_QR)
            .frame(FS::OP_TIME_JUMP, FS::CONTENT_RLE, synthetic.size(), rle_bytes(synthetic, 64))
            .repeat(0, 2));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
        return 2;
    }
    const fs::path root = argv[1];
    exam_config_seeds(root / "fuzz_exam_config");
    csv_seeds(root / "fuzz_csv_roundtrip");
    results_reader_seeds(root / "fuzz_results_reader");
    process_frame_seeds(root / "fuzz_process_frame");
    return 0;
}
