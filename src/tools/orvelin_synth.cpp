// orvelin-synth: renders a synthetic side view of the practice block as a
// numbered PNG sequence and writes the ground truth of every frame (and the
// parameters that made it) as JSON, for testing the measurement engine
// against known answers. With --camera the block is seen through a real
// camera (pose, lens, hand, compression); --chessboard writes views of a
// chessboard through that lens for calibration; --motion moves the needle
// along a script, frame by frame at --fps, and adds the true motion to the
// truth. Invalid parameters exit with code 2.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "synth/camera_scene_renderer.h"
#include "synth/chessboard_views.h"
#include "synth/motion_script.h"
#include "synth/scene_params.h"
#include "synth/scene_renderer.h"

namespace {

// Returned by refuse() for bad options, and also for an unreadable motion script, an output folder
// that cannot be made or a truth file that cannot be opened: whatever stops the run before
// rendering starts.
constexpr int EXIT_INVALID = 2;
// Returned once rendering is under way, when a PNG cannot be written or the finished truth file
// cannot be flushed.
constexpr int EXIT_WRITE_FAILED = 1;

// Gives the same words that --lean accepts, so a value read from the JSON can be passed back on
// the command line.
const char* lean_name(Lean lean) { return lean == Lean::Left ? "left" : "right"; }

nlohmann::ordered_json point_json(const cv::Point2d& p) {
    return nlohmann::ordered_json::array({p.x, p.y});
}

// Four numbers in the order x, y, width, height. A rectangle from column 10 to column 59 thus has
// 50 as its third number, not 59.
nlohmann::ordered_json rect_json(const cv::Rect& r) {
    return nlohmann::ordered_json::array({r.x, r.y, r.width, r.height});
}

// Records the settings in effect, not just the options given: HANDLE_LEN_MM and QR_SIZE_MM are
// constants of SceneParams with no option, and scene_marker_top_y() yields the row actually used
// when --marker-top was left out. ordered_json keeps the keys in the order written here, where
// plain json would sort them.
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

// `file` is the bare PNG name without its folder, so it is relative to --out even when --truth
// puts the JSON elsewhere. Depth, angle and lean come from the needle in the renderer's truth, so
// with --motion they are those of this frame and not the starting pose.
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

// Shared by both lens modes. The chessboard branch of main() later erases the three pose keys, so
// renaming rvec, tvec or position_mm here means changing the erase calls there too.
nlohmann::ordered_json camera_json(const PinholeCamera& c) {
    const cv::Matx33d k = c.camera_matrix();
    nlohmann::ordered_json matrix = nlohmann::ordered_json::array();
    // Each push adds one row, so the result is three nested arrays of three numbers, row by row,
    // rather than a flat list of nine.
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

// Uses the words of --hand. Every value other than Top and Lower comes out as "none", so a new
// HandGrip value needs a case here or the truth would report no hand.
const char* grip_name(HandGrip grip) {
    return grip == HandGrip::Top ? "top" : grip == HandGrip::Lower ? "lower" : "none";
}

// The camera counterpart of params_json(). distance(), look_at() and marker_top() are called
// instead of reading the optional fields, so the JSON holds the numbers used even when the user
// left those options to their defaults.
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
        {"silicone_opacity", p.silicone_opacity},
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
        {"shake_px", p.shake_px},
        {"jpeg_quality", p.jpeg_quality},
        {"seed", p.seed},
    };
}

// Keeps the order of the corners as the renderer stored them; a reader matching them to detected
// corners depends on it.
nlohmann::ordered_json corners_json(const std::array<cv::Point2d, 4>& corners) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const cv::Point2d& p : corners) list.push_back(point_json(p));
    return list;
}

