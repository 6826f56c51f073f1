// orvelin-measure: runs the measurement engine over image files, a folder of
// images or a video, as a camera at a fixed frame rate would deliver them, and
// prints one JSON line per frame on standard output.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "detector/needle_detector.h"
#include "tools/result_json.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_USAGE = 2;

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

// Yields frames one by one from a list of images or a video file.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // False at the end; throws std::runtime_error on an unreadable frame.
    virtual bool next(cv::Mat& frame) = 0;
};

class ImageList : public FrameSource {
  public:
    explicit ImageList(std::vector<fs::path> files) : files_(std::move(files)) {}
    bool next(cv::Mat& frame) override {
        if (index_ >= files_.size()) return false;
        const fs::path& p = files_[index_++];
        frame = cv::imread(p.string(), cv::IMREAD_COLOR);
        if (frame.empty()) throw std::runtime_error("cannot read image: " + p.string());
        return true;
    }

  private:
    std::vector<fs::path> files_;
    std::size_t index_ = 0;
};

class VideoSource : public FrameSource {
  public:
    explicit VideoSource(cv::VideoCapture cap) : cap_(std::move(cap)) {}
    bool next(cv::Mat& frame) override { return cap_.read(frame) && !frame.empty(); }

  private:
    cv::VideoCapture cap_;
};

std::unique_ptr<FrameSource> open_inputs(const std::vector<std::string>& inputs) {
    if (inputs.size() == 1 && fs::is_directory(inputs[0])) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(inputs[0])) {
            if (entry.is_regular_file() && is_image_name(entry.path()))
                files.push_back(entry.path());
        }
        if (files.empty()) throw std::runtime_error("no image files in folder: " + inputs[0]);
        std::sort(files.begin(), files.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
        return std::make_unique<ImageList>(std::move(files));
    }
    for (const std::string& in : inputs) {
        if (fs::is_directory(in)) {
            throw std::runtime_error("a folder must be the only input: " + in);
        }
        if (!fs::is_regular_file(in)) throw std::runtime_error("no such file: " + in);
    }
    if (inputs.size() == 1 && is_video_name(inputs[0])) {
        cv::VideoCapture cap(inputs[0]);
        if (!cap.isOpened()) throw std::runtime_error("cannot open video: " + inputs[0]);
        return std::make_unique<VideoSource>(std::move(cap));
    }
    std::vector<fs::path> files(inputs.begin(), inputs.end());
    for (const fs::path& f : files) {
        if (!cv::haveImageReader(f.string())) {
            throw std::runtime_error("not an image file: " + f.string());
        }
    }
    return std::make_unique<ImageList>(std::move(files));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Measures needle depth and angle in images or a video, one JSON line a frame."};
    double shaft = 40.0;
    double fps = 30.0;
    bool summary = false;
    std::string estimator_name = "standard";
    std::vector<std::string> inputs;
    app.add_option("--shaft", shaft, "Shaft length of the needle in mm")
        ->check(CLI::PositiveNumber);
    app.add_option("--fps", fps, "Frame rate the frames are timed at")->check(CLI::PositiveNumber);
    app.add_option("--estimator", estimator_name,
                   "Estimator: standard (the default) or precise (depth from the markers' scale "
                   "and the needle's whole length, read-out smoothed over time)")
        ->check(CLI::IsMember({"standard", "precise"}))
        ->capture_default_str();
    app.add_flag("--summary", summary, "Print the medians over all needle frames last");
    app.add_option("INPUT", inputs, "Image files, one folder of images, or one video file")
        ->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "orvelin-measure: " << e.what() << "\n";
        return EXIT_USAGE;
    }

    std::unique_ptr<FrameSource> source;
    try {
        source = open_inputs(inputs);
    } catch (const std::exception& e) {
        std::cerr << "orvelin-measure: " << e.what() << "\n";
        return EXIT_USAGE;
    }

    double now = 0.0;
    NeedleDetector detector(
        shaft, [&now] { return now; },
        estimator_from_name(estimator_name).value_or(Estimator::standard));
    std::vector<DetectionResult> results;
    cv::Mat frame;
    try {
        for (int i = 0; source->next(frame); ++i) {
            now = i / fps;
            const DetectionResult r = detector.process_frame(frame);
            // Each line goes out whole, so an error later never leaves half a line.
            std::cout << result_to_json(i, r) << '\n' << std::flush;
            if (summary) results.push_back(r);
        }
    } catch (const std::exception& e) {
        std::cerr << "orvelin-measure: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    if (summary) {
        std::cout << summary_to_json(NeedleDetector::get_evaluation_result(results)) << '\n';
    }
    return 0;
}
