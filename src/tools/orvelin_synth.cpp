// orvelin-synth: renders a synthetic side view of the practice block as a
// numbered PNG sequence and writes the ground truth of every frame (and the
// parameters that made it) as JSON, for testing the measurement engine
// against known answers. Invalid parameters exit with code 2.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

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

std::string frame_name(int index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "frame_" + digits + ".png";
}

int refuse(const std::string& message) {
    std::cerr << "orvelin-synth: " << message << "\n";
    return EXIT_INVALID;
}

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
    app.add_option("--surface-y", params.surface_y, "Surface row (last background row)")
        ->capture_default_str();
    app.add_option("--insert-x", params.insert_x, "Insertion column")->capture_default_str();
    app.add_option("--marker-gap", params.marker_gap_mm,
                   "Distance in mm from the insertion column to each code")
        ->capture_default_str();
    app.add_option("--marker-top", marker_top, "Top row of the codes (default: automatic)");
    app.add_option("--jitter", params.marker_jitter_px, "Per-frame marker jitter in pixels")
        ->capture_default_str();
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return refuse(std::string(e.what()) + " (see --help)");
    }

    params.needle.lean = lean == "left" ? Lean::Left : Lean::Right;
    params.handle_metal = metal == "copper" ? HandleMetal::Copper : HandleMetal::Steel;
    params.needle.present = !no_needle;
    params.marker_top_y = marker_top;
    if (frames < 1 || frames > 100000) {
        return refuse("frame count " + std::to_string(frames) + " must lie between 1 and 100000");
    }
    if (const auto error = validate_scene_params(params)) return refuse(*error);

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

    const SceneRenderer renderer(params);
    nlohmann::ordered_json truth = {{"parameters", params_json(params)},
                                    {"frames", nlohmann::ordered_json::array()}};
    const std::vector<int> png_settings = {cv::IMWRITE_PNG_COMPRESSION, 1};
    cv::Mat frame;
    for (int i = 0; i < frames; ++i) {
        SceneTruth frame_truth;
        renderer.render_into(frame, i, params.needle, &frame_truth);
        const std::string name = frame_name(i);
        const std::filesystem::path path = folder / name;
        bool written = false;
        try {
            written = cv::imwrite(path.string(), frame, png_settings);
        } catch (const cv::Exception&) {
            written = false;
        }
        if (!written) {
            std::cerr << "orvelin-synth: cannot write " << path.string() << "\n";
            return EXIT_WRITE_FAILED;
        }
        truth["frames"].push_back(truth_json(frame_truth, name));
    }
    truth_out << truth.dump(2) << "\n";
    truth_out.close();
    if (!truth_out) {
        std::cerr << "orvelin-synth: cannot write " << truth_file.string() << "\n";
        return EXIT_WRITE_FAILED;
    }
    std::cout << "wrote " << frames << " frames to " << folder.string() << "\n";
    return 0;
}
