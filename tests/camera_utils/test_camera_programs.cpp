// Runs the built console programs on this machine's real cameras. Where a
// camera is attached, the checks that need its absence are skipped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "camera_utils/camera_discovery.h"

namespace {

// An exit code of -1 stands for a program that was not run or did not exit normally.
struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends the two output streams to separate files in a fresh directory, so that a test can tell
// them apart, and gives the program an empty input. The path is put in single quotes for the shell
// and must not contain one itself.
ProgramRun run_program(const std::string& program) {
    char pattern[] = "/tmp/orvelin_program_XXXXXX";
    // Writes the generated name into `pattern`, which is why that is an array and not a pointer to
    // a literal.
    if (mkdtemp(pattern) == nullptr) return {};
    std::filesystem::path dir = pattern;
    std::string command = "'" + program + "' </dev/null >'" + (dir / "out").string() + "' 2>'" +
                          (dir / "err").string() + "'";
    int status = std::system(command.c_str());
    ProgramRun run;
    // std::system returns a wait status, from which the exit code has to be extracted.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(dir / "out");
    run.err = slurp(dir / "err");
    std::filesystem::remove_all(dir);
    return run;
}

}  // namespace

TEST(CameraProgramsTest, CameraListingPrintsTitleThenOneLinePerCameraOrNone) {
    // The same search, run in this process, tells which output to expect on this machine.
    const std::vector<int> cameras = get_available_cameras();
    ProgramRun run = run_program(ORVELIN_CAMERAS_PROGRAM);

    EXPECT_EQ(run.exit_code, 0);
    if (cameras.empty()) {
        EXPECT_EQ(run.out, "利用可能なカメラ:\n  カメラが見つかりません\n");
    } else {
        EXPECT_TRUE(std::regex_match(run.out, std::regex("利用可能なカメラ:\n(  カメラ [0-9]\n)+")))
            << run.out;
    }
}

TEST(CameraProgramsTest, DetectorTestWithoutCameraZeroFailsWithAMessage) {
    // A limit of 1 probes camera 0 alone.
    std::vector<int> cameras = get_available_cameras(1);
    if (!cameras.empty()) GTEST_SKIP() << "camera 0 is attached; the program would open a window";

    ProgramRun run = run_program(ORVELIN_DETECTOR_TEST_PROGRAM);

    // A run that never started would pass this check with -1; the message looked for next shows
    // that the program itself spoke.
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("Camera 0 could not be opened."), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}
