// What following the needle's motion costs the GUI thread per frame on the
// screens that measure with the precise estimator: the motion analysis fed
// one sample, the depth trace and the motion panel updated, and the panel
// painted with a full ten seconds of trace at 30 frames a second. The budget
// is 2 ms a frame; the screens' frame interval is 33 ms.
#include <cmath>
#include <numbers>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "detector/motion_analysis.h"
#include "ui_components/depth_trace.h"
#include "ui_components/motion_panel.h"

namespace {

constexpr double FPS = 30.0;

// Lifting-thrusting of 3 mm at 1 Hz around 15 mm, with a little noise.
MotionSample sample_at(long frame) {
    const double t = frame / FPS;
    const double depth =
        13.5 + 1.5 * std::cos(2.0 * std::numbers::pi * t) + 0.05 * std::sin(frame * 12.9898);
    return {t, depth, 80.0, frame % 97 != 0};
}

void BM_LiveTraceFrame(benchmark::State& state) {
    MotionAnalyzer motion;
    MotionPanel panel;
    panel.resize(250, 300);
    panel.set_lift_thrust_target(LiftThrustTarget{3.0, 1.0});
    QImage canvas(panel.size(), QImage::Format_ARGB32_Premultiplied);
    long frame = 0;
    const auto one_frame = [&] {
        const MotionSample s = sample_at(frame++);
        motion.add(s);
        panel.trace()->add_sample(s.t, s.reliable ? std::optional(s.depth_mm) : std::nullopt);
        const auto& insertions = motion.insertions();
        panel.show_insertion(insertions.empty() ? std::nullopt : std::optional(insertions.back()),
                             motion.inserting());
        std::optional<LiftThrustEpisode> episode = motion.current_episode();
        if (!episode && !motion.episodes().empty()) episode = motion.episodes().back();
        panel.show_lift_thrust(episode);
        QPainter painter(&canvas);
        panel.render(&painter);
    };
    // A full window of trace before the timing starts.
    for (int i = 0; i < static_cast<int>(DepthTrace::WINDOW_SEC * FPS); ++i) one_frame();
    for (auto _ : state) one_frame();
    state.counters["trace_samples"] = static_cast<double>(panel.trace()->samples().size());
}
BENCHMARK(BM_LiveTraceFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
