// Cost of one frame of the measurement engine on 1280 x 720 synthetic frames
// with the markers locked and a needle in view, beside the floor every frame
// pays whatever the engine does: grey conversion plus the QR detection calls.
// Times are wall-clock, since the engine uses a second core. Prints per-stage
// costs, the ratios of the medians, the cost of the precise engine against
// the standard one, and, last, the precise engine's cost on noise after the
// markers were lost against its cost on the scene, both measured interleaved.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "detector/frame_pipeline.h"
#include "detector/needle_detector_test_access.h"
#include "synth/scene_renderer.h"

using A = NeedleDetectorTestAccess;

namespace {

const std::vector<cv::Mat>& frames() {
    static const std::vector<cv::Mat> f = [] {
        SceneParams p;
        const SceneRenderer renderer(p);
        std::vector<cv::Mat> out;
        const NeedlePose poses[] = {{15, 90, Lean::Right, true},
                                    {20, 60, Lean::Left, true},
                                    {10, 45, Lean::Right, true},
                                    {25, 75, Lean::Right, true}};
        for (int i = 0; i < 8; ++i) out.push_back(renderer.render(i, poses[i % 4]));
        return out;
    }();
    return f;
}

// Frames measured after the markers have locked, the way a screen's frame
// loop calls the engine.
void run_locked(benchmark::State& state, NeedleDetector& d, double& now) {
    for (int i = 0; i < 6; ++i) d.process_frame(frames()[i]);
    std::size_t i = 0;
    for (auto _ : state) {
        now += 1.0 / 30;
        benchmark::DoNotOptimize(d.process_frame(frames()[i++ % frames().size()]));
    }
}

void BM_Engine(benchmark::State& state) {
    double now = 0.0;
    NeedleDetector d(40.0, [&now] { return now; });
    run_locked(state, d, now);
}

// The same frames through the engine built with the precise estimator.
void BM_EnginePrecise(benchmark::State& state) {
    double now = 0.0;
    NeedleDetector d(
        40.0, [&now] { return now; }, Estimator::precise);
    run_locked(state, d, now);
}

// The ratio of every interleaved pair of BM_PreciseVsEngine.
std::vector<double>& precise_ratios() {
    static std::vector<double> ratios;
    return ratios;
}

// Seconds for one pass over all frames, as a screen's frame loop feeds them.
double seconds_for_pass(NeedleDetector& d, double& now) {
    const auto start = std::chrono::steady_clock::now();
    for (const cv::Mat& frame : frames()) {
        now += 1.0 / 30;
        benchmark::DoNotOptimize(d.process_frame(frame));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The precise engine against the standard one in turn, a pass of each per
// iteration, so that both meet the same load on a shared machine; the median
// of the pairs' ratios is the precise/engine line. The time reported is that
// of one pair of passes.
void BM_PreciseVsEngine(benchmark::State& state) {
    double now_standard = 0.0;
    double now_precise = 0.0;
    NeedleDetector standard(40.0, [&now_standard] { return now_standard; });
    NeedleDetector precise(
        40.0, [&now_precise] { return now_precise; }, Estimator::precise);
    for (int i = 0; i < 6; ++i) {
        standard.process_frame(frames()[i]);
        precise.process_frame(frames()[i]);
    }
    for (auto _ : state) {
        const double standard_seconds = seconds_for_pass(standard, now_standard);
        const double precise_seconds = seconds_for_pass(precise, now_precise);
        precise_ratios().push_back(precise_seconds / standard_seconds);
        state.SetIterationTime(standard_seconds + precise_seconds);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// 1280 x 720 frames of uniform noise, what a camera with gain turned up in
// the dark shows at worst: the costliest picture for the QR searches.
const std::vector<cv::Mat>& noise_frames() {
    static const std::vector<cv::Mat> f = [] {
        std::vector<cv::Mat> out;
        cv::RNG rng(25);
        for (std::size_t i = 0; i < frames().size(); ++i) {
            cv::Mat noise(720, 1280, CV_8UC3);
            rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
            out.push_back(noise);
        }
        return out;
    }();
    return f;
}

// Ratios of every interleaved pair of BM_NoiseVsScene, and the small-code
// searches its noise frames ran.
std::vector<double>& noise_ratios() {
    static std::vector<double> ratios;
    return ratios;
}
long noise_searches = 0;

double seconds_for(NeedleDetector& d, const std::vector<cv::Mat>& pass) {
    const auto start = std::chrono::steady_clock::now();
    for (const cv::Mat& frame : pass) benchmark::DoNotOptimize(d.process_frame(frame));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Two precise engines lock on the scene; then one sees noise (the markers are
// lost: the camera was covered or turned away) while the other goes on seeing
// the scene, a pass of each in turn. The engines run on the monotonic clock as
// in the application, since the small-code search's back-off is a matter of
// real time. The first noise frame, which searches and finds nothing, comes
// before the measurement; the searches made during it are counted.
void BM_NoiseVsScene(benchmark::State& state) {
    NeedleDetector lost(40.0, QRPairTracker::monotonic_seconds, Estimator::precise);
    NeedleDetector seeing(40.0, QRPairTracker::monotonic_seconds, Estimator::precise);
    for (int i = 0; i < 6; ++i) {
        lost.process_frame(frames()[i]);
        seeing.process_frame(frames()[i]);
    }
    lost.process_frame(noise_frames().back());
    const long searches_before = A::small_code_searches(lost);
    for (auto _ : state) {
        const double noise_seconds = seconds_for(lost, noise_frames());
        const double scene_seconds = seconds_for(seeing, frames());
        noise_ratios().push_back(noise_seconds / scene_seconds);
        state.SetIterationTime(noise_seconds + scene_seconds);
    }
    noise_searches = A::small_code_searches(lost) - searches_before;
}

// Frames measured one frame behind through the pipeline the screens use: the
// QR step of each frame beside the measurement of the one before. The time
// per frame is the pace at which frames can be handed in.
void BM_EnginePipelined(benchmark::State& state) {
    double now = 0.0;
    NeedleDetector d(40.0, [&now] { return now; });
    FramePipeline pipeline(d);
    for (int i = 0; i < 6; ++i) pipeline.push(frames()[i]);
    std::size_t i = 0;
    for (auto _ : state) {
        now += 1.0 / 30;
        benchmark::DoNotOptimize(pipeline.push(frames()[i++ % frames().size()]));
    }
    pipeline.finish();
}

// The engine without its second core: the cheaper QR calls alone.
void BM_EngineOneCore(benchmark::State& state) {
    double now = 0.0;
    NeedleDetector d(40.0, [&now] { return now; });
    A::set_second_core(d, false);
    run_locked(state, d, now);
}

// The pipeline as first written: detect-and-decode QR calls, every stage on
// the calling thread, for the literal/engine ratio.
void BM_EngineLiteral(benchmark::State& state) {
    double now = 0.0;
    NeedleDetector d(40.0, [&now] { return now; });
    A::use_literal_qr_calls(d);
    A::set_second_core(d, false);
    run_locked(state, d, now);
}

// The floor: grey conversion plus the QR detection calls, the first stage.
void BM_Floor(benchmark::State& state) {
    NeedleDetector d;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(A::detect_qr_pair(d, frames()[i++ % frames().size()]));
    }
}

// The stages after the marker step, each on the regions of a locked frame.
struct Regions {
    std::vector<cv::Mat> bands, needle_regions, edges;
    std::vector<NeedleLine> lines;
    std::vector<cv::Point> tops;
    std::vector<double> angles;
};

const Regions& regions() {
    static const Regions r = [] {
        Regions out;
        double now = 0.0;
        NeedleDetector d(40.0, [&now] { return now; });
        for (const cv::Mat& f : frames()) {
            const DetectionResult res = d.process_frame(f);
            if (!res.roi) continue;
            const auto roi = *res.roi;
            const int band_bottom = std::min(roi[1] + 500, f.rows);
            out.bands.push_back(f(cv::Rect(roi[0], roi[1], roi[2] - roi[0], band_bottom - roi[1])));
            const cv::Mat region = f(cv::Rect(roi[0], roi[1], roi[2] - roi[0], roi[3] - roi[1]));
            out.needle_regions.push_back(region);
            const cv::Mat e = A::preprocess_energy_hp(region);
            const auto line = A::find_needle_line(e);
            if (!line) continue;
            out.edges.push_back(e);
            out.lines.push_back(*line);
            out.tops.push_back(A::refine_top(e, *line, e.size()));
            out.angles.push_back(std::atan2((*line)[3] - (*line)[1], (*line)[2] - (*line)[0]) *
                                 180.0 / M_PI);
        }
        return out;
    }();
    return r;
}

void BM_StageSurface(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const cv::Mat& band = regions().bands[i++ % regions().bands.size()];
        benchmark::DoNotOptimize(A::detect_surface(A::mask_black_background_bgr(band)));
    }
}

void BM_StageEdges(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const cv::Mat& region = regions().needle_regions[i++ % regions().needle_regions.size()];
        benchmark::DoNotOptimize(A::preprocess_energy_hp(region));
    }
}

void BM_StageLine(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            A::find_needle_line(regions().edges[i++ % regions().edges.size()]));
    }
}

void BM_StageTop(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % regions().edges.size();
        benchmark::DoNotOptimize(
            A::refine_top(regions().edges[k], regions().lines[k], regions().edges[k].size()));
    }
}

void BM_StageJunction(benchmark::State& state) {
    NeedleDetector d;
    A::set_mm_per_pixel(d, 0.2);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % regions().edges.size();
        const cv::Point bottom = A::calc_handle_bottom(d, regions().tops[k], regions().angles[k]);
        benchmark::DoNotOptimize(
            A::detect_junction(d, regions().edges[k], bottom, regions().angles[k]));
    }
}

