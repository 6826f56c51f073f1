/*
 * Runs the synthetic scene tool as a separate process, through the shell, and judges it by its
 * exit code, its two output streams and the files it leaves. The fixture gives each test its own
 * scratch directory; run() sends the tool's stdout and stderr to files there and reads them back
 * once the process has ended. Tests of accepted input then parse truth.json from the output
 * directory and compare it with the arguments passed, with the image files beside it and, for
 * camera scenes, with a projection computed here. Refused input goes through a single table of
 * arguments and expected messages.
 */
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    // No process can exit with -1, so a run that did not end normally cannot pass for success (0)
    // or a refusal (2).
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SynthTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart, and the test name does
        // the same for tests within one process.
        dir_ = fs::temp_directory_path() /
               ("orvelin_synth_tool_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so whatever an earlier run left under this name goes
        // first; an old frame would otherwise pass for a new one.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The arguments are pasted into the command as they are and the shell splits them, so callers
    // must put single quotes round each path. Each run overwrites the stdout and stderr files of
    // the one before; the result holds copies of their text.
    ToolRun run(const std::string& args) const {
        const fs::path out = dir_ / "stdout.txt";
        const fs::path err = dir_ / "stderr.txt";
        const std::string command = std::string("'") + ORVELIN_SYNTH_EXE + "' " + args + " >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        ToolRun result;
        // The status from system() is packed and must be unpacked before it is compared. If the
        // shell cannot find the executable it exits with 127 itself, which matches neither 0 nor
        // 2.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = read_text(out);
        result.err = read_text(err);
        return result;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(SynthTool, InvalidInputIsRefusedWithExitCode2AndAMessage) {
    // A plain file in the place of a directory: the case that asks for output in a_file/sub cannot
    // have its directory created. The temporary stream closes at the end of the statement, so the
    // file is on disk before the tool starts.
    std::ofstream(dir_ / "a_file") << "x";
    const std::string frames = "'" + (dir_ / "frames").string() + "'";
    // Writes the script and returns the option that names it, with a leading space for appending.
    // The table below calls this for all its rows before the first run, so each row needs a file
    // name of its own or a later script would replace an earlier one.
    const auto script = [this](const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return " --motion '" + (dir_ / name).string() + "'";
    };
    // Each row pairs arguments with a piece of the message they must produce. Some limits depend
    // on a second value: depth 31 is refused because the shaft is 30, and a 3 mm lift from depth 2
    // would end at -1, outside the block. An insertion to 8 from depth 12 is refused because it
    // goes up.
    const struct {
        std::string args;
        std::string message_part;
    } cases[] = {
        {"--out " + frames + " --depth 41", "depth"},
        {"--out " + frames + " --shaft 30 --depth 31", "depth"},
        {"--out " + frames + " --angle 91", "angle"},
        {"--out " + frames + " --angle -5", "angle"},
        {"--out " + frames + " --scale 0", "scale"},
        {"--out " + frames + " --scale -2", "scale"},
        {"--out " + frames + " --shaft 45", "shaft"},
        {"--out " + frames + " --frames 0", "frame count"},
        {"--out " + frames + " --lean up", "lean"},
        {"--out " + frames + " --scale abc", "scale"},
        {"--out " + frames + " --colour red", "--colour"},
        {"--depth 10", "--out"},
        {"--out " + frames + " --yaw 10", "--yaw needs --camera"},
        {"--out " + frames + " --hand top", "--hand needs --camera"},
        {"--out " + frames + " --k1 -0.1", "--k1 needs --camera or --chessboard"},
        {"--out " + frames + " --board 9x6", "--board needs --chessboard"},
        {"--out " + frames + " --camera --jitter 2", "--jitter applies to the side view only"},
        {"--out " + frames + " --camera --shake 21", "shake"},
        {"--out " + frames + " --camera --surface-y 500", "--surface-y applies to the side view"},
        {"--out " + frames + " --camera --chessboard 3", "exclude each other"},
        {"--out " + frames + " --camera --yaw 75", "yaw"},
        {"--out " + frames + " --camera --hand middle", "--hand"},
        {"--out " + frames + " --camera --qr-version 5", "QR version"},
        {"--out " + frames + " --camera --look-at 1,2", "--look-at"},
        {"--out " + frames + " --camera --scale 12", "outside the frame"},
        {"--out " + frames + " --chessboard 0", "chessboard view count"},
        {"--out " + frames + " --chessboard 2 --board 9by6", "COLSxROWS"},
        {"--out '" + (dir_ / "a_file" / "sub").string() + "'", "cannot create"},
        {"--out " + frames + " --motion '" + (dir_ / "none.txt").string() + "'",
         "cannot read motion script"},
        {"--out " + frames + " --depth 0" + script("slow.txt", "hold 1\ninsert to 5 at 0"),
         "line 2: speed 0"},
        {"--out " + frames + script("typo.txt", "hold 1; jump 3"), "unknown segment 'jump'"},
        {"--out " + frames + " --depth 2" + script("lift.txt", "lift-thrust 3 at 1 for 2"),
         "leaves the block"},
        {"--out " + frames + " --depth 12" + script("up.txt", "insert to 8 at 5"),
         "does not go deeper"},
        {"--out " + frames + script("deep.txt", "insert to 45 at 10"), "motion at"},
        {"--out " + frames + script("ok.txt", "hold 1") + " --frames 3", "exclude each other"},
        {"--out " + frames + script("ok2.txt", "hold 1") + " --fps 0.5", "frame rate"},
        {"--out " + frames + " --fps 15", "--fps needs --motion"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run(c.args);
        // These checks do not stop the loop, so one wrong row still lets the others report.
        EXPECT_EQ(r.exit_code, 2) << c.args;
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    // Nearly all rows name this same directory, so one look after the loop shows whether a refused
    // run still wrote a first frame.
    EXPECT_FALSE(fs::exists(dir_ / "frames" / "frame_0000.png"));
}

TEST_F(SynthTool, WritesNumberedFramesAndTheirTruth) {
    // Neither directory exists yet, so the tool has to create the parent as well.
    const fs::path frames = dir_ / "nested" / "frames";
    const ToolRun r = run("--out '" + frames.string() +
                          "' --frames 3 --width 640 --height 480 --scale 3 --surface-y 420 "
                          "--insert-x 320 --marker-gap 45 --depth 12.5 --angle 70 --lean left "
                          "--seed 7");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // One summary line and nothing else on stdout.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;

    const nlohmann::json truth = nlohmann::json::parse(read_text(frames / "truth.json"));
    EXPECT_EQ(truth["parameters"]["px_per_mm"], 3.0);
    EXPECT_EQ(truth["parameters"]["lean"], "left");
    EXPECT_EQ(truth["parameters"]["seed"], 7);
    // The loop indexes a const JSON array, where reading past the end is undefined, so a wrong
    // count must stop the test here.
    ASSERT_EQ(truth["frames"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json& f = truth["frames"][i];
        const std::string name = "frame_000" + std::to_string(i) + ".png";
        EXPECT_EQ(f["file"], name);
        EXPECT_EQ(f["frame_index"], i);
        EXPECT_EQ(f["surface_y"], 420);
        // Without a motion script each frame repeats the pose from the command line. 12.5 has an
        // exact binary form, so plain equality holds after the trip through text.
        EXPECT_EQ(f["depth_mm"], 12.5);
        EXPECT_EQ(f["angle_deg"], 70.0);
        EXPECT_EQ(f["insert"][0], 320.0);
        EXPECT_LT(f["top"][0].get<double>(), 320.0);  // leaning left
        EXPECT_EQ(f["marker_l"].size(), 4u);
        // By default imread converts to three 8-bit channels, which would make the type check
        // below pass for a grey file too; unchanged reading shows what was stored.
        const cv::Mat image = cv::imread((frames / name).string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty()) << name;
        EXPECT_EQ(image.size(), cv::Size(640, 480));
        EXPECT_EQ(image.type(), CV_8UC3);
    }
}

namespace {

// Where the camera in a truth file puts a world point, by OpenCV's projection.
cv::Point2d project_with(const nlohmann::json& camera, const nlohmann::json& point_mm) {
    cv::Matx33d matrix;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) matrix(r, c) = camera["camera_matrix"][r][c];
    }
    std::vector<double> distortion = camera["distortion"];
    const std::vector<cv::Point3d> world = {{point_mm[0], point_mm[1], point_mm[2]}};
    // The rotation is a Rodrigues vector, its direction the axis and its length the angle in
    // radians, which is the form projectPoints takes.
    const cv::Vec3d rvec(camera["rvec"][0], camera["rvec"][1], camera["rvec"][2]);
    const cv::Vec3d tvec(camera["tvec"][0], camera["tvec"][1], camera["tvec"][2]);
    std::vector<cv::Point2d> image;
    cv::projectPoints(world, rvec, tvec, cv::Mat(matrix), distortion, image);
    return image[0];
}

}  // namespace

TEST_F(SynthTool, CameraScenesCarryTheCameraAnEvaluatorNeedsBesideTheUsualTruth) {
    const fs::path frames = dir_ / "camera";
    const ToolRun r = run("--camera --out '" + frames.string() +
                          "' --frames 2 --scale 4 --yaw 12 --pitch 8 --roll 1 --k1 -0.2 "
                          "--hand lower --jpeg 70 --marker-offset 10 --depth 14 --angle 65");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    const nlohmann::json truth = nlohmann::json::parse(read_text(frames / "truth.json"));
    EXPECT_EQ(truth["parameters"]["pitch_deg"], 8.0);
    EXPECT_EQ(truth["parameters"]["hand"], "lower");
    EXPECT_EQ(truth["parameters"]["jpeg_quality"], 70);
    ASSERT_EQ(truth["frames"].size(), 2u);
    for (const nlohmann::json& f : truth["frames"]) {
        EXPECT_EQ(f["depth_mm"], 14.0);
        EXPECT_EQ(f["angle_deg"], 65.0);
        // Each key names a pixel position, and the same key with _mm added names the world point
        // behind it.
        for (const char* key : {"insert", "top", "junction", "grip"}) {
            const cv::Point2d expected(f[key][0], f[key][1]);
            const cv::Point2d projected =
                project_with(truth["camera"], f[std::string(key) + "_mm"]);
            // The truth must hold unrounded coordinates and the same lens distortion as the camera
            // entry: with k1 at -0.2, leaving distortion out of either side would break so tight a
            // bound.
            EXPECT_LT(cv::norm(projected - expected), 1e-6) << key;
        }
        const cv::Mat image = cv::imread((frames / f["file"].get<std::string>()).string());
        ASSERT_FALSE(image.empty());
        // No width or height was passed, so this is the default frame size.
        EXPECT_EQ(image.size(), cv::Size(1280, 720));
    }
}

TEST_F(SynthTool, ChessboardViewsComeWithTheirCorners) {
    const fs::path views = dir_ / "board";
    const ToolRun r =
        run("--chessboard 2 --board 7x5 --square 25 --k1 -0.1 --out '" + views.string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json truth = nlohmann::json::parse(read_text(views / "truth.json"));
    EXPECT_EQ(truth["camera"]["distortion"][0], -0.1);
    ASSERT_EQ(truth["views"].size(), 2u);
    for (const nlohmann::json& v : truth["views"]) {
        // The board size counts corners, not squares: 7 x 5 gives 35, while 7 by 5 squares would
        // have only 24 inner corners.
        EXPECT_EQ(v["corners"].size(), 35u);
        EXPECT_TRUE(fs::exists(views / v["file"].get<std::string>()));
    }
}

TEST_F(SynthTool, MotionMovesTheNeedleFrameByFrameAndWritesTheTrueEvents) {
    // Covers a trailing comment and both separators, the line break and the semicolon; the three
    // segments are counted below.
    std::ofstream(dir_ / "motion.txt") << "hold 0.5  # resting on the surface\n"
                                          "insert to 10 at 20 angle 60; lift-thrust 2 at 2 for 1\n";
    const fs::path frames = dir_ / "frames";
    const ToolRun r =
        run("--out '" + frames.string() + "' --motion '" + (dir_ / "motion.txt").string() +
            "' --fps 4 --depth 0 --angle 70 --width 640 --height 400 --scale 3 "
            "--surface-y 340 --insert-x 320 --marker-gap 45");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json truth = nlohmann::json::parse(read_text(frames / "truth.json"));
    // Two seconds at 4 frames a second, both ends included.
    ASSERT_EQ(truth["frames"].size(), 9u);
    EXPECT_TRUE(fs::exists(frames / "frame_0008.png"));
    // At 4 frames a second, frame 3 is at 0.75 s, halfway through the insertion that runs from 0.5
    // to 1.0 s: depth 5, angle 65. A lift cycle at 2 Hz takes 0.5 s, so frame 5 catches the needle
    // at its highest, 10 - 2 = 8, and frame 6 finds it back at 10.
    const struct {
        int frame;
        double depth, angle;
    } poses[] = {{0, 0, 70}, {2, 0, 70}, {3, 5, 65}, {4, 10, 60}, {5, 8, 60}, {6, 10, 60}};
    for (const auto& p : poses) {
        const nlohmann::json& f = truth["frames"][p.frame];
        EXPECT_DOUBLE_EQ(f["time_s"].get<double>(), p.frame / 4.0);
        EXPECT_NEAR(f["depth_mm"].get<double>(), p.depth, 1e-9) << p.frame;
        EXPECT_NEAR(f["angle_deg"].get<double>(), p.angle, 1e-9) << p.frame;
    }
    const nlohmann::json& motion = truth["motion"];
    EXPECT_EQ(motion["fps"], 4.0);
    EXPECT_EQ(motion["segments"].size(), 3u);
    // The downward halves of the lift-thrust cycles do not count as insertions.
    ASSERT_EQ(motion["insertions"].size(), 1u);
    const nlohmann::json& ins = motion["insertions"][0];
    // The hold ends at 0.5 s, and 10 mm at 20 mm/s takes another 0.5 s.
    EXPECT_DOUBLE_EQ(ins["start_s"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(ins["end_s"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(ins["mean_speed_mm_s"].get<double>(), 20.0);
    // Drift is positive although the angle falls from 70 to 60.
    EXPECT_DOUBLE_EQ(ins["angle_drift_deg"].get<double>(), 10.0);
    // The depth leaves the reached level by half a millimetre a sixth of a
    // period into the first lift: acos(1 - 0.5) / (2 pi 2 Hz).
    EXPECT_NEAR(ins["dwell_s"].get<double>(), 1.0 / 12, 1e-3);
    ASSERT_EQ(motion["lift_thrust"].size(), 1u);
    const nlohmann::json& lt = motion["lift_thrust"][0];
    // One second at 2 Hz makes two cycles, ending at 0.5 + 0.5 + 1 = 2 s.
    EXPECT_EQ(lt["cycles"], 2);
    EXPECT_EQ(lt["amplitude_mm"], 2.0);
    EXPECT_EQ(lt["frequency_hz"], 2.0);
    EXPECT_DOUBLE_EQ(lt["end_s"].get<double>(), 2.0);
}
