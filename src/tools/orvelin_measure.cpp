// orvelin-measure: runs the measurement engine over image files, a folder of
// images or a video, as a camera at a fixed frame rate would deliver them, and
// prints one JSON line per frame on standard output; with --motion, then one
// line per insertion and per lifting-thrusting episode found over the frames.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "detector/lens_calibration.h"
#include "detector/motion_analysis.h"
#include "detector/needle_detector.h"
#include "tools/image_size.h"
#include "tools/result_json.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_INPUT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Far above any camera frame (8K is 33 megapixels), far below what takes the machine's memory.
constexpr std::int64_t MAX_FRAME_PIXELS = 40'000'000;

constexpr double MIN_SHAFT_MM = 1.0;
constexpr double MAX_SHAFT_MM = 1000.0;

const char* const EXIT_STATUS_HELP =
    "Frames are numbered by their place among the inputs.\n"
    "Images above 40000000 pixels are refused before decoding, and so are images whose\n"
    "header gives no size.\n"
    "Exit status:\n"
    "  0  every input was measured (a video that ends early is reported on stderr)\n"
    "  1  an input could not be read, nothing could be measured, or standard output could\n"
    "     not be written; with --keep-going: after measuring the rest, when any input failed\n"
    "  2  usage error: unknown option, value out of range, no INPUT";

// A failed input: the message names the file; with --keep-going the run goes on.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool has_extension(const fs::path& p, std::initializer_list<const char*> exts) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* e : exts) {
        if (ext == e) return true;
    }
    return false;
}

bool is_image_name(const fs::path& p) {
    return has_extension(p, {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp", ".ppm",
                             ".pgm", ".pbm", ".pnm"});
}

bool is_video_name(const fs::path& p) {
    return has_extension(
        p, {".avi", ".mp4", ".mkv", ".mov", ".webm", ".m4v", ".mpg", ".mpeg", ".wmv"});
}

// Why `path` cannot be an input file, or "" when it is a regular file.
std::string not_a_file(const std::string& path) {
    std::error_code ec;
    switch (fs::status(path, ec).type()) {
        case fs::file_type::regular:
            return "";
        case fs::file_type::not_found:
            return "no such file: " + path;
        case fs::file_type::fifo:
            return "not a regular file (a FIFO): " + path;
        case fs::file_type::character:
        case fs::file_type::block:
            return "not a regular file (a device): " + path;
        case fs::file_type::socket:
            return "not a regular file (a socket): " + path;
        default:
            return ec ? "cannot access " + path + ": " + ec.message()
                      : "not a regular file: " + path;
    }
}

std::string too_large(const std::string& path, std::int64_t width, std::int64_t height) {
    return "image too large: " + path + " (" + std::to_string(width) + " x " +
           std::to_string(height) + " pixels, at most " + std::to_string(MAX_FRAME_PIXELS) + ")";
}

bool within_limit(std::int64_t width, std::int64_t height) {
    return width >= 0 && height >= 0 && (width == 0 || height <= MAX_FRAME_PIXELS / width);
}

// Writes whole lines to standard output, each with one write as soon as it is ready, so that a
// reader sees every frame when it is measured and a failure is seen at the line it hit. A line
// that went out only in part (a full disk, a file size limit) is cut off again where the output
// is a file, so that what stays there is whole lines.
class LineOutput {
  public:
    explicit LineOutput(int fd) : fd_(fd) {}

    // False, with `error()` telling why, when the line could not be written whole.
    bool write_line(const std::string& text) {
        const std::string line = text + '\n';
        const off_t start = lseek(fd_, 0, SEEK_CUR);
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = std::strerror(n < 0 ? errno : EIO);
                if (done > 0) _cut_back(start);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    const std::string& error() const { return error_; }

  private:
    void _cut_back(off_t start) {
        struct stat info {};
        if (start >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
            // Nothing more can be said if this fails too: the error is reported either way.
            [[maybe_unused]] const int ignored = ftruncate(fd_, start);
        }
    }

    int fd_;
    std::string error_;
};

// Yields frames one by one from a list of images or a video file.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // False at the end; throws InputError on a frame that cannot be had.
    virtual bool next(cv::Mat& frame) = 0;
    // Said on stderr once the frames have run out, or "".
    virtual std::string end_note() const { return ""; }
};

class ImageList : public FrameSource {
  public:
    explicit ImageList(std::vector<fs::path> files) : files_(std::move(files)) {}
    bool next(cv::Mat& frame) override {
        if (index_ >= files_.size()) return false;
        const std::string path = files_[index_++].string();
        if (const std::string why = not_a_file(path); !why.empty()) throw InputError(why);
        if (!cv::haveImageReader(path)) throw InputError("not an image file: " + path);
        // Only a size read from the header bounds what decoding takes.
        const ImageHeader header = read_image_header(path);
        if (header.format.empty()) {
            throw InputError("image format whose size cannot be read before decoding: " + path);
        }
        if (!header.size) {
            throw InputError("cannot read the image size from its " + header.format +
                             " header: " + path);
        }
        if (!within_limit(header.size->width, header.size->height)) {
            throw InputError(too_large(path, header.size->width, header.size->height));
        }
        frame = cv::imread(path, cv::IMREAD_COLOR);
        if (frame.empty()) throw InputError("cannot read image: " + path);
        if (!within_limit(frame.cols, frame.rows)) {
            throw InputError(too_large(path, frame.cols, frame.rows));
        }
        return true;
    }

