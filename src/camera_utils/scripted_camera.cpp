/*
 * Plays frames from a State that several cameras may share, logging opens, reads, sets and
 * releases there. Only the opened flag belongs to the camera itself; script, counters and playback
 * position outlive it with the State.
 */
#include "camera_utils/scripted_camera.h"

ScriptedCamera::ScriptedCamera(std::shared_ptr<State> state) : shared(std::move(state)) {
    // The other methods dereference the state unchecked, so a null one is replaced here.
    if (!shared) shared = std::make_shared<State>();
}

ScriptedCamera::ScriptedCamera(std::vector<cv::Mat> frames) : shared(std::make_shared<State>()) {
    shared->frames = std::move(frames);
}

ScriptedCamera::ScriptedCamera(std::initializer_list<cv::Mat> frames)
    : ScriptedCamera(std::vector<cv::Mat>(frames)) {}

ScriptedCamera::~ScriptedCamera() {
    // Dropping an open camera closes it, as destroying a capture does, but it
    // is not counted as a release call: tests can tell the two apart.
    if (opened) --shared->open_handles;
}

bool ScriptedCamera::open(int index) {
    shared->open_calls.push_back(index);
    // Gives back the old handle first, so a reopened camera counts once in open_handles and a
    // refused reopen leaves it closed.
    if (opened) {
        opened = false;
        --shared->open_handles;
    }
    if (!shared->opens) return false;
    opened = true;
    ++shared->open_handles;
    return true;
}

bool ScriptedCamera::is_opened() const { return opened; }

bool ScriptedCamera::read(cv::Mat& frame) {
    ++shared->read_calls;
    if (!opened || !shared->delivering || shared->frames.empty()) return false;
    // Two frames with loop on play 0, 1, 0; open() and release() do not rewind.
    if (shared->next_frame >= shared->frames.size()) {
        if (!shared->loop) return false;
        shared->next_frame = 0;
    }
    frame = shared->frames[shared->next_frame++].clone();
    ++shared->frames_delivered;
    return true;
}

bool ScriptedCamera::set(int prop_id, double value) {
    shared->set_calls.emplace_back(prop_id, value);
    return opened;
}

void ScriptedCamera::release() {
    ++shared->release_calls;
    if (opened) {
        opened = false;
        --shared->open_handles;
    }
}
