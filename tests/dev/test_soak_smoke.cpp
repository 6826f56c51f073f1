// The short form of the soak run: orvelin-soak drives the real main window
// through one quick cycle (practice, test, a three-item exam with export) on
// the offscreen platform. It must finish on its own, run every mode, export
// the exam and not grow its memory without bound after warming up. Also the
// engine hook that the soak run's literal-QR comparison relies on.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "detector/needle_detector_test_access.h"

namespace fs = std::filesystem;

namespace {

// A leak of even one camera frame per tick (2.7 MB at 30 frames a second)
// overshoots this within seconds; a healthy run stays far below it.
constexpr long RSS_GROWTH_LIMIT_KB = 150 * 1024;
// Far beyond the half minute the run needs even on a busy machine.
constexpr int RUN_LIMIT_S = 300;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

struct Sample {
    double elapsed_s = 0.0;
    std::string mode;
    long rss_kb = 0;
};

class SoakSmoke : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvelin-soak-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const std::string& args) {
        const std::string cmd = "QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME= timeout -k 10 " +
                                std::to_string(RUN_LIMIT_S) + " " + ORVELIN_SOAK_BIN + " " + args +
                                " >" + (dir / "stdout.txt").string() + " 2>" +
                                (dir / "stderr.txt").string();
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir;
};

TEST_F(SoakSmoke, OneShortCycleRunsEveryModeExportsTheExamAndKeepsItsMemory) {
    const fs::path csv = dir / "soak.csv";
    const fs::path results = dir / "results.csv";
    const int code = run("--minutes 0.05 --cycle-seconds 3 --sample-seconds 1 --out " +
                         csv.string() + " --results " + results.string());
    const std::string log = read_all(dir / "stderr.txt");
    ASSERT_EQ(code, 0) << log;
    EXPECT_NE(log.find("1 exams exported"), std::string::npos) << log;
    EXPECT_NE(log.find("0 unexpected events"), std::string::npos) << log;

    const std::vector<std::string> lines = split(read_all(csv), '\n');
    ASSERT_GT(lines.size(), 10u);
    ASSERT_EQ(lines[0], "elapsed_s,cycle,mode,mode_age_s,rss_kb,cpu_pct,fps,paused,widgets,load1");
    std::vector<Sample> samples;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = split(lines[i], ',');
        ASSERT_EQ(fields.size(), 10u) << lines[i];
        samples.push_back({std::stod(fields[0]), fields[2], std::stol(fields[4])});
    }
    std::map<std::string, int> per_mode;
    for (const Sample& sample : samples) ++per_mode[sample.mode];
    EXPECT_GT(per_mode["practice"], 0);
    EXPECT_GT(per_mode["test"], 0);
    EXPECT_GT(per_mode["exam"], 0);

    // Warmed up once the first mode has run: the scenes, the engine and the
    // fonts are in memory by then.
    long warm_kb = -1;
    long peak_after_kb = 0;
    for (const Sample& sample : samples) {
        if (warm_kb < 0 && sample.mode == "test") warm_kb = sample.rss_kb;
        if (warm_kb >= 0) peak_after_kb = std::max(peak_after_kb, sample.rss_kb);
    }
    ASSERT_GT(warm_kb, 0);
    EXPECT_LT(peak_after_kb - warm_kb, RSS_GROWTH_LIMIT_KB)
        << "warm " << warm_kb << " kB, peak " << peak_after_kb << " kB";

    // The exam was judged item by item and appended: one row per item.
    const std::string saved = read_all(results);
    std::size_t rows = 0;
    for (const std::string& line : split(saved, '\n')) {
        if (line.find("SOAK-0001") != std::string::npos) ++rows;
    }
    EXPECT_EQ(rows, 3u) << saved;
}

TEST_F(SoakSmoke, RefusesOptionsThatMakeNoSense) {
    for (const char* args : {"--minutes 0", "--minutes abc", "--cycle-seconds -1", "--mode exam",
                             "--no-such-option"}) {
        EXPECT_EQ(run(args), 2) << args;
    }
}

TEST(LiteralQrHook, AppliesToEveryDetectorBuiltWhileSet) {
    NeedleDetectorTestAccess::force_literal_qr_calls(true);
    const NeedleDetector forced;
    NeedleDetectorTestAccess::force_literal_qr_calls(false);
    const NeedleDetector normal;

    EXPECT_TRUE(NeedleDetectorTestAccess::uses_literal_qr_calls(forced));
    // Without the hook the build decides: the cheap calls only where the
    // decoder is missing.
    EXPECT_EQ(NeedleDetectorTestAccess::uses_literal_qr_calls(normal),
              !NeedleDetector::qr_decoder_missing());
}

}  // namespace
