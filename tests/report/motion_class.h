// A small class whose exam records hold the motion of each item, written as the exam screen
// writes them: S003 inserts slowly, S004 stops twice on the way in, S005's second exam ran with
// the standard estimator (no motion), S006 has results without a record.
#pragma once

#include <QByteArray>
#include <QString>
#include <cmath>
#include <utility>
#include <vector>

namespace motion_class {

// The trace of one item at `fps`: 0.5 s at the surface, then in to 15 mm at `speed` with
// `stops` pauses of 1 s on the way, then still at depth; the evaluation starts 1 s after the
// needle arrives. Depths carry a wobble of ±0.03 mm, as the precise estimator's do.
inline QByteArray motion_json(double speed, int stops, double fps = 10) {
    const double depth = 15.0;
    const double pause = 1.0;
    const double start = 0.5;
    const double travel = depth / speed;
    const double arrive = start + travel + stops * pause;
    const double evaluation = arrive + 1.0;
    const auto depth_at = [&](double t) {
        double moving = t - start;
        if (moving <= 0) {
            return 0.0;
        }
        // Pauses at even fractions of the way.
        for (int k = 1; k <= stops; ++k) {
            const double at = travel * k / (stops + 1);
            if (moving > at) {
                moving = std::max(at, moving - pause);
            }
        }
        return std::min(depth, moving * speed);
    };
    QByteArray t_s, depth_mm, angle_deg;
    int frame = 0;
    for (double t = 0; t <= evaluation + 3.0; t = ++frame / fps) {
        const double wobble = 0.03 * std::sin(frame * 2.1);
        const QByteArray sep = frame ? "," : "";
        t_s += sep + QByteArray::number(std::round(t * 1000) / 1000);
        depth_mm += sep + QByteArray::number(std::round((depth_at(t) + wobble) * 100) / 100);
        angle_deg += sep + "60.5";
    }
    // The live analysis ends an insertion at its first stop.
    const double end = start + travel / (stops + 1);
    return R"({"insertion":{"start_s":)" + QByteArray::number(start) + R"(,"end_s":)" +
           QByteArray::number(end) + R"(,"mean_speed_mm_s":)" + QByteArray::number(speed) +
           R"(,"peak_speed_mm_s":)" + QByteArray::number(speed * 1.2) +
           R"(,"angle_drift_deg":1.25},"evaluation":{"start_s":)" + QByteArray::number(evaluation) +
           R"(,"end_s":)" + QByteArray::number(evaluation + 3) + R"(},"trace":{"t_s":[)" + t_s +
           R"(],"depth_mm":[)" + depth_mm + R"(],"angle_deg":[)" + angle_deg + "]}}";
}

struct Exam {
    const char* day;        // 2026-05-DD
    const char* estimator;  // "precise" or "standard"
    double speed;
    int stops;
};

struct Student {
    const char* id;
    std::vector<Exam> exams;
    bool record = true;
};

inline std::vector<Student> students() {
    return {
        {"S001", {{"12", "precise", 8.0, 0}, {"19", "precise", 9.0, 0}}},
        {"S002", {{"12", "precise", 10.0, 0}, {"19", "precise", 11.0, 0}}},
        {"S003", {{"12", "precise", 3.0, 0}, {"19", "precise", 3.5, 0}}},
        {"S004", {{"12", "precise", 8.0, 2}, {"19", "precise", 9.0, 2}}},
        {"S005", {{"12", "precise", 7.0, 0}, {"19", "standard", 0.0, 0}}},
        {"S006", {{"12", "precise", 7.0, 0}}, false},
    };
}

constexpr int ITEMS = 3;

inline const char* const RESULTS_HEAD =
    "\xEF\xBB\xBF# 試験情報\r\n試験名,前期\r\n実施日,2026-05-12\r\n鍼体長,40\r\n"
    "深さ許容誤差,3.0\r\n角度許容誤差,5.0\r\n\r\n# 結果\r\n"
    "評価時刻,学籍番号,項目,目標深度,目標角度,計測深度,計測角度,深度誤差,角度誤差,深度判定,"
    "角度判定\r\n";

inline QByteArray evaluated_at(const Exam& exam, int item) {
    return QByteArray("2026-05-") + exam.day + " 10:0" + QByteArray::number(item) + ":00";
}

// The student's results file and exam record.
inline std::pair<QByteArray, QByteArray> files(const Student& student) {
    QByteArray results = RESULTS_HEAD;
    QByteArray record;
    for (const Exam& exam : student.exams) {
        QByteArray items;
        for (int item = 1; item <= ITEMS; ++item) {
            results += evaluated_at(exam, item) + "," + student.id + "," +
                       QByteArray::number(item) + ",15.0,60.0,15.5,61.0,0.5,1.0,合,合\r\n";
            items += QByteArray(item > 1 ? "," : "") + R"({"item":)" + QByteArray::number(item) +
                     R"(,"evaluated_at":")" + evaluated_at(exam, item) + R"(","manual":false)";
            if (QByteArray(exam.estimator) == "precise") {
                // Item 2 is a little quicker than the student's other items.
                items += R"(,"motion":)" +
                         motion_json(exam.speed * (item == 2 ? 1.25 : 1.0), exam.stops);
            }
            items += "}";
        }
        record += QByteArray(R"({"record":"orvelin-exam","version":1,"exam_name":"前期",)") +
                  R"("started_at":"2026-05-)" + exam.day +
                  R"(T09:58:00+09:00","tolerance_depth_mm":3.0,"tolerance_angle_deg":5.0,)" +
                  R"("estimator":")" + exam.estimator + R"(","student_id":")" + student.id +
                  R"(","items":[)" + items + "]}\n";
    }
    return {results, student.record ? record : QByteArray()};
}

}  // namespace motion_class
