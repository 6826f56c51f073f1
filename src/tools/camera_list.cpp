// orvelin-cameras: the console listing of the usable camera indices, and with
// --calibrate N the one-time calibration of camera N's lens from views of a
// printed chessboard (live, or from a folder of pictures with --from), kept
// in the user's configuration folder for the precise estimator.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camera_utils/camera_discovery.h"
#include "camera_utils/opencv_camera.h"
#include "detector/lens_calibration.h"

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// A view counts only when the board's corners moved, on average, by this
// share of the frame's width since the last view kept: the same pose twice
// adds nothing to the fit.
constexpr double LEAST_POSE_CHANGE = 0.04;
// A live camera that delivers no frame this many times in a row is gone.
constexpr int MOST_FAILED_READS = 100;

struct CalibrateOptions {
    int camera = 0;
    int views = 15;
    std::string board = "9x6";
    double square_mm = 25.0;
    std::string from;
    int width = 1280;
    int height = 720;
};

// Where the user's calibrations are kept: ORVELIN's folder in the
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), as the
// application reads them.
std::optional<fs::path> calibration_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') return fs::path(xdg) / "ORVELIN" / "calibration";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return fs::path(home) / ".config" / "ORVELIN" / "calibration";
    }
    return std::nullopt;
}

double mean_move(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += cv::norm(a[i] - b[i]);
    return sum / static_cast<double>(std::max<std::size_t>(1, a.size()));
}

// Collects the views of one frame size, each a new pose of the board.
class ViewCollector {
  public:
    ViewCollector(ChessboardSpec board, int wanted) : board_(board), wanted_(wanted) {}

    // Looks for the board in `frame`; true when it was kept as a view.
    bool offer(const cv::Mat& frame, const std::string& label) {
        if (frame.empty()) return false;
        if (size_.empty()) size_ = frame.size();
        if (frame.size() != size_) {
            std::cerr << "orvelin-cameras: " << label << " is " << frame.cols << "x" << frame.rows
                      << ", not " << size_.width << "x" << size_.height << "; left out\n";
            return false;
        }
        const std::optional<std::vector<cv::Point2f>> corners = find_chessboard(frame, board_);
        if (!corners) return false;
        if (!views_.empty() &&
            mean_move(*corners, views_.back()) < LEAST_POSE_CHANGE * size_.width) {
            return false;
        }
        views_.push_back(*corners);
        std::cout << "view " << views_.size() << " of " << wanted_ << ": " << label << std::endl;
        return true;
    }
    bool done() const { return static_cast<int>(views_.size()) >= wanted_; }
    const std::vector<std::vector<cv::Point2f>>& views() const { return views_; }
    cv::Size size() const { return size_; }

  private:
    ChessboardSpec board_;
    int wanted_;
    cv::Size size_;
    std::vector<std::vector<cv::Point2f>> views_;
};

bool is_picture(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".tif" ||
           ext == ".tiff";
}

// The pictures of `folder` in name order; false (with a message) when the
// folder cannot be read.
bool collect_from_folder(const fs::path& folder, ViewCollector& collector) {
    std::error_code ec;
    std::vector<fs::path> pictures;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_picture(it->path())) pictures.push_back(it->path());
    }
    if (ec || !fs::is_directory(folder)) {
        std::cerr << "orvelin-cameras: cannot read the folder " << folder.string() << "\n";
        return false;
    }
    std::sort(pictures.begin(), pictures.end());
    for (const fs::path& p : pictures) {
        if (collector.done()) break;
        const cv::Mat image = cv::imread(p.string(), cv::IMREAD_COLOR);
        if (image.empty()) {
            std::cerr << "orvelin-cameras: cannot read " << p.string() << "; left out\n";
            continue;
        }
        collector.offer(image, p.filename().string());
    }
    return true;
}

bool collect_live(const CalibrateOptions& o, ViewCollector& collector) {
    OpenCvCamera camera;
    if (!camera.open(o.camera)) {
        std::cerr << "orvelin-cameras: camera " << o.camera << " could not be opened\n";
        return false;
    }
    // The size the application asks its cameras for, so that the
    // calibration is the one it finds.
    camera.set(cv::CAP_PROP_FRAME_WIDTH, o.width);
    camera.set(cv::CAP_PROP_FRAME_HEIGHT, o.height);
    std::cout << "Hold the chessboard in view and move it between views (Ctrl+C stops)."
              << std::endl;
    cv::Mat frame;
    int failed = 0;
    for (long n = 0; !collector.done(); ++n) {
        if (!camera.read(frame) || frame.empty()) {
            if (++failed >= MOST_FAILED_READS) {
                std::cerr << "orvelin-cameras: camera " << o.camera << " stopped delivering\n";
                return false;
            }
            continue;
        }
        failed = 0;
        collector.offer(frame, "frame " + std::to_string(n));
    }
    return true;
}