// Starts with the same keys as truth_json(), so a reader of the flat view's frames can read these
// too. The extra keys give the needle's points in millimetres beside their pixel positions, the
// corners of both codes (index 0 left, 1 right) and the exposure gain.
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
    // Both grip keys are left out when there is no grip, so a reader must test for them. grip_mm
    // is dereferenced on the strength of grip alone: the renderer has to set the two together.
    if (t.grip) {
        j["grip"] = point_json(*t.grip);
        j["grip_mm"] = vec_json(*t.grip_mm);
    }
    return j;
}

// Pads to four digits and never cuts: index 7 gives frame_0007.png and index 12345 gives
// frame_12345.png. The same function names the chessboard views through `stem`.
std::string frame_name(int index, const char* stem = "frame_") {
    std::string digits = std::to_string(index);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return stem + digits + ".png";
}

// Prints the reason and hands back the exit code, so that main() can write `return refuse(...)` at
// each check.
int refuse(const std::string& message) {
    std::cerr << "orvelin-synth: " << message << "\n";
    return EXIT_INVALID;
}

// imwrite can fail in two ways, by returning false or by throwing cv::Exception. The empty catch
// lets both reach the one message below, and the caller only has to test the result.
bool write_png(const std::filesystem::path& path, const cv::Mat& frame) {
    // PNG stays lossless at every level; level 1 trades larger files for faster writing, which
    // counts over thousands of frames.
    static const std::vector<int> settings = {cv::IMWRITE_PNG_COMPRESSION, 1};
    try {
        if (cv::imwrite(path.string(), frame, settings)) return true;
    } catch (const cv::Exception&) {
    }
    std::cerr << "orvelin-synth: cannot write " << path.string() << "\n";
    return false;
}

// Writes three views of one script: the segments as they were run, and the insertions and
// lift-thrust episodes that an engine is expected to find in the frames. All times are seconds
// from frame 0.
nlohmann::ordered_json motion_json(const MotionScript& script, double fps) {
    nlohmann::ordered_json segments = nlohmann::ordered_json::array();
    for (const MotionSegment& m : script.segments()) {
        nlohmann::ordered_json seg = {{"kind", motion_kind_name(m.kind)},
                                      {"start_s", m.start_s},
                                      {"seconds", m.seconds},
                                      {"from_depth_mm", m.from_depth_mm},
                                      {"to_depth_mm", m.to_depth_mm},
                                      {"from_angle_deg", m.from_angle_deg},
                                      {"to_angle_deg", m.to_angle_deg}};
        // Kind-specific keys appear only on the kinds they belong to, so a hold has neither a
        // speed nor an amplitude in the JSON, rather than a misleading zero.
        if (m.kind == MotionSegment::Kind::insert || m.kind == MotionSegment::Kind::withdraw) {
            seg["speed_mm_s"] = m.speed_mm_s;
        }
        if (m.kind == MotionSegment::Kind::lift_thrust) {
            seg["amplitude_mm"] = m.amplitude_mm;
            seg["frequency_hz"] = m.frequency_hz;
            seg["cycles"] = m.cycles;
        }
        segments.push_back(seg);
    }
    nlohmann::ordered_json insertions = nlohmann::ordered_json::array();
    for (const TrueInsertion& i : script.insertions()) {
        insertions.push_back({{"start_s", i.start_s},
                              {"end_s", i.end_s},
                              {"mean_speed_mm_s", i.mean_speed_mm_s},
                              {"peak_speed_mm_s", i.peak_speed_mm_s},
                              {"angle_drift_deg", i.angle_drift_deg},
                              {"dwell_s", i.dwell_s}});
    }
    nlohmann::ordered_json episodes = nlohmann::ordered_json::array();
    for (const TrueLiftThrust& e : script.lift_thrusts()) {
        // The last two values are constant zeros because an episode has a single amplitude and a
        // single frequency: its cycles do not vary, and any spread an engine measures is its own
        // error.
        episodes.push_back({{"start_s", e.start_s},
                            {"end_s", e.end_s},
                            {"cycles", e.cycles},
                            {"amplitude_mm", e.amplitude_mm},
                            {"frequency_hz", e.frequency_hz},
                            {"amplitude_cv", 0.0},
                            {"period_cv", 0.0}});
    }
    return {{"fps", fps},
            {"duration_s", script.duration_s()},
            {"segments", segments},
            {"insertions", insertions},
            {"lift_thrust", episodes}};
}

