// orvelin-synth: renders a synthetic side view of the practice block as a
// numbered PNG sequence and writes the ground truth of every frame (and the
// parameters that made it) as JSON, for testing the measurement engine
// against known answers. With --camera the block is seen through a real
// camera (pose, lens, hand, compression); --chessboard writes views of a
// chessboard through that lens for calibration. Invalid parameters exit with
// code 2.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "synth/camera_scene_renderer.h"
#include "synth/chessboard_views.h"
#include "synth/scene_params.h"
#include "synth/scene_renderer.h"

namespace {

constexpr int EXIT_INVALID = 2;
constexpr int EXIT_WRITE_FAILED = 1;

const char* lean_name(Lean lean) { return lean == Lean::Left ? "left" : "right"; }

nlohmann::ordered_json point_json(const cv::Point2d& p) {
    return nlohmann::ordered_json::array({p.x, p.y});
}

nlohmann::ordered_json rect_json(const cv::Rect& r) {
    return nlohmann::ordered_json::array({r.x, r.y, r.width, r.height});
}

nlohmann::ordered_json params_json(const SceneParams& p) {
    return {
        {"width", p.width},
        {"height", p.height},
        {"px_per_mm", p.px_per_mm},
        {"surface_y", p.surface_y},
        {"insert_x", p.insert_x},
        {"shaft_length_mm", p.shaft_length_mm},
        {"handle_length_mm", SceneParams::HANDLE_LEN_MM},
        {"handle_width_mm", p.handle_width_mm},
        {"handle_metal", p.handle_metal == HandleMetal::Copper ? "copper" : "steel"},
        {"shaft_width_mm", p.shaft_width_mm},
        {"shaft_brightness", p.shaft_brightness},
        {"depth_mm", p.needle.depth_mm},
        {"angle_deg", p.needle.angle_deg},
        {"lean", lean_name(p.needle.lean)},
        {"needle_present", p.needle.present},
        {"qr_size_mm", SceneParams::QR_SIZE_MM},
        {"marker_gap_mm", p.marker_gap_mm},
        {"marker_top_y", scene_marker_top_y(p)},
        {"marker_jitter_px", p.marker_jitter_px},
        {"shake_px", p.shake_px},
        {"silicone_opacity", p.silicone_opacity},
        {"lighting_gradient", p.lighting_gradient},
        {"noise_sigma", p.noise_sigma},
        {"blur_sigma", p.blur_sigma},
        {"seed", p.seed},
    };
}

nlohmann::ordered_json truth_json(const SceneTruth& t, const std::string& file) {
    return {
        {"file", file},
        {"frame_index", t.frame_index},
        {"px_per_mm", t.px_per_mm},
        {"surface_y", t.surface_y},
        {"insert", point_json(t.insert)},
        {"top", point_json(t.top)},
        {"junction", point_json(t.junction)},
        {"depth_mm", t.needle.depth_mm},
        {"angle_deg", t.needle.angle_deg},
        {"lean", lean_name(t.needle.lean)},
        {"needle_present", t.needle.present},
        {"exposed_shaft_mm", t.exposed_shaft_mm},
        {"marker_l", rect_json(t.marker_l)},
        {"marker_r", rect_json(t.marker_r)},
    };
}

nlohmann::ordered_json vec_json(const cv::Vec3d& v) {
    return nlohmann::ordered_json::array({v[0], v[1], v[2]});
}

nlohmann::ordered_json camera_json(const PinholeCamera& c) {
    const cv::Matx33d k = c.camera_matrix();
    nlohmann::ordered_json matrix = nlohmann::ordered_json::array();
    for (int r = 0; r < 3; ++r) matrix.push_back({k(r, 0), k(r, 1), k(r, 2)});
    return {
        {"width", c.size.width},
        {"height", c.size.height},
        {"camera_matrix", matrix},
        {"distortion", {c.k1, c.k2, 0.0, 0.0, 0.0}},
        {"rvec", vec_json(c.rotation_vector())},
        {"tvec", vec_json(c.translation)},
        {"position_mm", vec_json(c.position())},
    };
}

const char* grip_name(HandGrip grip) {
    return grip == HandGrip::Top ? "top" : grip == HandGrip::Lower ? "lower" : "none";
}

nlohmann::ordered_json camera_params_json(const CameraSceneParams& p) {
    return {
        {"width", p.width},
        {"height", p.height},
        {"px_per_mm", p.px_per_mm},
        {"distance_mm", p.distance()},
        {"look_at_mm", vec_json(p.look_at())},
        {"yaw_deg", p.yaw_deg},
        {"pitch_deg", p.pitch_deg},
        {"roll_deg", p.roll_deg},
        {"focal_px", p.focal_px},
        {"k1", p.k1},
        {"k2", p.k2},
        {"vignetting", p.vignetting},
        {"shaft_length_mm", p.shaft_length_mm},
        {"handle_length_mm", CameraSceneParams::HANDLE_LEN_MM},
        {"handle_width_mm", p.handle_width_mm},
        {"handle_metal", p.handle_metal == HandleMetal::Copper ? "copper" : "steel"},
        {"shaft_width_mm", p.shaft_width_mm},
        {"shaft_brightness", p.shaft_brightness},
        {"depth_mm", p.needle.depth_mm},
        {"angle_deg", p.needle.angle_deg},
        {"lean", lean_name(p.needle.lean)},
        {"out_of_plane_deg", p.out_of_plane_deg},
        {"needle_present", p.needle.present},
        {"block_front_mm", p.block_front_mm},
        {"block_back_mm", p.block_back_mm},
        {"qr_size_mm", CameraSceneParams::QR_SIZE_MM},
        {"qr_version", p.qr_version},
        {"quiet_modules", p.quiet_modules},
        {"card_margin_mm", p.card_margin_mm},
        {"marker_gap_mm", p.marker_gap_mm},
        {"marker_offset_mm", p.marker_offset_mm},
        {"marker_top_mm", p.marker_top()},
        {"hand", grip_name(p.hand)},
        {"hand_blur_px", p.hand_blur_px},
        {"lighting_gradient", p.lighting_gradient},
        {"noise_sigma", p.noise_sigma},
        {"blur_sigma", p.blur_sigma},
        {"motion_blur_px", p.motion_blur_px},
        {"motion_blur_deg", p.motion_blur_deg},
        {"exposure_drift", p.exposure_drift},
        {"jpeg_quality", p.jpeg_quality},
        {"seed", p.seed},
    };
}

nlohmann::ordered_json corners_json(const std::array<cv::Point2d, 4>& corners) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const cv::Point2d& p : corners) list.push_back(point_json(p));
    return list;
}