  private:
    std::vector<fs::path> files_;
    std::size_t index_ = 0;
};

class VideoSource : public FrameSource {
  public:
    VideoSource(cv::VideoCapture cap, std::string path)
        : cap_(std::move(cap)), path_(std::move(path)) {
        const double count = cap_.get(cv::CAP_PROP_FRAME_COUNT);
        expected_ = count > 0 && count < 1e12 ? static_cast<std::int64_t>(count) : 0;
    }
    bool next(cv::Mat& frame) override {
        if (!cap_.read(frame) || frame.empty()) return false;
        ++read_;
        return true;
    }
    std::string end_note() const override {
        if (read_ == 0) return "no frames in video: " + path_;
        if (read_ < expected_) {
            return "video ended after " + std::to_string(read_) + " of " +
                   std::to_string(expected_) + " frames (damaged or cut short): " + path_;
        }
        return "";
    }

  private:
    cv::VideoCapture cap_;
    std::string path_;
    std::int64_t expected_ = 0;
    std::int64_t read_ = 0;
};

std::unique_ptr<FrameSource> open_inputs(const std::vector<std::string>& inputs, bool keep_going) {
    if (inputs.size() == 1 && fs::is_directory(inputs[0])) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(inputs[0])) {
            if (entry.is_regular_file() && is_image_name(entry.path()))
                files.push_back(entry.path());
        }
        if (files.empty()) throw InputError("no image files in folder: " + inputs[0]);
        std::sort(files.begin(), files.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
        return std::make_unique<ImageList>(std::move(files));
    }
    for (const std::string& in : inputs) {
        if (fs::is_directory(in)) {
            throw CLI::ValidationError("a folder must be the only input: " + in);
        }
    }
    if (inputs.size() == 1 && is_video_name(inputs[0])) {
        if (const std::string why = not_a_file(inputs[0]); !why.empty()) throw InputError(why);
        cv::VideoCapture cap(inputs[0]);
        if (!cap.isOpened()) throw InputError("cannot open video: " + inputs[0]);
        const double width = cap.get(cv::CAP_PROP_FRAME_WIDTH);
        const double height = cap.get(cv::CAP_PROP_FRAME_HEIGHT);
        if (!within_limit(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height))) {
            throw InputError(too_large(inputs[0], static_cast<std::int64_t>(width),
                                       static_cast<std::int64_t>(height)));
        }
        return std::make_unique<VideoSource>(std::move(cap), inputs[0]);
    }
    // Every file is checked before the first frame, so that by default a bad name in the list
    // fails the run before any output.
    std::vector<fs::path> files;
    for (const std::string& in : inputs) {
        std::string why = not_a_file(in);
        if (why.empty() && !cv::haveImageReader(in)) why = "not an image file: " + in;
        if (why.empty() || keep_going) {
            // With --keep-going a bad file keeps its place, and fails when its turn comes.
            files.emplace_back(in);
        } else {
            throw InputError(why);
        }
    }
    return std::make_unique<ImageList>(std::move(files));
}

// Measuring on is pointless once the lines cannot be delivered.
int output_failed(const LineOutput& output) {
    std::cerr << "orvelin-measure: cannot write standard output: " << output.error() << "\n";
    return EXIT_INPUT_FAILED;
}

