// The worker thread that measures frames away from the screen's thread: a
// slow frame never holds up the caller, the newest frame wins, dropped frames
// never come back, errors reach the caller, and a real engine measures each
// frame exactly as it would on the caller's thread.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "detector/background_measurer.h"
#include "detector/frame_pipeline.h"
#include "detector/needle_detector.h"
#include "synth/scene_renderer.h"

namespace {

// A job that holds each frame until the test lets it go; it reports the
// frame's first pixel as the result's angle, so that each result names its
// frame.
class GatedJob {
  public:
    BackgroundMeasurer::Job job() {
        return [this](TaggedFrame in) -> std::optional<TaggedMeasurement> {
            std::unique_lock lock(mutex_);
            seen_.push_back(in.frame.at<uchar>(0, 0));
            started_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            open_ = false;
            if (in.frame.at<uchar>(0, 0) == THROWING_FRAME) throw std::runtime_error("bad frame");
            DetectionResult result;
            result.angle = in.frame.at<uchar>(0, 0);
            return TaggedMeasurement{in.frame, result, in.tag};
        };
    }
    void wait_until_started() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    // Lets the frame in flight go once it has started.
    void release() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
        started_ = false;
        open_ = true;
        changed_.notify_all();
    }
    std::vector<int> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

    static constexpr int THROWING_FRAME = 99;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool open_ = false;
    std::vector<int> seen_;
};

cv::Mat frame_of(int value) { return cv::Mat(4, 4, CV_8UC1, cv::Scalar(value)); }

int shown(const std::optional<TaggedMeasurement>& m) { return m->frame.at<uchar>(0, 0); }

}  // namespace

TEST(BackgroundMeasurer, ASlowFrameHoldsUpNoCallerAndQueuesNothing) {
    GatedJob gate;
    BackgroundMeasurer measurer(gate.job());
    ASSERT_TRUE(measurer.submit(frame_of(1), 0.5));
    // The job has not finished: the caller goes on, and its further frames
    // are refused rather than queued.
    EXPECT_TRUE(measurer.busy());
    EXPECT_FALSE(measurer.submit(frame_of(2), 0.6));
    EXPECT_FALSE(measurer.take());
    gate.release();
    measurer.wait();
    EXPECT_FALSE(measurer.busy());

    std::optional<TaggedMeasurement> measured = measurer.take();
    ASSERT_TRUE(measured);
    EXPECT_EQ(shown(measured), 1);
    EXPECT_EQ(measured->result.angle, 1) << "the frame comes back with its own result";
    EXPECT_EQ(measured->tag.ticket, 1u);
    EXPECT_EQ(measured->tag.read_at, 0.5);
    EXPECT_FALSE(measurer.take()) << "taken once";

    // Two results nobody took: the newer one replaces the older.
    for (const int value : {3, 4}) {
        ASSERT_TRUE(measurer.submit(frame_of(value)));
        gate.release();
        measurer.wait();
    }
    measured = measurer.take();
    ASSERT_TRUE(measured);
    EXPECT_EQ(shown(measured), 4);
    EXPECT_EQ(measured->tag.ticket, 3u);
    EXPECT_EQ(gate.seen(), (std::vector<int>{1, 3, 4})) << "the refused frame never ran";
}

TEST(BackgroundMeasurer, AnOfferedFrameWaitsInPlaceOfTheOneBeforeAndStartsOnItsOwn) {
    GatedJob gate;
    BackgroundMeasurer measurer(gate.job());
    measurer.offer(frame_of(1), 0.1);
    gate.wait_until_started();
    measurer.offer(frame_of(2), 0.2);
    measurer.offer(frame_of(3), 0.3);
    EXPECT_FALSE(measurer.submit(frame_of(4))) << "a kept frame makes the worker busy";
    // The worker goes on to the newest kept frame with no further call.
    gate.release();
    gate.release();
    measurer.wait();
    EXPECT_FALSE(measurer.busy());
    std::optional<TaggedMeasurement> measured = measurer.take();
    ASSERT_TRUE(measured);
    EXPECT_EQ(shown(measured), 3);
    EXPECT_EQ(measured->tag.ticket, 3u);
    EXPECT_EQ(measured->tag.read_at, 0.3);
    EXPECT_EQ(gate.seen(), (std::vector<int>{1, 3}));

    // A drop forgets the kept frame before it starts.
    measurer.offer(frame_of(5));
    gate.wait_until_started();
    measurer.offer(frame_of(6));
    measurer.drop();
    gate.release();
    measurer.wait();
    EXPECT_FALSE(measurer.take());
    EXPECT_EQ(gate.seen(), (std::vector<int>{1, 3, 5}));
}

