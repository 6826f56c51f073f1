// Cost of the motion analysis per sample, as a screen pays it on the GUI
// thread once a frame: a practice recording (insertion, dwell, lifting-
// thrusting at 1 and 3 Hz, withdrawal, again and again) fed sample by sample at
// 30 and at 5 frames a second. Besides the mean, `worst_us` is the slowest
// single call seen in the thread's own CPU time (an insertion or an episode
// ending, which looks back over its samples) and `p999_us` the 99.9th
// percentile of the calls, against the 2 ms a frame the live trace may cost.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "detector/motion_analysis.h"
#include "synth/motion_script.h"

namespace {

std::vector<MotionSample> recording(double fps) {
    const MotionScript script = MotionScript::parse(
        "hold 1; insert to 15 at 10 angle 66; hold 1; lift-thrust 3 at 1 for 6; hold 0.5;"
        "lift-thrust 1 at 3 for 4; hold 1; withdraw to 0 at 20; hold 1;"
        "insert to 20 at 2; hold 2; withdraw to 0 at 20; hold 1",
        0.0, 70.0);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<MotionSample> out;
    for (int i = 0; i / fps <= script.duration_s(); ++i) {
        const MotionScript::Pose p = script.at(i / fps);
        // One frame in forty unreliable, as the precise estimator marks some.
        out.push_back({i / fps, p.depth_mm + noise(rng), p.angle_deg + noise(rng), i % 40 != 7});
    }
    return out;
}

// Preemption by other programs does not count, only this thread's work.
double thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void BM_MotionPerSample(benchmark::State& state) {
    const double fps = static_cast<double>(state.range(0));
    const std::vector<MotionSample> samples = recording(fps);
    MotionAnalyzer analyzer;
    std::size_t i = 0;
    double offset = 0.0;
    std::vector<double> calls;
    calls.reserve(1 << 20);
    for (auto _ : state) {
        MotionSample s = samples[i];
        s.t += offset;
        const double start = thread_cpu_us();
        analyzer.add(s);
        benchmark::DoNotOptimize(analyzer.current_episode());
        benchmark::DoNotOptimize(analyzer.latest());
        calls.push_back(thread_cpu_us() - start);
        if (++i == samples.size()) {
            // The same practice again, later: the analyzer keeps running as on
            // a screen left open.
            i = 0;
            offset += samples.back().t + 1.0 / fps;
        }
    }
    // Under load the slowest call varies by an order of magnitude from run to
    // run (a core shared with other programs costs cache refills that count
    // as this thread's time); the 99.9th percentile is steadier.
    std::sort(calls.begin(), calls.end());
    state.counters["worst_us"] = calls.empty() ? 0.0 : calls.back();
    state.counters["p999_us"] =
        calls.empty() ? 0.0 : calls[static_cast<std::size_t>(0.999 * (calls.size() - 1))];
    state.counters["insertions"] = static_cast<double>(analyzer.insertions().size());
    state.counters["episodes"] = static_cast<double>(analyzer.episodes().size());
}

}  // namespace

BENCHMARK(BM_MotionPerSample)->Arg(30)->Arg(5)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