// Keeps the median real time of every benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colour only on a terminal, so that saved figures read cleanly.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> medians;
};

}  // namespace

BENCHMARK(BM_Engine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_EnginePrecise)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_PreciseVsEngine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);
BENCHMARK(BM_NoiseVsScene)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);
BENCHMARK(BM_EnginePipelined)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_EngineOneCore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_EngineLiteral)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_Floor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StageSurface)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StageEdges)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StageLine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StageTop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_StageJunction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto engine = reporter.medians.find("BM_Engine");
    const auto floor = reporter.medians.find("BM_Floor");
    const auto literal = reporter.medians.find("BM_EngineLiteral");
    const auto pipelined = reporter.medians.find("BM_EnginePipelined");
    const auto end = reporter.medians.end();
    if (pipelined != end && literal != end && pipelined->second > 0) {
        std::printf("literal/pipelined: %.3f\n", literal->second / pipelined->second);
    }
    if (engine != end && floor != end && floor->second > 0) {
        std::printf("engine/floor: %.3f\n", engine->second / floor->second);
    }
    if (engine != end && literal != end && engine->second > 0) {
        std::printf("literal/engine: %.3f\n", literal->second / engine->second);
    }
    if (!precise_ratios().empty()) {
        std::printf("precise/engine: %.3f\n", median(precise_ratios()));
    }
    if (!noise_ratios().empty()) {
        double sum = 0;
        for (const double r : noise_ratios()) sum += r;
        std::printf("noise/scene mean: %.3f (%ld small-code searches in %zu pairs)\n",
                    sum / noise_ratios().size(), noise_searches, noise_ratios().size());
        std::printf("noise/scene: %.3f\n", median(noise_ratios()));
    }
    return 0;
}