TEST(BackgroundMeasurer, DroppedFramesNeverComeBack) {
    struct Case {
        const char* name;
        bool wait_in_discard;
    };
    for (const Case& c : {Case{"drop", false}, Case{"discard", true}}) {
        SCOPED_TRACE(c.name);
        GatedJob gate;
        BackgroundMeasurer measurer(gate.job());
        ASSERT_TRUE(measurer.submit(frame_of(1)));
        gate.wait_until_started();
        if (c.wait_in_discard) {
            // discard returns only once the job has let go of the frame.
            std::thread opener([&gate] { gate.release(); });
            measurer.discard();
            EXPECT_FALSE(measurer.busy());
            opener.join();
        } else {
            measurer.drop();
            EXPECT_TRUE(measurer.busy()) << "drop does not wait for the frame in flight";
            EXPECT_FALSE(measurer.submit(frame_of(2)));
            gate.release();
            measurer.wait();
        }
        EXPECT_FALSE(measurer.take());
        ASSERT_TRUE(measurer.submit(frame_of(5)));
        gate.release();
        measurer.wait();
        const std::optional<TaggedMeasurement> measured = measurer.take();
        ASSERT_TRUE(measured);
        EXPECT_EQ(shown(measured), 5);
    }
}

TEST(BackgroundMeasurer, AnErrorOfTheJobReachesTheCallerAndTheWorkerGoesOn) {
    GatedJob gate;
    BackgroundMeasurer measurer(gate.job());
    ASSERT_TRUE(measurer.submit(frame_of(GatedJob::THROWING_FRAME)));
    gate.release();
    measurer.wait();
    EXPECT_THROW(measurer.take(), std::runtime_error);
    EXPECT_FALSE(measurer.take()) << "thrown once";

    // A dropped frame's error goes with it.
    ASSERT_TRUE(measurer.submit(frame_of(GatedJob::THROWING_FRAME)));
    gate.wait_until_started();
    measurer.drop();
    gate.release();
    measurer.wait();
    EXPECT_NO_THROW(EXPECT_FALSE(measurer.take()));

    ASSERT_TRUE(measurer.submit(frame_of(7)));
    gate.release();
    measurer.wait();
    const std::optional<TaggedMeasurement> measured = measurer.take();
    ASSERT_TRUE(measured);
    EXPECT_EQ(shown(measured), 7);
}

// The engine on the worker, alone or through the frame pipeline, gives each
// frame the result the engine gives it on the caller's thread, and hands it
// back with that frame and its tag.
TEST(BackgroundMeasurer, TheEngineMeasuresEachFrameAsOnTheCallersThread) {
    const SceneRenderer renderer{SceneParams{}};
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(renderer.render(i, {18, 70, Lean::Left, true}));
    }
    frames.push_back(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(30, 30, 30)));
    for (int i = 0; i < 3; ++i) frames.push_back(renderer.render(20 + i));

    for (const Estimator estimator : {Estimator::standard, Estimator::precise}) {
        for (const bool pipelined : {false, true}) {
            SCOPED_TRACE(std::string(estimator == Estimator::precise ? "precise" : "standard") +
                         (pipelined ? " pipelined" : " alone"));
            const uint64 state = cv::theRNG().state;
            NeedleDetector reference(
                40.0, [] { return 0.0; }, estimator);
            std::vector<DetectionResult> expected;
            for (const cv::Mat& frame : frames) expected.push_back(reference.process_frame(frame));
            cv::theRNG().state = state;

            NeedleDetector engine(
                40.0, [] { return 0.0; }, estimator);
            FramePipeline pipeline(engine);
            FrameTag in_pipeline;
            BackgroundMeasurer measurer([&](TaggedFrame in) -> std::optional<TaggedMeasurement> {
                if (!pipelined) {
                    DetectionResult result = engine.process_frame(in.frame);
                    return TaggedMeasurement{in.frame, result, in.tag};
                }
                std::optional<MeasuredFrame> measured = pipeline.push(in.frame);
                const FrameTag tag = std::exchange(in_pipeline, in.tag);
                if (!measured) return std::nullopt;
                return TaggedMeasurement{measured->frame, measured->result, tag};
            });

            std::vector<TaggedMeasurement> got;
            for (std::size_t i = 0; i <= frames.size(); ++i) {
                // One more hand-in drives the pipeline's last frame out.
                const cv::Mat& frame = frames[std::min(i, frames.size() - 1)];
                ASSERT_TRUE(measurer.submit(frame, static_cast<double>(i)));
                measurer.wait();
                if (std::optional<TaggedMeasurement> m = measurer.take()) got.push_back(*m);
            }
            measurer.discard();
            ASSERT_GE(got.size(), frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(got[i].tag.ticket, i + 1);
                EXPECT_EQ(got[i].tag.read_at, static_cast<double>(i));
                EXPECT_EQ(got[i].frame.data, frames[i].data) << "frame " << i;
                EXPECT_EQ(got[i].result, expected[i]) << "frame " << i;
            }
            EXPECT_TRUE(got[9].result.has_needle());
        }
    }
}
