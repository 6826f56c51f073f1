// `orvelin-cameras --calibrate N --from DIR`, run as the user runs it: the
// renderer's chessboard views through a barrel lens in, the calibration file
// in the configuration folder out, and what it refuses.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "detector/lens_calibration.h"
#include "synth/camera_scene_params.h"
#include "synth/chessboard_views.h"

namespace fs = std::filesystem;

namespace {

// exit_code stays -1 or becomes -1 when the command did not end by a normal exit.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that does not exist gives an empty string, so a missing output looks like an empty one.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a folder named after the process and the test, which holds the views, the tool's
// output and its configuration.
class CamerasCalibrate : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("orvelin-cameras-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, and a leftover calibration file would break the tests that
        // expect none.
        fs::remove_all(dir);
        fs::create_directories(dir / "views");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Ten views of the renderer's 9 x 6 board with 20 mm squares, through a
    // barrel lens, at a small frame size to keep the rendering short.
    void render_views(int count) {
        CameraSceneParams p;
        p.width = 640;
        p.height = 360;
        p.focal_px = 500;
        p.k1 = -0.25;
        const ChessboardParams board;
        for (int i = 0; i < count; ++i) {
            char name[32];
            // The padded number makes the names sort in the order of the views.
            std::snprintf(name, sizeof name, "view_%02d.png", i);
            cv::imwrite((dir / "views" / name).string(),
                        render_chessboard_view(p.camera(), board, i).image);
        }
    }

    ToolRun run(const std::string& args) {
        // XDG_CONFIG_HOME keeps the calibration out of the user's own configuration. Input from
        // /dev/null ends at once, so the tool cannot wait for a key. `args` goes to the shell as
        // it is, so callers quote their own paths.
        const std::string cmd = "XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" +
                                ORVELIN_CAMERAS_BIN + "' " + args + " </dev/null >'" +
                                (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        const int status = std::system(cmd.c_str());
        ToolRun r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }

    // The name joins the camera number given to --calibrate with the frame size set in
    // render_views; change them together.
    fs::path calibration_file() const {
        return dir / "config" / "ORVELIN" / "calibration" / "camera-0-640x360.yml";
    }

    fs::path dir;
};

}  // namespace

TEST_F(CamerasCalibrate, WritesTheCameraFileFromAFolderOfViews) {
    render_views(10);
    const ToolRun r = run("--calibrate 0 --square 20 --from '" + (dir / "views").string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Ten views suffice although the progress line counts towards 15.
    EXPECT_NE(r.out.find("view 10 of 15"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("RMS 0."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote " + calibration_file().string()), std::string::npos) << r.out;

    std::string error;
    const std::optional<LensCalibration> c = load_lens_calibration(calibration_file(), &error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->views, 10);
    // The result must recover the lens of render_views: k1 = -0.25 and a focal length of 500 px,
    // the latter within 1 percent.
    EXPECT_NEAR(c->distortion[0], -0.25, 0.02);
    EXPECT_NEAR(c->camera_matrix(0, 0), 500, 5);
}

TEST_F(CamerasCalibrate, RefusesTooFewViewsAndOptionsWithoutCalibrate) {
    // Six readable views, two short of the minimum named in the first case.
    render_views(6);
    const std::string views = " --from '" + (dir / "views").string() + "'";
    struct Case {
        std::string args;
        int exit_code;
        std::string message;
    };
    // Status 2 stands for a wrong command line, 1 for input that cannot be used.
    const Case cases[] = {
        {"--calibrate 0" + views, 1, "found in 6 views; at least 8"},
        {"--calibrate 0 --board 9by6" + views, 2, "must be COLSxROWS"},
        {"--calibrate 0 --from '" + (dir / "none").string() + "'", 1, "cannot read the folder"},
        {views, 2, "--from needs --calibrate"},
        {"--views 3 --calibrate 0" + views, 2, "--views"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        // The cases share one folder, so a file written by one refusal would fail the later cases
        // as well.
        EXPECT_FALSE(fs::exists(calibration_file())) << c.args;
    }
}
