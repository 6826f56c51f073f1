/*
 * Samples a parsed motion script at even time steps and renders one picture per pose.
 */
#include "motion_recording.h"

#include "synth/scene_renderer.h"

MotionRecording render_motion(const std::string& script, double fps) {
    MotionRecording rec{MotionScript::parse(script, 0.0, 90.0), {}, fps};
    const SceneRenderer renderer{SceneParams{}};
    // Counts both ends: 2 s at 10 fps gives 21 frames, at 0.0 to 2.0 s.
    const int count = static_cast<int>(rec.script.duration_s() * fps) + 1;
    for (int i = 0; i < count; ++i) {
        const MotionScript::Pose pose = rec.script.at(i / fps);
        NeedlePose needle;
        needle.depth_mm = pose.depth_mm;
        needle.angle_deg = pose.angle_deg;
        rec.frames.push_back(renderer.render(i, needle));
    }
    return rec;
}