// Printed below the options by --help. It restates rules that live elsewhere, the grammar in
// MotionScript::parse() and the frame time i / fps in main(), so a change to either has to be made
// here as well.
const char* const MOTION_HELP =
    "Motion scripts (--motion FILE): one segment a line or separated by ';', '#' starts a\n"
    "comment; the needle starts at --depth and --angle, and frame i shows time i / --fps:\n"
    "  hold SECONDS                         stay where it is (also: pause SECONDS)\n"
    "  insert to DEPTH at SPEED             deeper at a steady SPEED mm/s\n"
    "  withdraw to DEPTH at SPEED           shallower at a steady SPEED mm/s\n"
    "  lift-thrust AMPLITUDE at HZ for SECONDS\n"
    "                                       lift by AMPLITUDE mm and thrust back as a cosine,\n"
    "                                       in whole cycles (SECONDS rounded to them)\n"
    "Any segment may end in 'angle DEG', to which the angle moves steadily over it. The\n"
    "truth adds the time of each frame and a \"motion\" object: the segments, the true\n"
    "insertions (insert segments starting within 1 mm of the surface) and lifting-thrusting\n"
    "episodes. See docs/motion.md.";

// What --camera and --chessboard need besides the side-view options.
struct CameraOptions {
    // Selects the camera scene. Without it and without --chessboard, main() renders the flat side
    // view.
    bool camera = false;
    // The default 0 does not mean "off": main() asks whether the option was given, so an explicit
    // --chessboard 0 is refused by the range check instead of quietly rendering a scene.
    int chessboard = 0;
    // Kept as text here and split into columns and rows by main() once it is known that a
    // chessboard is wanted.
    std::string board = "9x6";
    double square_mm = 20.0;
    // Either empty, when --look-at was not given, or exactly three numbers, which the option's
    // expected(3) enforces. main() relies on this when it indexes 0 to 2.
    std::vector<double> look_at;
    // Unset is passed on as unset, so that the default distance is worked out from focal length
    // and scale. A number put here as a default would stop it following those two.
    std::optional<double> distance;
    std::optional<double> marker_top_mm;
    std::string hand = "none";
};

}  // namespace