int calibrate(const CalibrateOptions& o) {
    ChessboardSpec board;
    int cols = 0, rows = 0;
    char x = 0, rest = 0;
    if (std::sscanf(o.board.c_str(), "%d%c%d%c", &cols, &x, &rows, &rest) != 3 || x != 'x' ||
        cols < 3 || rows < 3 || cols > 40 || rows > 40) {
        std::cerr << "orvelin-cameras: board " << o.board << " must be COLSxROWS, each 3 to 40\n";
        return EXIT_USAGE;
    }
    board.inner_corners = {cols, rows};
    board.square_mm = o.square_mm;
    const std::optional<fs::path> folder = calibration_folder();
    if (!folder) {
        std::cerr << "orvelin-cameras: no configuration folder (set HOME or XDG_CONFIG_HOME)\n";
        return EXIT_FAILED;
    }

    ViewCollector collector(board, o.views);
    const bool collected =
        o.from.empty() ? collect_live(o, collector) : collect_from_folder(o.from, collector);
    if (!collected) return EXIT_FAILED;

    const CalibrationOutcome fit = calibrate_lens(collector.views(), collector.size(), board);
    if (!fit.calibration) {
        std::cerr << "orvelin-cameras: no calibration: " << fit.error << "\n";
        return EXIT_FAILED;
    }
    std::error_code ec;
    fs::create_directories(*folder, ec);
    const fs::path file = *folder / lens_calibration_file_name(o.camera, collector.size());
    std::string error;
    if (!save_lens_calibration(file.string(), *fit.calibration, &error)) {
        std::cerr << "orvelin-cameras: " << error << "\n";
        return EXIT_FAILED;
    }
    const LensCalibration& c = *fit.calibration;
    std::cout << "calibrated camera " << o.camera << " at " << c.image_size.width << "x"
              << c.image_size.height << " from " << c.views << " views: RMS "
              << cv::format("%.3f", c.rms_px) << " px, focal "
              << cv::format("%.1f", c.camera_matrix(0, 0)) << " px, k1 "
              << cv::format("%.4f", c.distortion[0]) << "\n"
              << "wrote " << file.string() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lists the usable cameras; --calibrate N calibrates camera N's lens.",
                 "orvelin-cameras"};
    CalibrateOptions o;
    CLI::Option* calibrate_option =
        app.add_option("--calibrate", o.camera,
                       "Calibrate camera N from views of a printed chessboard, kept in "
                       "~/.config/ORVELIN/calibration for the precise estimator");
    std::vector<CLI::Option*> needs_calibrate = {
        app.add_option("--views", o.views, "Chessboard views to collect")
            ->check(CLI::Range(LEAST_CALIBRATION_VIEWS, 200))
            ->capture_default_str(),
        app.add_option("--board", o.board, "The board's inner corners, COLSxROWS")
            ->capture_default_str(),
        app.add_option("--square", o.square_mm, "The board's square in mm")
            ->check(CLI::Range(1.0, 200.0))
            ->capture_default_str(),
        app.add_option("--from", o.from,
                       "A folder of pictures of the board taken with camera N, instead of "
                       "the live camera"),
        app.add_option("--width", o.width, "Frame width asked of the live camera")
            ->check(CLI::Range(16, 8192))
            ->capture_default_str(),
        app.add_option("--height", o.height, "Frame height asked of the live camera")
            ->check(CLI::Range(16, 8192))
            ->capture_default_str(),
    };
    calibrate_option->check(CLI::Range(0, 99));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "orvelin-cameras: " << e.what() << " (see --help)\n";
        return EXIT_USAGE;
    }
    for (const CLI::Option* option : needs_calibrate) {
        if (option->count() > 0 && calibrate_option->count() == 0) {
            std::cerr << "orvelin-cameras: " << option->get_name() << " needs --calibrate\n";
            return EXIT_USAGE;
        }
    }
    if (calibrate_option->count() > 0) return calibrate(o);

    // The title goes out before the probe, which can take a second or more.
    std::cout << CAMERA_LISTING_TITLE << std::endl;
    std::cout << format_camera_listing(get_available_cameras()) << std::flush;
    return 0;
}
