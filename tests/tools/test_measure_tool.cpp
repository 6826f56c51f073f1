/*
 * Runs the orvelin-measure program through the shell and checks its exit status, the JSON lines on
 * standard output and the messages on stderr. Each test works in a temporary folder filled with
 * rendered frames, hand-made image headers or short videos. run_command starts the process and
 * collects one stream; run_measure and run_measure_into decide where the other one goes, and
 * lines_of parses the output. Measured figures are compared with the scene or motion script that
 * produced the frames, or with a second run under other options.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "crafted_images.h"
#include "detector/lens_calibration.h"
#include "support/file_size_limit.h"
#include "synth/motion_script.h"
#include "synth/scene_renderer.h"

namespace fs = std::filesystem;

namespace {

// A run that does not end by a normal exit reports -1, which none of the expected statuses equals.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a shell command, appending what it writes on its standard output to `text`; returns its
// exit status, -1 when it did not exit normally.
int run_command(const std::string& cmd, std::string& text) {
    // popen hands over standard output alone; stderr goes wherever the command redirects it.
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // Called after the output has been read to its end, since a tool still writing to a closed
    // pipe would fail for that reason. pclose also waits for the process and yields its status.
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps the two streams apart by sending stderr to a file and reading it back. The file is named
// after the process, so test processes side by side do not mix their messages; within one process
// the runs follow one another.
ToolRun run_measure(const std::string& args) {
    const fs::path err_file = fs::temp_directory_path() /
                              ("orvelin-measure-stderr-" + std::to_string(::getpid()) + ".txt");
    // The arguments reach the shell unquoted, which lets a case pass several options and paths in
    // one string but rules out paths with spaces.
    const std::string cmd =
        std::string(ORVELIN_MEASURE_BIN) + " " + args + " 2>" + err_file.string();
    ToolRun r;
    r.exit_code = run_command(cmd, r.out);
    std::ifstream err(err_file);
    r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    fs::remove(err_file);
    return r;
}

// One JSON value per line. parse throws on anything else, so a damaged line or stray text fails
// the test. ordered_json keeps the keys in the order written, which the checks on key order rely
// on.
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

// Every test gets a folder named after the process and the test, with a `frames` folder inside it
// that stays empty until something is rendered.
class MeasureTool : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("orvelin-measure-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "frames");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Frames of the default scene, 1280 x 720. The zero-padded numbers make the names sort in
    // frame order, which matters because the tests hand over the folder and not a list.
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

TEST_F(MeasureTool, OneLinePerFrameLockingAtTheSixthAndASummary) {
    render_frames(8);
    const ToolRun r = run_measure("--summary " + (dir / "frames").string());
    ASSERT_EQ(r.exit_code, 0);
    const auto lines = lines_of(r.out);
    // Eight frames and the summary line.
    ASSERT_EQ(lines.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lines[i].begin().key(), "frame");
        EXPECT_EQ(lines[i]["frame"], i);
        // The markers are visible from the first frame, yet frames 0 to 4 must report no
        // detection: the pair locks at index 5, the sixth frame.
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
    // Frame 1 is stamped 1 / 0.25 = 4 s, so two frames are enough to lock, where the test above
    // needed six.
    ASSERT_EQ(slow.size(), 2u);
    EXPECT_EQ(slow[1]["qr_detected"], true);
    // At the default rate the second frame still falls within the warm-up and stays unlocked.
    const auto fast = lines_of(run_measure((dir / "frames").string()).out);
    EXPECT_EQ(fast[1]["qr_detected"], false);
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so a tool started next sees the whole
// file.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets the big-endian 16-bit value at `at`.
void put16(std::string& bytes, std::size_t at, int value) {
    // High byte first: 20000 is 0x4E20 and is stored as 4E 20.
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xFF);
}

// An empty `err` is a demand, not a gap: stderr must then stay empty.
struct ToolInputCase {
    std::string name;
    std::string args;
    int exit_code;
    std::size_t lines;  // JSON lines on stdout
    std::string err;    // what stderr says
};

TEST_F(MeasureTool, EachBadInputIsNamedOnStderrWithItsExitCode) {
    render_frames(2);
    const std::string good = (dir / "frames" / "f000.png").string();
    const std::string good2 = (dir / "frames" / "f001.png").string();
    const std::string png = file_bytes(good);

    fs::create_directories(dir / "empty");
    write_file(dir / "notes.txt", "not an image");
    // A PNG cut short: its signature passes, decoding fails.
    const std::string broken = (dir / "broken.png").string();
    // 200 bytes hold the signature and the size header but not the whole picture, so the file gets
    // past the header checks and fails in decoding.
    write_file(broken, png.substr(0, 200));
    // Headers that declare 20000 x 20000 pixels, followed by nothing to decode.
    const std::string huge_png = (dir / "huge.png").string();
    {
        // The first 33 bytes of a PNG are the 8-byte signature and the 25-byte IHDR chunk. Width
        // and height are its first two fields, big-endian 32-bit values at offsets 16 and 20, so
        // replacing 8 bytes sets both to 20000.
        std::string bytes = png.substr(0, 33);
        bytes.replace(16, 8, std::string("\0\0\x4e\x20\0\0\x4e\x20", 8));
        write_file(huge_png, bytes);
    }
    const std::string huge_jpg = (dir / "huge.jpg").string();
    {
        std::vector<uchar> encoded;
        cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)), encoded);
        std::string bytes(encoded.begin(), encoded.end());
        // From the FF C0 marker on come two bytes of marker, two of length and one of precision,
        // so the height is at offset 5 and the width at offset 7.
        const std::size_t sof = bytes.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        put16(bytes, sof + 5, 20000);
        put16(bytes, sof + 7, 20000);
        write_file(huge_jpg, bytes);
    }
    const std::string huge_bmp = (dir / "huge.bmp").string();
    {
        std::string bytes(54, '\0');
        bytes[0] = 'B';
        bytes[1] = 'M';
        // Little-endian 32-bit values: the width is 0x00004E20 = 20000 and the height 0xFFFFB1E0 =
        // -20000. A negative height means rows stored from the top down, so the reader must take
        // its magnitude; compared as it stands, it would slip under the limit.
        bytes.replace(18, 8, std::string("\x20\x4e\0\0\xe0\xb1\xff\xff", 8));  // height -20000
        write_file(huge_bmp, bytes);
    }
    // Headers that only a reader walking the file, or one that knows the format, can size.
    const std::string late_jpg = (dir / "late.jpg").string();
    write_file(late_jpg, crafted::jpeg(20000, 20000, 1 << 20));
    const std::string huge_tif = (dir / "huge.tif").string();
    write_file(huge_tif, crafted::tiff(false, false, 4, 20000, 20000));
    const std::string huge_pam = (dir / "huge.pam").string();
    write_file(huge_pam, crafted::pam(20000, 20000));
    const std::string frameless_jpg = (dir / "frameless.jpg").string();
    {
        std::string bytes = crafted::jpeg(8, 8);
        // With its start-of-frame marker turned into a start-of-scan, the file is still recognised
        // as JPEG but offers no size before the picture data.
        bytes.replace(bytes.find("\xFF\xC0"), 2, "\xFF\xDA");
        write_file(frameless_jpg, bytes);
    }
    const std::string os2_bmp = (dir / "os2.bmp").string();
    // A small picture with the short core header, expected to be measured normally: the old format
    // alone is no reason for refusal.
    write_file(os2_bmp, crafted::os2_bmp(32, 24));
    const std::string fifo = (dir / "pipe.png").string();
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The tool
    // has to look at the file type first, or the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The declared picture has 400,000,000 pixels, ten times the limit.
    const std::string too_large = " (20000 x 20000 pixels, at most 40000000)";

    // Status 2 means the command line was wrong, 1 that some input could not be measured, 0 that
    // all went well. `lines` is checked in failing cases too: frames measured before or between
    // the failures must still be delivered.
    const std::vector<ToolInputCase> cases = {
        // Usage errors
        {"unknown option", "--bogus " + good, 2, 0, "--bogus"},
        {"frame rate 0", "--fps 0 " + good, 2, 0, "Value 0 not in range"},
        {"frame rate NaN", "--fps nan " + good, 2, 0, "Value nan not in range"},
        {"negative shaft", "--shaft -3 " + good, 2, 0, "Value -3 not in range 1 to 1000"},
        {"NaN shaft", "--shaft nan " + good, 2, 0, "Value nan not in range 1 to 1000"},
        {"huge shaft", "--shaft 3e9 " + good, 2, 0, "Value 3e9 not in range 1 to 1000"},
        {"no input", "", 2, 0, "INPUT is required"},
        {"a folder among files", good + " " + (dir / "empty").string(), 2, 0,
         "a folder must be the only input"},
        // Inputs that cannot be measured
        {"empty folder", (dir / "empty").string(), 1, 0, "no image files in folder"},
        {"missing file", (dir / "missing.png").string(), 1, 0,
         "no such file: " + (dir / "missing.png").string()},
        {"not an image", (dir / "notes.txt").string(), 1, 0, "not an image file"},
        {"the null device", "/dev/null", 1, 0, "not a regular file (a device): /dev/null"},
        {"a FIFO", fifo, 1, 0, "not a regular file (a FIFO): " + fifo},
        {"huge PNG", huge_png, 1, 0, "image too large: " + huge_png + too_large},
        {"huge JPEG", huge_jpg, 1, 0, "image too large: " + huge_jpg + too_large},
        {"huge BMP", huge_bmp, 1, 0, "image too large: " + huge_bmp + too_large},
        {"JPEG frame header after 1 MB", late_jpg, 1, 0,
         "image too large: " + late_jpg + too_large},
        {"huge TIFF", huge_tif, 1, 0, "image too large: " + huge_tif + too_large},
        {"huge PAM", huge_pam, 1, 0, "image too large: " + huge_pam + too_large},
        {"JPEG without frame header", frameless_jpg, 1, 0,
         "cannot read the image size from its JPEG header: " + frameless_jpg},
        {"OS/2 bitmap", os2_bmp, 0, 1, ""},
        // The good line before an unreadable image stays whole.
        {"broken after good", good + " " + broken, 1, 1, "cannot read image: " + broken},
        // --keep-going measures the rest and still fails at the end.
        {"keep going", "--keep-going " + good + " " + broken + " " + huge_png + " " + good2, 1, 2,
         "cannot read image: " + broken},
        {"keep going names every bad file", "--keep-going " + broken + " " + huge_png + " " + good,
         1, 1, "2 of the inputs could not be measured"},
        {"keep going, nothing readable", "--keep-going " + broken + " " + fifo, 1, 0,
         "nothing was measured"},
        {"keep going, all good", "--keep-going " + good + " " + good2, 0, 2, ""},
    };
    for (const ToolInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run_measure(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(lines_of(r.out).size(), c.lines);
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
    // Frames keep their place among the inputs when some in between fail.
    const auto kept = lines_of(
        run_measure("--keep-going " + good + " " + broken + " " + huge_png + " " + good2).out);
    // The inputs are good, broken, huge and good again, numbered 0 to 3. The two that fail leave a
    // gap, so the second line says frame 3, not 1.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1]["frame"], 3);
    // The table looks for one message per case; this checks that the second bad file is named as
    // well.
    EXPECT_NE(run_measure("--keep-going " + broken + " " + huge_png + " " + good)
                  .err.find("image too large: " + huge_png),
              std::string::npos);
}

// Runs the tool with standard output sent to `out` and its stderr read through a pipe, out of
// reach of a file size limit.
ToolRun run_measure_into(const std::string& args, const std::string& out) {
    // The order of the redirections matters. `2>&1` first points stderr at the pipe, then `>`
    // moves standard output alone to `out`. The other way round both would end up in the file. The
    // pipe's text therefore goes to r.err, and r.out stays empty.
    const std::string cmd = std::string(ORVELIN_MEASURE_BIN) + " " + args + " 2>&1 >" + out;
    ToolRun r;
    r.exit_code = run_command(cmd, r.err);
    return r;
}

// Without `room` the run has no size limit, and no file is left to examine afterwards.
struct OutputFaultCase {
    const char* name;
    std::string out;                  // where standard output goes
    std::optional<std::size_t> room;  // bytes the output file may grow to
    std::string err;
};

// A run whose lines cannot be delivered ends at once with status 1 and says why; what reached
// a file is whole lines.
TEST_F(MeasureTool, AWriteErrorOnStandardOutputEndsTheRunAndLeavesOnlyWholeLines) {
    render_frames(4);
    const std::string frames = (dir / "frames").string();
    const fs::path out = dir / "out.jsonl";
    // An undisturbed run supplies the reference text from which the expected remains are cut.
    ASSERT_EQ(run_measure_into(frames, out.string()).exit_code, 0);
    const std::string whole = file_bytes(out);
    ASSERT_EQ(lines_of(whole).size(), 4u);
    // Length of the first line with its newline, that is, the offset at which the second one
    // starts.
    const std::size_t first_line = whole.find('\n') + 1;

    // /dev/full refuses every write as if the disk were full. The limits fall inside the second
    // line, exactly between two lines, and inside the first, where nothing whole can remain.
    const std::vector<OutputFaultCase> cases = {
        {"full device", "/dev/full", std::nullopt, "No space left on device"},
        {"limit inside the second line", out.string(), first_line + 10, "File too large"},
        {"limit at the end of the first line", out.string(), first_line, "File too large"},
        {"limit inside the first line", out.string(), 5, "File too large"},
    };
    for (const OutputFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the result of the previous run, so that what is read below was written by this
        // one.
        fs::remove(out);
        ToolRun r;
        if (c.room) {
            // Lives for this block alone, so it is gone before the checks and the next case.
            const FileSizeLimit limit(*c.room);
            r = run_measure_into(frames, c.out);
        } else {
            r = run_measure_into(frames, c.out);
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "orvelin-measure: cannot write standard output: " + c.err + "\n");
        if (c.room) {
            const std::string kept = file_bytes(out);
            // Room for the first line or a little more keeps just that line; room for 5 bytes
            // keeps nothing. Ten bytes of a second line may have fitted, but they must not remain
            // in the file.
            EXPECT_EQ(kept, whole.substr(0, *c.room >= first_line ? first_line : 0));
        }
    }
}

TEST_F(MeasureTool, AVideoWithoutFramesFailsAndOneCutShortIsReported) {
    const SceneRenderer renderer{SceneParams{}};
    const fs::path whole = dir / "whole.avi";
    {
        // The inner block ends the writer's life, which completes the file and its index before
        // the tool opens it.
        cv::VideoWriter writer(whole.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                               cv::Size(1280, 720));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 6; ++i) writer.write(renderer.render(i));
    }
    const ToolRun full = run_measure(whole.string());
    EXPECT_EQ(full.exit_code, 0);
    EXPECT_EQ(lines_of(full.out).size(), 6u);

    // The same file cut after about half its frames: the index at the end is gone too.
    const std::string bytes = file_bytes(whole);
    const fs::path cut = dir / "cut.avi";
    // Cutting by bytes leaves a number of frames that depends on how well each compressed.
    write_file(cut, bytes.substr(0, bytes.size() / 2));
    const ToolRun partial = run_measure(cut.string());
    // A shortened recording still counts as a success; the loss shows in the message on stderr.
    EXPECT_EQ(partial.exit_code, 0);
    const std::size_t measured = lines_of(partial.out).size();
    EXPECT_GT(measured, 0u);
    EXPECT_LT(measured, 6u);
    // The message is built from the lines counted above, so it must agree with the output whatever
    // number survived the cut.
    EXPECT_NE(partial.err.find("video ended after " + std::to_string(measured) + " of 6 frames"),
              std::string::npos)
        << partial.err;

    const fs::path empty = dir / "empty.avi";
    {
        // Opened and closed without a single frame written, so the file exists but has nothing to
        // measure.
        cv::VideoWriter writer(empty.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                               cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
    }
    const ToolRun none = run_measure(empty.string());
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find(empty.string()), std::string::npos) << none.err;
}

TEST_F(MeasureTool, EstimatorOptionKeepsTheLineShapeAndRefusesUnknownNames) {
    render_frames(7);
    const std::string frames = (dir / "frames").string();
    const auto standard = lines_of(run_measure(frames).out);
    const auto chosen = lines_of(run_measure("--estimator standard " + frames).out);
    const auto precise = lines_of(run_measure("--estimator precise " + frames).out);
    ASSERT_EQ(standard.size(), 7u);
    // Naming the standard estimator must change nothing, which makes it the default.
    EXPECT_EQ(chosen, standard);
    ASSERT_EQ(precise.size(), 7u);
    // Starts at the sixth frame, where the markers lock; earlier lines carry no measurement to
    // compare.
    for (int i = 5; i < 7; ++i) {
        std::vector<std::string> keys_standard, keys_precise;
        for (const auto& [k, v] : standard[i].items()) keys_standard.push_back(k);
        for (const auto& [k, v] : precise[i].items()) keys_precise.push_back(k);
        // The precise estimator's own judgement of the frame follows the
        // standard keys, so that a reader of the lines needs no summary to
        // tell a trusted frame from one left out.
        keys_standard.insert(keys_standard.end(), {"reliable", "top_hidden"});
        // Compares order as well as names, because both lists follow the keys as written: the two
        // extra ones must come last.
        EXPECT_EQ(keys_precise, keys_standard) << "frame " << i;
        // The default scene's needle stands 10 mm deep, plainly seen.
        EXPECT_NEAR(precise[i]["raw_insertion_mm"].get<double>(), 10.0, 1.0);
        EXPECT_EQ(precise[i]["reliable"], true);
        EXPECT_EQ(precise[i]["top_hidden"], false);
    }

    const ToolRun unknown = run_measure("--estimator exact " + frames);
    EXPECT_EQ(unknown.exit_code, 2);
    // The name is refused before any frame is measured.
    EXPECT_EQ(unknown.out, "");
    const std::string& message = unknown.err;
    EXPECT_NE(message.find("--estimator"), std::string::npos) << message;
    // The refusal has to list a valid choice, not just repeat the wrong one.
    EXPECT_NE(message.find("precise"), std::string::npos) << message;
}

TEST_F(MeasureTool, CalibrationOptionMeasuresThroughTheLensAndSaysSoInTheSummary) {
    render_frames(7);
    const std::string frames = (dir / "frames").string();
    // A lens without distortion at the frames' size: measured through it,
    // the side view must read as it does without.
    LensCalibration plain;
    plain.image_size = {1280, 720};
    // Row by row: focal length 1000 px and the optical centre in the middle of the pixel grid,
    // (1280 - 1) / 2 = 639.5 and (720 - 1) / 2 = 359.5.
    plain.camera_matrix = {1000, 0, 639.5, 0, 1000, 359.5, 0, 0, 1};
    const std::string lens = (dir / "camera-0-1280x720.yml").string();
    ASSERT_TRUE(save_lens_calibration(lens, plain, nullptr));
    LensCalibration other = plain;
    // A valid calibration for a different frame size, used below for the mismatch.
    other.image_size = {640, 480};
    other.camera_matrix = {500, 0, 319.5, 0, 500, 239.5, 0, 0, 1};
    const std::string other_lens = (dir / "camera-0-640x480.yml").string();
    ASSERT_TRUE(save_lens_calibration(other_lens, other, nullptr));

    const auto without = lines_of(run_measure("--estimator precise --summary " + frames).out);
    const ToolRun through =
        run_measure("--estimator precise --summary --calibration " + lens + " " + frames);
    ASSERT_EQ(through.exit_code, 0) << through.err;
    const auto with = lines_of(through.out);
    // Seven frames and a summary, so the summary is at index 7.
    ASSERT_EQ(without.size(), 8u);
    ASSERT_EQ(with.size(), 8u);
    EXPECT_EQ(without[7]["calibrated"], false);
    EXPECT_EQ(with[7]["calibrated"], true);
    // Frames 5 and 6 are the ones after the lock, the first with readings to compare.
    for (int i = 5; i < 7; ++i) {
        EXPECT_NEAR(with[i]["raw_insertion_mm"].get<double>(),
                    without[i]["raw_insertion_mm"].get<double>(), 0.05)
            << "frame " << i;
        EXPECT_NEAR(with[i]["raw_angle"].get<double>(), without[i]["raw_angle"].get<double>(), 0.05)
            << "frame " << i;
    }

    const ToolRun mismatched =
        run_measure("--estimator precise --summary --calibration " + other_lens + " " + frames);
    // A calibration of the wrong size is set aside with a message and the run goes on
    // uncalibrated; it does not fail.
    EXPECT_EQ(mismatched.exit_code, 0);
    EXPECT_EQ(lines_of(mismatched.out).back()["calibrated"], false);
    EXPECT_NE(mismatched.err.find("640x480, not 1280x720"), std::string::npos) << mismatched.err;

    // Well-formed YAML with the wrong content, so the refusal comes from the check of the format
    // and not from the parser. Unlike a size mismatch, this ends the run before any output.
    std::ofstream(dir / "broken.yml") << "%YAML:1.0\n---\nformat: something else\n";
    const ToolRun broken = run_measure("--estimator precise --calibration " +
                                       (dir / "broken.yml").string() + " " + frames);
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_NE(broken.err.find("not a lens calibration"), std::string::npos) << broken.err;
    EXPECT_EQ(broken.out, "");
    const ToolRun standard = run_measure("--calibration " + lens + " " + frames);
    // The option combined with the default estimator is a usage error, hence status 2, even though
    // the file itself is good.
    EXPECT_EQ(standard.exit_code, 2);
    EXPECT_NE(standard.err.find("needs --estimator precise"), std::string::npos) << standard.err;
}

}  // namespace

// Rendered motion, measured as a recording: the insertion and the cycles that
// --motion reports against the script's truth, within the accuracy the
// documentation gives. Small frames at 8 fps keep it quick.
TEST_F(MeasureTool, MotionReportsTheInsertionAndTheCyclesOfARenderedScript) {
    // Used for the frame times below and repeated as `--fps 8` on the command line; the two must
    // agree, or every time and speed would be scaled.
    const double fps = 8.0;
    const MotionScript script = MotionScript::parse(
        "hold 1.6; insert to 12 at 10; hold 0.8; lift-thrust 3 at 1 for 3; hold 0.6", 0.0, 70.0);
    SceneParams params;
    params.width = 640;
    params.height = 360;
    params.px_per_mm = 3.0;
    params.surface_y = 300;
    params.insert_x = 320;
    params.marker_gap_mm = 45.0;
    // Must match the `--shaft 30` given to the tool.
    params.shaft_length_mm = 30.0;
    params.noise_sigma = 4.0;
    params.blur_sigma = 1.2;
    params.shake_px = 1;
    const SceneRenderer renderer(params);
    // The extra one is the frame at time 0: a script of 2 s at 8 fps would need 16 + 1 = 17
    // frames, from 0 to 2 s.
    const int frames = static_cast<int>(script.duration_s() * fps) + 1;
    for (int i = 0; i < frames; ++i) {
        NeedlePose pose = params.needle;
        // Depth and angle come from the script at the time of the frame; the rest of the pose
        // stays as in the scene.
        const MotionScript::Pose p = script.at(i / fps);
        pose.depth_mm = p.depth_mm;
        pose.angle_deg = p.angle_deg;
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.png", i);
        cv::imwrite((dir / "frames" / name).string(), renderer.render(i, pose));
    }

    const ToolRun r = run_measure("--estimator precise --motion --fps 8 --shaft 30 --summary " +
                                  (dir / "frames").string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto lines = lines_of(r.out);
    // One line per frame, then the insertion, the lift-thrust and the summary.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(frames) + 3);
    for (int i = 0; i < frames; ++i) EXPECT_EQ(lines[i]["frame"], i);
    // After the frames, in the order they began, and the summary still last.
    ASSERT_TRUE(lines[frames].contains("insertion")) << lines[frames];
    ASSERT_TRUE(lines[frames + 1].contains("lift_thrust")) << lines[frames + 1];
    EXPECT_TRUE(lines[frames + 2].contains("summary"));

    // at(0) throws when the script holds no insertion, so a change to its text cannot leave the
    // checks without a truth.
    const TrueInsertion want = script.insertions().at(0);
    const auto& ins = lines[frames]["insertion"];
    // Within 0.5 mm/s, 5 percent of the scripted 10.
    EXPECT_NEAR(ins["mean_speed_mm_s"].get<double>(), want.mean_speed_mm_s, 0.05 * 10.0);
    // Frames are 0.125 s apart, so 0.06 s is less than half an interval: the start has to be
    // placed between frames, not on the nearest one.
    EXPECT_NEAR(ins["start_s"].get<double>(), want.start_s, 0.06);
    EXPECT_NEAR(ins["end_s"].get<double>(), want.end_s, 0.06);
    EXPECT_GE(ins["peak_speed_mm_s"].get<double>(), ins["mean_speed_mm_s"].get<double>());
    EXPECT_LT(ins["angle_drift_deg"].get<double>(), 0.3);
    EXPECT_NEAR(ins["dwell_s"].get<double>(), want.dwell_s, 0.1);

    const TrueLiftThrust cycles = script.lift_thrusts().at(0);
    const auto& lt = lines[frames + 1]["lift_thrust"];
    EXPECT_EQ(lt["cycles"], cycles.cycles);
    // At 3 px per mm the tolerance of 0.3 mm is 0.9 px, finer than one pixel of the picture.
    EXPECT_NEAR(lt["amplitude_mm"].get<double>(), cycles.amplitude_mm, 0.3);
    EXPECT_NEAR(lt["frequency_hz"].get<double>(), cycles.frequency_hz, 0.05);
    EXPECT_NEAR(lt["start_s"].get<double>(), cycles.start_s, 0.1);
    EXPECT_NEAR(lt["end_s"].get<double>(), cycles.end_s, 0.1);
    EXPECT_LT(lt["amplitude_cv"].get<double>(), 0.05);
    EXPECT_LT(lt["period_cv"].get<double>(), 0.05);
}