// Runs in a fixed order: parse, reject options that do not go together, load the motion script,
// complete and validate the parameters, open the outputs, render, then write the truth. Refusals
// come before the first PNG, so a bad command line leaves no partial sequence behind.
int main(int argc, char** argv) {
    SceneParams params;
    std::string out_dir;
    std::string truth_path;
    // These names are bound as text, limited to the known words by IsMember during parsing, and
    // turned into enum values afterwards.
    std::string lean = "right";
    std::string metal = "steel";
    int frames = 10;
    bool no_needle = false;
    // Stays empty unless --marker-top is given, which keeps "automatic" distinct from row 0.
    std::optional<int> marker_top;
    CameraSceneParams cam;
    CameraOptions co;
    std::string motion_file;
    double fps = 30.0;

    CLI::App app{"Renders synthetic needle scenes with ground truth.", "orvelin-synth"};
    app.add_option("-o,--out", out_dir, "Output folder for the PNG frames")->required();
    app.add_option("--truth", truth_path, "Ground-truth JSON file (default: <out>/truth.json)");
    // The option object is kept because the value alone cannot show whether the user typed it:
    // `--frames 10` equals the default, yet must still be refused beside --motion.
    CLI::Option* frames_option =
        app.add_option("-n,--frames", frames, "Number of frames")->capture_default_str();
    // From here on most scene options are bound to `params` even for a camera scene; main() copies
    // the shared ones into `cam` after parsing. capture_default_str() reads the variable at this
    // moment, so the help shows the defaults of SceneParams.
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
    };
    // Registered outside the side-view list because the camera scene shakes too; the value is
    // copied into `cam` below.
    app.add_option("--shake", params.shake_px,
                   "Per-frame shake of the whole picture in pixels (the truth follows it)")
        ->capture_default_str();
    app.add_option("--opacity", params.silicone_opacity,
                   "Silicone opacity: 1 hides the shaft inside, below 1 it shows through")
        ->capture_default_str();
    app.add_option("--gradient", params.lighting_gradient, "Lighting gradient across the frame")
        ->capture_default_str();
    app.add_option("--noise", params.noise_sigma, "Sensor noise sigma in grey levels")
        ->capture_default_str();
    app.add_option("--blur", params.blur_sigma, "Blur sigma in pixels")->capture_default_str();
    app.add_option("--seed", params.seed, "Random seed")->capture_default_str();

    app.add_option("--motion", motion_file,
                   "Move the needle along the motion script in FILE (see below), starting at "
                   "--depth and --angle; the number of frames follows from its length");
    CLI::Option* fps_option =
        app.add_option("--fps", fps, "Frame rate of a --motion recording")->capture_default_str();
    app.footer(MOTION_HELP);
    app.add_flag("--camera", co.camera,
                 "See the block through a real camera turned about the insertion point (or "
                 "--look-at); the options below apply");
    app.add_option("--chessboard", co.chessboard,
                   "Write N views of a chessboard through the camera's lens instead of a scene");
    // The lens options have a list of their own since they serve both --camera and --chessboard.
    // An option bound to `cam` but put in no list would be accepted, and have no effect, in a flat
    // side view.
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

    // CallForHelp derives from ParseError, so it has to be caught first, or --help would be
    // reported as an error. app.exit() prints the help and returns 0; real parse errors go through
    // refuse() to get exit code 2 instead of one of CLI11's own codes.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return refuse(std::string(e.what()) + " (see --help)");
    }

    // Returns the first option of a list that appeared on the command line, or null. "First" is by
    // position in the list, not in the command, so if several are misplaced only one is named.
    // Defaults do not count as given.
    const auto given = [](const std::vector<CLI::Option*>& options) -> const CLI::Option* {
        for (const CLI::Option* o : options) {
            if (o->count() > 0) return o;
        }
        return nullptr;
    };
    const bool chessboard = app.count("--chessboard") > 0;
    if (co.camera && chessboard) return refuse("--camera and --chessboard exclude each other");
    // Testing only co.camera also covers chessboard runs: `--chessboard 5 --yaw 10` is refused
    // with "--yaw needs --camera", because the pose options have no effect on chessboard views.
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

    std::optional<MotionScript> motion;
    if (!motion_file.empty()) {
        if (chessboard) return refuse("--motion and --chessboard exclude each other");
        if (frames_option->count() > 0) return refuse("--frames and --motion exclude each other");
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (!(fps >= 1.0 && fps <= 240.0)) {
            return refuse("frame rate " + std::to_string(fps) + " must lie between 1 and 240");
        }
        std::ifstream in(motion_file);
        if (!in) return refuse("cannot read motion script " + motion_file);
        // The extra parentheses round the first iterator are needed: without them the line would
        // declare a function named text instead of a string.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        try {
            // The script starts from --depth and --angle, which parsing has already stored in
            // `params`. A script that cannot be parsed arrives as std::invalid_argument, whose
            // text becomes the message.
            motion = MotionScript::parse(text, params.needle.depth_mm, params.needle.angle_deg);
        } catch (const std::invalid_argument& e) {
            return refuse(e.what());
        }
        // The +1 counts both ends: 2 s at 30 fps gives frames 0 to 60, so 61. The small addition
        // absorbs rounding: 0.29 s at 100 fps multiplies to just under 29, and a bare floor would
        // lose the last frame.
        const double count = std::floor(motion->duration_s() * fps + 1e-9) + 1;
        // Checked while still a double, because converting a value too large for int would be
        // undefined behaviour.
        if (count > 100000) return refuse("the motion script is too long for 100000 frames");
        frames = static_cast<int>(count);
    } else if (fps_option->count() > 0) {
        return refuse("--fps needs --motion");
    }
    // These four assignments complete `params`. They must come before the copy into `cam` and
    // before validation, since both read the needle, the metal and the marker row.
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
        // Exactly three conversions must succeed. "9x6" gives 9, 'x', 6 and nothing for the last
        // %c; "9x6mm" fills that one too, giving four, and is refused. "9" stops at one, and "9X6"
        // fails the test for a lower-case x.
        if (std::sscanf(co.board.c_str(), "%d%c%d%c", &cols, &x, &rows, &rest) != 3 || x != 'x' ||
            cols < 3 || rows < 3 || cols > 40 || rows > 40) {
            return refuse("board " + co.board + " must be COLSxROWS, each 3 to 40");
        }
        if (!(co.square_mm >= 1.0 && co.square_mm <= 200.0)) {
            return refuse("square " + std::to_string(co.square_mm) +
                          " mm must lie between 1 and 200");
        }
        // cv::Size takes width first, so columns come before rows. Noise, blur and seed are those
        // of the ordinary scene options.
        board.inner_corners = cv::Size(cols, rows);
        board.square_mm = co.square_mm;
        board.noise_sigma = params.noise_sigma;
        board.blur_sigma = params.blur_sigma;
        board.seed = params.seed;
    }
    // Carries the shared options over to the camera's parameters. A new option bound to `params`
    // that should affect camera scenes needs a line here, or `cam` keeps its own default.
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
        cam.silicone_opacity = params.silicone_opacity;
        cam.shake_px = params.shake_px;
        cam.seed = params.seed;
        // Copied as optionals, so an option that was not given stays unset and the automatic value
        // applies.
        cam.distance_mm = co.distance;
        cam.marker_top_mm = co.marker_top_mm;
        if (!co.look_at.empty())
            cam.look_at_mm = cv::Vec3d(co.look_at[0], co.look_at[1], co.look_at[2]);
        // IsMember has already limited the text to three words, so the last branch stands for
        // "none" only.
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
    // An existing folder is not an error here, so running again into the same folder is allowed.
    // The error_code overload reports failure through `ec` instead of throwing.
    std::filesystem::create_directories(folder, ec);
    // The second test covers a path that exists but is something other than a folder; the message
    // then says so, as `ec` has no text to offer.
    if (ec || !std::filesystem::is_directory(folder)) {
        return refuse("cannot create output folder " + folder.string() + ": " +
                      (ec ? ec.message() : std::string("not a folder")));
    }
    // Only the output folder is created. A --truth path in a folder that does not exist fails at
    // the open below.
    const std::filesystem::path truth_file =
        truth_path.empty() ? folder / "truth.json" : std::filesystem::path(truth_path);
    // Opening the truth file first proves the destination writable before
    // any rendering time is spent.
    std::ofstream truth_out(truth_file, std::ios::trunc);
    if (!truth_out) return refuse("cannot write " + truth_file.string());

    // The pose of frame i: the scene's own, or the script's at time i / fps.
    const auto pose_of = [&](int i, NeedlePose pose) {
        if (motion) {
            // `fps` is a double, so this is no integer division: frame 45 at 30 fps is 1.5 s. Only
            // depth and angle are replaced; lean and presence stay those of the pose passed in,
            // which is a copy, so the caller's is not changed.
            const MotionScript::Pose p = motion->at(i / fps);
            pose.depth_mm = p.depth_mm;
            pose.angle_deg = p.angle_deg;
        }
        return pose;
    };
    // Every frame's pose is checked before any is drawn, so a script that leaves the valid range
    // halfway is refused with the time of its first bad frame rather than stopping after some PNGs
    // are written.
    if (motion && !co.camera) {
        for (int i = 0; i < frames; ++i) {
            if (const auto error = validate_needle_pose(params, pose_of(i, params.needle))) {
                return refuse("motion at " + std::to_string(i / fps) + " s: " + *error);
            }
        }
    }
    // For a camera scene one comparison with the deepest point of the whole script stands in for
    // the frame-by-frame check.
    if (motion && co.camera && motion->deepest_mm() > cam.shaft_length_mm) {
        return refuse("the motion script goes deeper than the shaft");
    }

    // The truth of all frames is gathered in memory and written in one go after the last one, so
    // the JSON is either complete or not there.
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
        // The fixed pose is dropped because it does not apply to the views: each one has its own
        // rvec and tvec in its entry, and only the size, matrix and distortion are common to all.
        truth["camera"].erase("rvec");
        truth["camera"].erase("tvec");
        truth["camera"].erase("position_mm");
        for (int i = 0; i < co.chessboard; ++i) {
            // The view number selects the board's pose; the lens and the board's settings stay the
            // same throughout, as calibration from several views requires.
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
        // For the closing message: `frames` still holds the scene's count, which has no bearing on
        // a chessboard run.
        written = co.chessboard;
    } else if (co.camera) {
        const CameraSceneRenderer renderer(cam);
        truth = {{"parameters", camera_params_json(cam)},
                 {"camera", camera_json(renderer.camera())},
                 {"frames", nlohmann::ordered_json::array()}};
        for (int i = 0; i < frames; ++i) {
            // Declared inside the loop so that each frame starts with an empty truth and no
            // optional grip can carry over from the frame before.
            CameraSceneTruth frame_truth;
            // Without a script pose_of() returns cam.needle itself, so the needle stands still and
            // the frame number alone tells the frames apart.
            const cv::Mat frame = renderer.render(i, pose_of(i, cam.needle), &frame_truth);
            const std::string name = frame_name(i);
            if (!write_png(folder / name, frame)) return EXIT_WRITE_FAILED;
            truth["frames"].push_back(camera_truth_json(frame_truth, name));
            // back() is the entry pushed on the line before. Time is the same i / fps that
            // pose_of() used, so it matches the pose shown; without a script there is no frame
            // rate to speak of and the key is absent.
            if (motion) truth["frames"].back()["time_s"] = i / fps;
        }
    } else {
        const SceneRenderer renderer(params);
        truth = {{"parameters", params_json(params)}, {"frames", nlohmann::ordered_json::array()}};
        // Declared outside the loop so that render_into() can reuse one image buffer. That works
        // because write_png() is done with the picture before the next round overwrites it.
        cv::Mat frame;
        for (int i = 0; i < frames; ++i) {
            SceneTruth frame_truth;
            renderer.render_into(frame, i, pose_of(i, params.needle), &frame_truth);
            const std::string name = frame_name(i);
            if (!write_png(folder / name, frame)) return EXIT_WRITE_FAILED;
            truth["frames"].push_back(truth_json(frame_truth, name));
            if (motion) truth["frames"].back()["time_s"] = i / fps;
        }
    }
    // Added last and only for a script, so a reader can tell a moving recording by the presence of
    // this key.
    if (motion) truth["motion"] = motion_json(*motion, fps);
    truth_out << truth.dump(2) << "\n";
    // Closing flushes what is still buffered, so the state is tested only afterwards; a full disk
    // may show up no earlier than this.
    truth_out.close();
    if (!truth_out) {
        std::cerr << "orvelin-synth: cannot write " << truth_file.string() << "\n";
        return EXIT_WRITE_FAILED;
    }
    // Printed to standard output only after everything, the truth included, has been written; all
    // errors go to standard error.
    std::cout << "wrote " << written << (chessboard ? " chessboard views" : " frames") << " to "
              << folder.string() << "\n";
    return 0;
}
