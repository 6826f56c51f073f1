#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "synth/scene_renderer.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
};

ToolRun run_measure(const std::string& args) {
    const std::string cmd = std::string(ORVELIN_MEASURE_BIN) + " " + args + " 2>/dev/null";
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<nlohmann::ordered_json> lines_of(const std::string& out) {
    std::vector<nlohmann::ordered_json> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(nlohmann::ordered_json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

class MeasureTool : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("orvelin-measure-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "frames");
    }
    void TearDown() override { fs::remove_all(dir); }

    void render_frames(int n) {
        const SceneRenderer renderer{SceneParams{}};
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.png", i);
            cv::imwrite((dir / "frames" / name).string(), renderer.render(i));
        }
    }
    fs::path dir;
};

}  // namespace

TEST_F(MeasureTool, OneLinePerFrameLockingAtTheSixthAndASummary) {
    render_frames(8);
    const ToolRun r = run_measure("--summary " + (dir / "frames").string());
    ASSERT_EQ(r.exit_code, 0);
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lines[i].begin().key(), "frame");
        EXPECT_EQ(lines[i]["frame"], i);
        EXPECT_EQ(lines[i]["qr_detected"], i >= 5) << "frame " << i;
    }
    EXPECT_EQ(lines[5]["needle_detected"], true);
    EXPECT_TRUE(lines[8]["summary"]["depth"].is_number());
}

TEST_F(MeasureTool, TimeOfFrameFollowsTheFrameRate) {
    render_frames(2);
    // At 0.5 frames per second the second frame comes 2 s... and at 0.25, 4 s
    // after the start: past the 3 s warm-up, so its pair locks at once.
    const auto slow = lines_of(run_measure("--fps 0.25 " + (dir / "frames").string()).out);
    ASSERT_EQ(slow.size(), 2u);
    EXPECT_EQ(slow[1]["qr_detected"], true);
    const auto fast = lines_of(run_measure((dir / "frames").string()).out);
    EXPECT_EQ(fast[1]["qr_detected"], false);
}

TEST_F(MeasureTool, BadInputExitsWithCodeTwoAndWholeLines) {
    fs::create_directories(dir / "empty");
    std::ofstream(dir / "notes.txt") << "not an image";
    render_frames(1);
    const std::string good = (dir / "frames" / "f000.png").string();
    {
        // A PNG cut short: its signature passes, decoding fails.
        std::ifstream in(good, std::ios::binary);
        std::string head(200, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(dir / "broken.png", std::ios::binary) << head;
    }
    const std::string cases[] = {
        "--bogus " + good,
        "--fps 0 " + good,
        "--shaft -3 " + good,
        "",
        (dir / "empty").string(),
        (dir / "missing.png").string(),
        (dir / "notes.txt").string(),
    };
    for (const std::string& args : cases) {
        const ToolRun r = run_measure(args);
        EXPECT_EQ(r.exit_code, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    // An unreadable image after a good one: the good line stays whole.
    const ToolRun r = run_measure(good + " " + (dir / "broken.png").string());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(lines_of(r.out).size(), 1u);
}

TEST_F(MeasureTool, EstimatorOptionKeepsTheLineShapeAndRefusesUnknownNames) {
    render_frames(7);
    const std::string frames = (dir / "frames").string();
    const auto standard = lines_of(run_measure(frames).out);
    const auto chosen = lines_of(run_measure("--estimator standard " + frames).out);
    const auto precise = lines_of(run_measure("--estimator precise " + frames).out);
    ASSERT_EQ(standard.size(), 7u);
    EXPECT_EQ(chosen, standard);
    ASSERT_EQ(precise.size(), 7u);
    for (int i = 5; i < 7; ++i) {
        std::vector<std::string> keys_standard, keys_precise;
        for (const auto& [k, v] : standard[i].items()) keys_standard.push_back(k);
        for (const auto& [k, v] : precise[i].items()) keys_precise.push_back(k);
        EXPECT_EQ(keys_precise, keys_standard) << "frame " << i;
        // The default scene's needle stands 10 mm deep.
        EXPECT_NEAR(precise[i]["raw_insertion_mm"].get<double>(), 10.0, 1.0);
    }

    const std::string cmd =
        std::string(ORVELIN_MEASURE_BIN) + " --estimator exact " + frames + " 2>&1 >/dev/null";
    std::string message;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) message.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
    EXPECT_NE(message.find("--estimator"), std::string::npos) << message;
    EXPECT_NE(message.find("precise"), std::string::npos) << message;
}