nlohmann::ordered_json camera_truth_json(const CameraSceneTruth& t, const std::string& file) {
    nlohmann::ordered_json j = {
        {"file", file},
        {"frame_index", t.frame_index},
        {"px_per_mm", t.px_per_mm},
        {"surface_y", t.surface_y},
        {"insert", point_json(t.insert)},
        {"top", point_json(t.top)},
        {"junction", point_json(t.junction)},
        {"depth_mm", t.needle.depth_mm},
        {"angle_deg", t.needle.angle_deg},
        {"lean", lean_name(t.needle.lean)},
        {"needle_present", t.needle.present},
        {"exposed_shaft_mm", t.exposed_shaft_mm},
        {"marker_l", rect_json(t.marker_l)},
        {"marker_r", rect_json(t.marker_r)},
        {"insert_mm", vec_json(t.insert_mm)},
        {"junction_mm", vec_json(t.junction_mm)},
        {"top_mm", vec_json(t.top_mm)},
        {"code_corners_l", corners_json(t.code_corners[0])},
        {"code_corners_r", corners_json(t.code_corners[1])},
        {"exposure_gain", t.exposure_gain},
    };
    if (t.grip) {
        j["grip"] = point_json(*t.grip);
        j["grip_mm"] = vec_json(*t.grip_mm);
    }
    return j;
}