// A check for a number within [min, max]; unlike CLI::Range it refuses NaN.
CLI::Validator within(double min, double max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value) || !(value >= min && value <= max)) {
                return "Value " + text + " not in range " + CLI::detail::to_string(min) + " to " +
                       CLI::detail::to_string(max);
            }
            return "";
        },
        "FLOAT in [" + CLI::detail::to_string(min) + " - " + CLI::detail::to_string(max) + "]");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Measures needle depth and angle in images or a video, one JSON line a frame."};
    double shaft = 40.0;
    double fps = 30.0;
    bool summary = false;
    bool keep_going = false;
    bool motion = false;
    std::string estimator_name = "standard";
    std::vector<std::string> inputs;
    app.add_option("--shaft", shaft, "Shaft length of the needle in mm")
        ->check(within(MIN_SHAFT_MM, MAX_SHAFT_MM));
    app.add_option("--fps", fps, "Frame rate the frames are timed at")
        ->check(within(0.001, 10'000.0));
    app.add_option("--estimator", estimator_name,
                   "Estimator: standard (the default) or precise (depth from the markers' scale "
                   "and the needle's whole length, read-out smoothed over time)")
        ->check(CLI::IsMember({"standard", "precise"}))
        ->capture_default_str();
    std::string calibration_path;
    app.add_option("--calibration", calibration_path,
                   "Lens calibration (a camera-N-WxH.yml of orvelin-cameras --calibrate) for the "
                   "precise estimator to measure through, for frames of its size");
    app.add_flag("--summary", summary,
                 "Print the medians over all needle frames last, and whether the frames were "
                 "measured through a lens calibration");
    app.add_flag("--motion", motion,
                 "After the frames, one line per insertion ({\"insertion\": {...}}) and per "
                 "lifting-thrusting episode ({\"lift_thrust\": {...}}), timed at --fps; "
                 "definitions in docs/motion.md. Best with --estimator precise");
    app.add_flag("--keep-going", keep_going,
                 "Report an unreadable image on stderr and measure the rest");
    app.add_option("INPUT", inputs, "Image files, one folder of images, or one video file")
        ->required();
    app.footer(EXIT_STATUS_HELP);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "orvelin-measure: " << e.what() << "\n";
        return EXIT_USAGE;
    }

    std::vector<LensCalibration> calibrations;
    if (!calibration_path.empty()) {
        if (estimator_name != "precise") {
            std::cerr << "orvelin-measure: --calibration needs --estimator precise\n";
            return EXIT_USAGE;
        }
        std::string error;
        const std::optional<LensCalibration> c = load_lens_calibration(calibration_path, &error);
        if (!c) {
            std::cerr << "orvelin-measure: " << error << "\n";
            return EXIT_INPUT_FAILED;
        }
        calibrations.push_back(*c);
    }

    int failures = 0;
    std::unique_ptr<FrameSource> source;
    try {
        source = open_inputs(inputs, keep_going);
    } catch (const CLI::ValidationError& e) {
        std::cerr << "orvelin-measure: " << e.what() << "\n";
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        std::cerr << "orvelin-measure: " << e.what() << "\n";
        return EXIT_INPUT_FAILED;
    }

    double now = 0.0;
    NeedleDetector detector(
        shaft, [&now] { return now; },
        estimator_from_name(estimator_name).value_or(Estimator::standard));
    detector.set_lens_calibrations(calibrations);
    bool calibrated = false;
    std::vector<DetectionResult> results;
    MotionAnalyzer analyzer;
    LineOutput output(STDOUT_FILENO);
    int measured = 0;
    cv::Mat frame;
    for (int i = 0;; ++i) {
        try {
            if (!source->next(frame)) break;
        } catch (const InputError& e) {
            std::cerr << "orvelin-measure: " << e.what() << "\n";
            if (!keep_going) return EXIT_INPUT_FAILED;
            ++failures;
            continue;
        }
        now = i / fps;
        const DetectionResult r = detector.process_frame(frame);
        // The engine takes the calibration of the frame's size, if any.
        calibrated = calibration_for(calibrations, frame.size()) != nullptr;
        if (!calibrated && !calibrations.empty() && measured == 0) {
            const cv::Size size = calibrations.front().image_size;
            std::cerr << "orvelin-measure: the calibration is for frames of " << size.width << "x"
                      << size.height << ", not " << frame.cols << "x" << frame.rows
                      << "; measuring without it\n";
        }
        if (!output.write_line(result_to_json(i, r))) return output_failed(output);
        ++measured;
        if (summary) results.push_back(r);
        if (motion && r.has_needle() && r.raw_insertion_mm && r.raw_angle) {
            analyzer.add({now, *r.raw_insertion_mm, *r.raw_angle, r.reliable.value_or(true)});
        }
    }
    if (const std::string note = source->end_note(); !note.empty()) {
        std::cerr << "orvelin-measure: " << note << "\n";
    }
    if (measured == 0) {
        std::cerr << "orvelin-measure: nothing was measured\n";
        return EXIT_INPUT_FAILED;
    }
    if (motion) {
        analyzer.finish();
        // In the order they began.
        std::vector<std::pair<double, std::string>> lines;
        for (const Insertion& ins : analyzer.insertions()) {
            lines.emplace_back(ins.start_s, insertion_to_json(ins));
        }
        for (const LiftThrustEpisode& e : analyzer.episodes()) {
            lines.emplace_back(e.start_s, lift_thrust_to_json(e));
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [start, line] : lines) {
            if (!output.write_line(line)) return output_failed(output);
        }
    }
    // Without a calibration the precise estimator says what lens the codes showed.
    std::optional<double> lens_k;
    if (estimator_name == "precise" && !calibrated) lens_k = detector.estimated_lens_k();
    std::optional<std::optional<double>> needle_scale;
    if (estimator_name == "precise") needle_scale = detector.needle_scale();
    if (summary &&
        !output.write_line(summary_to_json(NeedleDetector::get_evaluation_result(results),
                                           calibrated, lens_k, needle_scale))) {
        return output_failed(output);
    }
    if (failures > 0) {
        std::cerr << "orvelin-measure: " << failures << " of the inputs could not be measured\n";
        return EXIT_INPUT_FAILED;
    }
    return 0;
}