std::string frame_name(int index, const char* stem = "frame_") {
    std::string digits = std::to_string(index);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return stem + digits + ".png";
}

int refuse(const std::string& message) {
    std::cerr << "orvelin-synth: " << message << "\n";
    return EXIT_INVALID;
}

bool write_png(const std::filesystem::path& path, const cv::Mat& frame) {
    static const std::vector<int> settings = {cv::IMWRITE_PNG_COMPRESSION, 1};
    try {
        if (cv::imwrite(path.string(), frame, settings)) return true;
    } catch (const cv::Exception&) {
    }
    std::cerr << "orvelin-synth: cannot write " << path.string() << "\n";
    return false;
}

// What --camera and --chessboard need besides the side-view options.
struct CameraOptions {
    bool camera = false;
    int chessboard = 0;
    std::string board = "9x6";
    double square_mm = 20.0;
    std::vector<double> look_at;
    std::optional<double> distance;
    std::optional<double> marker_top_mm;
    std::string hand = "none";
};

}  // namespace

int main(int argc, char** argv) {
    SceneParams params;
    std::string out_dir;
    std::string truth_path;
    std::string lean = "right";
    std::string metal = "steel";
    int frames = 10;
    bool no_needle = false;
    std::optional<int> marker_top;
    CameraSceneParams cam;
    CameraOptions co;

    CLI::App app{"Renders synthetic needle scenes with ground truth.", "orvelin-synth"};
    app.add_option("-o,--out", out_dir, "Output folder for the PNG frames")->required();
    app.add_option("--truth", truth_path, "Ground-truth JSON file (default: <out>/truth.json)");
    app.add_option("-n,--frames", frames, "Number of frames")->capture_default_str();
    app.add_option("--width", params.width, "Frame width in pixels")->capture_default_str();
    app.add_option("--height", params.height, "Frame height in pixels")->capture_default_str();
    app.add_option("--scale", params.px_per_mm, "Pixels per millimetre")->capture_default_str();
    app.add_option("--depth", params.needle.depth_mm, "Insertion depth in mm")
        ->capture_default_str();
    app.add_option("--angle", params.needle.angle_deg,
                   "Angle against the surface in degrees (90 vertical)")
        ->capture_default_str();
    app.add_option("--lean", lean, "Side the needle's top leans to")
        ->check(CLI::IsMember({"left", "right"}))
        ->capture_default_str();
    app.add_option("--shaft", params.shaft_length_mm, "Shaft length in mm (30, 40, 50 or 60)")
        ->capture_default_str();
    app.add_option("--handle-width", params.handle_width_mm, "Handle width in mm")
        ->capture_default_str();
    app.add_option("--handle-metal", metal, "Handle metal: steel or copper")
        ->check(CLI::IsMember({"steel", "copper"}))
        ->capture_default_str();
    app.add_option("--shaft-brightness", params.shaft_brightness,
                   "Grey level of the shaft (0 to 255)")
        ->capture_default_str();
    app.add_flag("--no-needle", no_needle, "Render the scene without a needle");
    app.add_option("--marker-gap", params.marker_gap_mm,
                   "Distance in mm from the insertion column to each code")
        ->capture_default_str();
    // Options of the flat side view that a camera scene has no use for.
    std::vector<CLI::Option*> side_view_only = {
        app.add_option("--surface-y", params.surface_y, "Surface row (last background row)")
            ->capture_default_str(),
        app.add_option("--insert-x", params.insert_x, "Insertion column")->capture_default_str(),
        app.add_option("--marker-top", marker_top, "Top row of the codes (default: automatic)"),
        app.add_option("--jitter", params.marker_jitter_px, "Per-frame marker jitter in pixels")
            ->capture_default_str(),
        app.add_option("--shake", params.shake_px,
                       "Per-frame shake of the whole picture in pixels (the truth follows it)")
            ->capture_default_str(),
        app.add_option("--opacity", params.silicone_opacity,
                       "Silicone opacity: 1 hides the shaft inside, below 1 it shows through")
            ->capture_default_str(),
    };
    app.add_option("--gradient", params.lighting_gradient, "Lighting gradient across the frame")
        ->capture_default_str();
    app.add_option("--noise", params.noise_sigma, "Sensor noise sigma in grey levels")
        ->capture_default_str();
    app.add_option("--blur", params.blur_sigma, "Blur sigma in pixels")->capture_default_str();
    app.add_option("--seed", params.seed, "Random seed")->capture_default_str();

    app.add_flag("--camera", co.camera,
                 "See the block through a real camera turned about the insertion point (or "
                 "--look-at); the options below apply");
    app.add_option("--chessboard", co.chessboard,
                   "Write N views of a chessboard through the camera's lens instead of a scene");
    std::vector<CLI::Option*> lens = {
        app.add_option("--focal", cam.focal_px, "Focal length in pixels")->capture_default_str(),
        app.add_option("--k1", cam.k1, "Radial distortion k1 (negative: barrel)")
            ->capture_default_str(),
        app.add_option("--k2", cam.k2, "Radial distortion k2")->capture_default_str(),
    };
    std::vector<CLI::Option*> camera_only = {
        app.add_option("--distance", co.distance,
                       "Camera distance from the look-at point in mm (default: focal / scale)"),
        app.add_option("--look-at", co.look_at, "Point the camera looks at: X Y Z in mm")
            ->expected(3)
            ->delimiter(','),
        app.add_option("--yaw", cam.yaw_deg, "Camera swung round the vertical, degrees")
            ->capture_default_str(),
        app.add_option("--pitch", cam.pitch_deg, "Camera looking down by, degrees")
            ->capture_default_str(),
        app.add_option("--roll", cam.roll_deg, "Picture turned clockwise by, degrees")
            ->capture_default_str(),
        app.add_option("--vignetting", cam.vignetting, "Light lost in the corners (0 to 0.8)")
            ->capture_default_str(),
        app.add_option("--out-of-plane", cam.out_of_plane_deg,
                       "Needle's plane turned out of the markers' plane, degrees")
            ->capture_default_str(),
        app.add_option("--block-front", cam.block_front_mm,
                       "Distance from the insertion point to the block's front face, mm")
            ->capture_default_str(),
        app.add_option("--block-back", cam.block_back_mm, "Top face behind the insertion point, mm")
            ->capture_default_str(),
        app.add_option("--marker-offset", cam.marker_offset_mm,
                       "Cards in front of the needle's plane by, mm (negative: behind)")
            ->capture_default_str(),
        app.add_option("--marker-height", co.marker_top_mm,
                       "Height of the codes' top edge above the surface, mm (default: automatic)"),
        app.add_option("--qr-version", cam.qr_version, "QR code version (1 to 4)")
            ->capture_default_str(),
        app.add_option("--quiet-zone", cam.quiet_modules,
                       "White modules round each code (4 is the standard)")
            ->capture_default_str(),
        app.add_option("--card-margin", cam.card_margin_mm, "White card beyond the quiet zone, mm")
            ->capture_default_str(),
        app.add_option("--marker-text", cam.marker_text_left, "Left code's content")
            ->capture_default_str(),
        app.add_option("--marker-text-right", cam.marker_text_right, "Right code's content")
            ->capture_default_str(),
        app.add_option("--hand", co.hand, "Fingers holding the handle: none, top or lower")
            ->check(CLI::IsMember({"none", "top", "lower"}))
            ->capture_default_str(),
        app.add_option("--hand-blur", cam.hand_blur_px, "Defocus of the fingers, pixels")
            ->capture_default_str(),
        app.add_option("--motion-blur", cam.motion_blur_px, "Motion smear length, pixels")
            ->capture_default_str(),
        app.add_option("--motion-angle", cam.motion_blur_deg,
                       "Motion smear direction, degrees from the rows")
            ->capture_default_str(),
        app.add_option("--exposure-drift", cam.exposure_drift,
                       "Peak exposure change over 30 frames (0 to 0.5)")
            ->capture_default_str(),
        app.add_option("--jpeg", cam.jpeg_quality, "MJPEG quality (0: uncompressed)")
            ->capture_default_str(),
    };
    std::vector<CLI::Option*> board_only = {
        app.add_option("--board", co.board, "Chessboard's inner corners, COLSxROWS")
            ->capture_default_str(),
        app.add_option("--square", co.square_mm, "Chessboard's square in mm")
            ->capture_default_str(),
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return refuse(std::string(e.what()) + " (see --help)");
    }

    const auto given = [](const std::vector<CLI::Option*>& options) -> const CLI::Option* {
        for (const CLI::Option* o : options) {
            if (o->count() > 0) return o;
        }
        return nullptr;
    };
    const bool chessboard = app.count("--chessboard") > 0;
    if (co.camera && chessboard) return refuse("--camera and --chessboard exclude each other");
    if (const CLI::Option* o = given(camera_only); o && !co.camera) {
        return refuse(o->get_name() + " needs --camera");
    }
    if (const CLI::Option* o = given(lens); o && !co.camera && !chessboard) {
        return refuse(o->get_name() + " needs --camera or --chessboard");
    }
    if (const CLI::Option* o = given(board_only); o && !chessboard) {
        return refuse(o->get_name() + " needs --chessboard");
    }
    if (const CLI::Option* o = given(side_view_only); o && (co.camera || chessboard)) {
        return refuse(o->get_name() + " applies to the side view only, not to a camera");
    }

    params.needle.lean = lean == "left" ? Lean::Left : Lean::Right;
    params.handle_metal = metal == "copper" ? HandleMetal::Copper : HandleMetal::Steel;
    params.needle.present = !no_needle;
    params.marker_top_y = marker_top;
    if (frames < 1 || frames > 100000) {
        return refuse("frame count " + std::to_string(frames) + " must lie between 1 and 100000");
    }

    ChessboardParams board;
    if (chessboard) {
        if (co.chessboard < 1 || co.chessboard > 1000) {
            return refuse("chessboard view count " + std::to_string(co.chessboard) +
                          " must lie between 1 and 1000");
        }
        int cols = 0, rows = 0;
        char x = 0, rest = 0;
        if (std::sscanf(co.board.c_str(), "%d%c%d%c", &cols, &x, &rows, &rest) != 3 || x != 'x' ||
            cols < 3 || rows < 3 || cols > 40 || rows > 40) {
            return refuse("board " + co.board + " must be COLSxROWS, each 3 to 40");
        }
        if (!(co.square_mm >= 1.0 && co.square_mm <= 200.0)) {
            return refuse("square " + std::to_string(co.square_mm) +
                          " mm must lie between 1 and 200");
        }
        board.inner_corners = cv::Size(cols, rows);
        board.square_mm = co.square_mm;
        board.noise_sigma = params.noise_sigma;
        board.blur_sigma = params.blur_sigma;
        board.seed = params.seed;
    }
    if (co.camera || chessboard) {
        cam.width = params.width;
        cam.height = params.height;
        cam.px_per_mm = params.px_per_mm;
        cam.shaft_length_mm = params.shaft_length_mm;
        cam.handle_width_mm = params.handle_width_mm;
        cam.handle_metal = params.handle_metal;
        cam.shaft_width_mm = params.shaft_width_mm;
        cam.shaft_brightness = params.shaft_brightness;
        cam.needle = params.needle;
        cam.marker_gap_mm = params.marker_gap_mm;
        cam.lighting_gradient = params.lighting_gradient;
        cam.noise_sigma = params.noise_sigma;
        cam.blur_sigma = params.blur_sigma;
        cam.seed = params.seed;
        cam.distance_mm = co.distance;
        cam.marker_top_mm = co.marker_top_mm;
        if (!co.look_at.empty())
            cam.look_at_mm = cv::Vec3d(co.look_at[0], co.look_at[1], co.look_at[2]);
        cam.hand = co.hand == "top"     ? HandGrip::Top
                   : co.hand == "lower" ? HandGrip::Lower
                                        : HandGrip::None;
        if (const auto error = validate_camera_scene_params(cam); error && co.camera) {
            return refuse(*error);
        }
    } else if (const auto error = validate_scene_params(params)) {
        return refuse(*error);
    }

    const std::filesystem::path folder(out_dir);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        return refuse("cannot create output folder " + folder.string() + ": " +
                      (ec ? ec.message() : std::string("not a folder")));
    }
    const std::filesystem::path truth_file =
        truth_path.empty() ? folder / "truth.json" : std::filesystem::path(truth_path);
    // Opening the truth file first proves the destination writable before
    // any rendering time is spent.
    std::ofstream truth_out(truth_file, std::ios::trunc);
    if (!truth_out) return refuse("cannot write " + truth_file.string());

    nlohmann::ordered_json truth;
    int written = frames;
    if (chessboard) {
        const PinholeCamera lens_only = cam.camera();
        truth = {{"camera", camera_json(lens_only)},
                 {"board",
                  {{"inner_corners", {board.inner_corners.width, board.inner_corners.height}},
                   {"square_mm", board.square_mm},
                   {"noise_sigma", board.noise_sigma},
                   {"blur_sigma", board.blur_sigma},
                   {"seed", board.seed}}},
                 {"views", nlohmann::ordered_json::array()}};
        truth["camera"].erase("rvec");
        truth["camera"].erase("tvec");
        truth["camera"].erase("position_mm");
        for (int i = 0; i < co.chessboard; ++i) {
            const ChessboardView view = render_chessboard_view(lens_only, board, i);
            const std::string name = frame_name(i, "chessboard_");
            if (!write_png(folder / name, view.image)) return EXIT_WRITE_FAILED;
            nlohmann::ordered_json corners = nlohmann::ordered_json::array();
            for (const cv::Point2d& p : view.corners) corners.push_back(point_json(p));
            truth["views"].push_back({{"file", name},
                                      {"rvec", vec_json(view.rvec)},
                                      {"tvec", vec_json(view.tvec)},
                                      {"corners", corners}});
        }
        written = co.chessboard;
    } else if (co.camera) {
        const CameraSceneRenderer renderer(cam);
        truth = {{"parameters", camera_params_json(cam)},
                 {"camera", camera_json(renderer.camera())},
                 {"frames", nlohmann::ordered_json::array()}};
        for (int i = 0; i < frames; ++i) {
            CameraSceneTruth frame_truth;
            const cv::Mat frame = renderer.render(i, &frame_truth);
            const std::string name = frame_name(i);
            if (!write_png(folder / name, frame)) return EXIT_WRITE_FAILED;
            truth["frames"].push_back(camera_truth_json(frame_truth, name));
        }
    } else {
        const SceneRenderer renderer(params);
        truth = {{"parameters", params_json(params)}, {"frames", nlohmann::ordered_json::array()}};
        cv::Mat frame;
        for (int i = 0; i < frames; ++i) {
            SceneTruth frame_truth;
            renderer.render_into(frame, i, params.needle, &frame_truth);
            const std::string name = frame_name(i);
            if (!write_png(folder / name, frame)) return EXIT_WRITE_FAILED;
            truth["frames"].push_back(truth_json(frame_truth, name));
        }
    }
    truth_out << truth.dump(2) << "\n";
    truth_out.close();
    if (!truth_out) {
        std::cerr << "orvelin-synth: cannot write " << truth_file.string() << "\n";
        return EXIT_WRITE_FAILED;
    }
    std::cout << "wrote " << written << (chessboard ? " chessboard views" : " frames") << " to "
              << folder.string() << "\n";
    return 0;
}
