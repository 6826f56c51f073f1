/*
 * Reads the exam record kept beside a results file and turns it into exams, items and motion
 * figures. read_beside finds and loads the file, and parse splits it into lines, each of which
 * read_line takes as one JSON export. Before QJsonDocument sees a line, TraceLifter moves its
 * bulky traces into a side list, from which read_motion fetches them by index. hesitations then
 * works out from a trace how often the insertion was interrupted. Trouble stays local: a bad line
 * is skipped with its reason, and a bad motion costs its item only the motion.
 */
#include "report/exam_record_reader.h"

#include "exam_files/exam_record.h"
#include "exam_files/file_io.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// A missing key and a value of another type, such as the string "2", both give nothing rather than
// 0.
std::optional<double> number_of(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// The finite numbers of an array, or nothing when any element is no number.
std::optional<std::vector<double>> numbers_of(const QJsonValue& value) {
    if (!value.isArray()) {
        return std::nullopt;
    }
    const QJsonArray array = value.toArray();
    std::vector<double> numbers;
    numbers.reserve(static_cast<std::size_t>(array.size()));
    for (const QJsonValue& element : array) {
        if (!element.isDouble() || !std::isfinite(element.toDouble())) {
            return std::nullopt;
        }
        numbers.push_back(element.toDouble());
    }
    return numbers;
}

// A trace read by hand; `valid` when it has both series, of the same length, finite numbers.
struct LiftedTrace {
    // A trace can be lifted and still not be valid, for instance with series of unequal length;
    // read_motion then reports it.
    bool valid = false;
    ExamRecordReader::Trace trace;
};

// Traces make up nearly all of a record's bytes, and QJsonDocument takes seconds over a class's
// records: every "trace" object of numbers is read here and stands in the line as {"#": index}
// for QJsonDocument to read the rest. A trace of any other form is left to QJsonDocument.
class TraceLifter {
  public:
    // Keeps a reference only, so the line must outlive the lifter.
    explicit TraceLifter(const QByteArray& line) : line_(line) {}

    // Returns the line with each lifted trace replaced: {"trace":{"t_s":[0],"depth_mm":[1]}}
    // becomes {"trace":{"#":0}}. `copied` is the first byte of the line not yet carried over into
    // `slim`.
    QByteArray lift(std::vector<LiftedTrace>& traces) {
        static const QByteArray KEY = QByteArrayLiteral("\"trace\":");
        QByteArray slim;
        qsizetype copied = 0;
        for (qsizetype at = line_.indexOf(KEY); at >= 0;
             at = line_.indexOf(KEY, std::max(at + 1, copied))) {
            at_ = at + KEY.size();
            const qsizetype value = _skip_space();
            LiftedTrace lifted;
            if (!_trace(lifted)) {
                // `copied` has not moved, so this trace's text goes over unchanged with the next
                // slice, and the search goes on just past its key.
                continue;
            }
            slim += QByteArrayView(line_).sliced(copied, value - copied);
            // The size before the push below is the index this trace will have.
            slim += "{\"#\":" + QByteArray::number(traces.size()) + '}';
            copied = at_;
            traces.push_back(std::move(lifted));
        }
        if (copied == 0) {
            // Nothing was lifted, so the line goes on as it is.
            return line_;
        }
        slim += QByteArrayView(line_).sliced(copied);
        return slim;
    }

  private:
    qsizetype _skip_space() {
        // The cast matters: isspace is undefined for negative values, which bytes of UTF-8 text
        // can be where char is signed.
        while (at_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[at_]))) {
            ++at_;
        }
        return at_;
    }

    // Steps over leading white space even when the character is not there, which does no harm
    // since JSON ignores it between tokens.
    bool _take(char c) {
        _skip_space();
        if (at_ < line_.size() && line_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // An array of numbers.
    bool _numbers(std::vector<double>& numbers, bool& finite) {
        if (!_take('[')) {
            return false;
        }
        // An empty array is a series of no numbers, not a failure.
        if (_take(']')) {
            return true;
        }
        const char* end = line_.constData() + line_.size();
        do {
            _skip_space();
            const char* from = line_.constData() + at_;
            // JSON's numbers only: no "nan", "inf" or "+".
            if (from == end || !(*from == '-' || std::isdigit(static_cast<unsigned char>(*from)))) {
                return false;
            }
            double value = 0;
            const auto [next, error] = std::from_chars(from, end, value);
            // A number too large for a double, such as 1e999, also ends here and leaves the trace
            // to QJsonDocument.
            if (error != std::errc()) {
                return false;
            }
            finite = finite && std::isfinite(value);
            numbers.push_back(value);
            at_ += next - from;
        } while (_take(','));
        return _take(']');
    }

    // A value of numbers, arrays and objects without strings, passed over.
    bool _skip_value() {
        int depth = 0;
        _skip_space();
        while (at_ < line_.size()) {
            const char c = line_[at_];
            // Brackets inside a string would upset the depth count, so a value with strings is
            // refused.
            if (c == '"') {
                return false;
            }
            // Stops on the delimiter without consuming it, as the caller takes it next. In [1,2],
            // the first comma is at depth 1 and passed over, and the second ends the value.
            if (depth == 0 && (c == ',' || c == '}')) {
                return true;
            }
            depth += (c == '[' || c == '{') ? 1 : (c == ']' || c == '}') ? -1 : 0;
            ++at_;
        }
        return false;
    }

    // False means that the text has a form not handled here and must stay in the line; true means
    // that it was read to its closing brace, whatever `valid` says.
    bool _trace(LiftedTrace& lifted) {
        if (!_take('{')) {
            return false;
        }
        bool t_seen = false;
        bool depth_seen = false;
        bool finite = true;
        if (!_take('}')) {
            do {
                if (!_take('"')) {
                    return false;
                }
                const qsizetype close = line_.indexOf('"', at_);
                if (close < 0) {
                    return false;
                }
                const QByteArrayView key = QByteArrayView(line_).sliced(at_, close - at_);
                at_ = close + 1;
                // A backslash could mean an escaped quote or a key spelt with escapes, so such a
                // trace is left to QJsonDocument.
                if (key.contains('\\') || !_take(':')) {
                    return false;
                }
                // A second "t_s" or "depth_mm" falls through to _skip_value, so the first series
                // counts.
                if (key == "t_s" && !t_seen) {
                    t_seen = _numbers(lifted.trace.t_s, finite);
                    if (!t_seen) {
                        return false;
                    }
                } else if (key == "depth_mm" && !depth_seen) {
                    depth_seen = _numbers(lifted.trace.depth_mm, finite);
                    if (!depth_seen) {
                        return false;
                    }
                } else if (!_skip_value()) {
                    return false;
                }
            } while (_take(','));
            if (!_take('}')) {
                return false;
            }
        }
        lifted.valid = t_seen && depth_seen && finite &&
                       lifted.trace.t_s.size() == lifted.trace.depth_mm.size();
        return true;
    }

    const QByteArray& line_;
    qsizetype at_ = 0;
};

// The item's "motion" into `item`, or why it does not read; its trace may be one of `lifted`.
std::optional<QString> read_motion(const QJsonValue& value, const std::vector<LiftedTrace>& lifted,
                                   ExamRecordReader::Item& item) {
    if (!value.isObject()) {
        return QStringLiteral("オブジェクトではありません");
    }
    const QJsonObject motion = value.toObject();
    // Anything but an object turns into an empty one here, which has no series and is reported
    // below as an unreadable trace.
    const QJsonObject trace = motion.value(QStringLiteral("trace")).toObject();
    ExamRecordReader::Trace read;
    const ExamRecordReader::Trace* found = nullptr;
    if (const QJsonValue index = trace.value(QStringLiteral("#")); index.isDouble()) {
        // A negative index turns into a huge unsigned one and fails the bounds check.
        const auto k = static_cast<std::size_t>(index.toInt());
        if (k < lifted.size() && lifted[k].valid) {
            found = &lifted[k].trace;
        }
    } else {
        // Reached by traces that the lifter left in the line.
        auto t = numbers_of(trace.value(QStringLiteral("t_s")));
        auto depth = numbers_of(trace.value(QStringLiteral("depth_mm")));
        if (t && depth && t->size() == depth->size()) {
            read = {std::move(*t), std::move(*depth)};
            found = &read;
        }
    }
    // Times may repeat but not run backwards, since hesitations widens its windows by time
    // differences.
    if (!found || !std::is_sorted(found->t_s.begin(), found->t_s.end())) {
        return QStringLiteral("深度の記録（trace）が読めません");
    }
    std::optional<ExamRecordReader::Insertion> insertion;
    // A missing insertion is accepted and leaves the item with its motion alone. An explicit null
    // is not undefined: it goes on as an empty object and fails at the first key.
    if (const QJsonValue in = motion.value(QStringLiteral("insertion")); !in.isUndefined()) {
        const QJsonObject object = in.toObject();
        double values[5] = {};
        const char* const keys[5] = {"start_s", "end_s", "mean_speed_mm_s", "peak_speed_mm_s",
                                     "angle_drift_deg"};
        for (int k = 0; k < 5; ++k) {
            const QJsonValue v = object.value(QLatin1String(keys[k]));
            if (!v.isDouble() || !std::isfinite(v.toDouble())) {
                return QStringLiteral("刺入の %1 がありません").arg(QLatin1String(keys[k]));
            }
            values[k] = v.toDouble();
        }
        const auto [start, end, mean, peak, drift] = values;
        if (end < start || mean <= 0 || peak < 0 || drift < 0) {
            return QStringLiteral("刺入の値がありえません");
        }
        // The evaluation starts once the needle is where it is to be judged: the approach ends
        // there (or with the trace).
        const double approach_end = motion.value(QStringLiteral("evaluation"))
                                        .toObject()
                                        .value(QStringLiteral("start_s"))
                                        .toDouble(found->t_s.empty() ? end : found->t_s.back());
        // Times are kept to a millisecond.
        const double time = std::round((end - start) * 1000) / 1000;
        // Filled by position: mean speed, peak speed, duration, drift, hesitations.
        insertion = ExamRecordReader::Insertion{
            mean, peak, time, drift, ExamRecordReader::hesitations(*found, start, approach_end)};
    }
    // Written only after every check has passed, so a failed motion leaves the item as it came.
    item.motion = true;
    item.insertion = insertion;
    return std::nullopt;
}

// The export on one line, with its items; or why the line is no export.
std::optional<QString> read_line(const QByteArray& line, ExamRecordReader::Contents& contents,
                                 int number) {
    // Filled by lift before the slimmed line is parsed; the "#" numbers in the document are
    // indices into this vector and mean nothing for another line.
    std::vector<LiftedTrace> lifted;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(TraceLifter(line).lift(lifted), &error);
    if (error.error != QJsonParseError::NoError) {
        return QStringLiteral("JSON として読めません（%1）").arg(error.errorString());
    }
    if (!document.isObject()) {
        return QStringLiteral("JSON のオブジェクトではありません");
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("record")).toString() != ExamRecord::RECORD_KIND) {
        return QStringLiteral("試験の記録ではありません");
    }
    const QString student_id = object.value(QStringLiteral("student_id")).toString();
    const QJsonValue items = object.value(QStringLiteral("items"));
    if (student_id.isEmpty() || !items.isArray()) {
        return QStringLiteral("学籍番号か評価項目がありません");
    }
    ExamRecordReader::Exam exam;
    exam.line = number;
    exam.exam_name = object.value(QStringLiteral("exam_name")).toString();
    exam.started_at = object.value(QStringLiteral("started_at")).toString();
    exam.config_file = object.value(QStringLiteral("config_file")).toString();
    exam.needle_length = object.value(QStringLiteral("needle_length")).toString();
    exam.tolerance_depth = number_of(object, QStringLiteral("tolerance_depth_mm"));
    exam.tolerance_angle = number_of(object, QStringLiteral("tolerance_angle_deg"));
    exam.estimator = object.value(QStringLiteral("estimator")).toString();
    exam.student_id = student_id;
    // The place this exam will take once it is pushed at the end; nothing may be added to
    // contents.exams in between.
    const int exam_index = static_cast<int>(contents.exams.size());
    // Collected apart from `contents`, so that a line rejected halfway through its items leaves
    // nothing behind.
    std::vector<ExamRecordReader::Item> read_items;
    std::vector<ExamRecordReader::SkippedLine> bad_motions;
    for (const QJsonValue& value : items.toArray()) {
        const QJsonObject item = value.toObject();
        const QJsonValue number_value = item.value(QStringLiteral("item"));
        const QString evaluated_at = item.value(QStringLiteral("evaluated_at")).toString();
        if (!number_value.isDouble() || evaluated_at.isEmpty()) {
            // One item without a number or a time rejects the whole line.
            return QStringLiteral("項目番号か評価時刻のない項目があります");
        }
        ExamRecordReader::Item read{exam_index,
                                    student_id,
                                    evaluated_at,
                                    number_value.toInt(),
                                    item.value(QStringLiteral("manual")).toBool(),
                                    false,
                                    {}};
        if (const QJsonValue motion = item.value(QStringLiteral("motion")); !motion.isUndefined()) {
            if (auto reason = read_motion(motion, lifted, read)) {
                // The item itself is kept, without its motion, and the reason is listed
                // separately.
                bad_motions.push_back(
                    {number, QStringLiteral("項目 %1 の動き: %2").arg(read.item).arg(*reason)});
            }
        }
        read_items.push_back(std::move(read));
    }
    contents.bad_motions.insert(contents.bad_motions.end(), bad_motions.begin(), bad_motions.end());
    contents.exams.push_back(std::move(exam));
    contents.items.insert(contents.items.end(), read_items.begin(), read_items.end());
    return std::nullopt;
}

}  // namespace

QString ExamRecordReader::record_path(const QString& results_path) {
    QString target = QFileInfo(results_path).absoluteFilePath();
    // The writer keeps the record beside the file itself, as its lock does.
    for (int hop = 0; hop < 40 && QFileInfo(target).isSymLink(); ++hop) {
        // The hop limit ends the walk when links point at each other in a circle.
        target = QFileInfo(QFileInfo(target).symLinkTarget()).absoluteFilePath();
    }
    return ExamRecord::companion_path(target);
}

ExamRecordReader::Contents ExamRecordReader::read_beside(const QString& results_path) {
    Contents contents;
    contents.path = record_path(results_path);
    if (!QFileInfo::exists(contents.path)) {
        // No record is not an error: `exists` stays false and `error` is left unset.
        return contents;
    }
    contents.exists = true;
    // Asked before opening, since opening something like a named pipe can block.
    if (const std::optional<QString> kind = FileIo::not_a_regular_file(contents.path)) {
        contents.error = QStringLiteral("%1です").arg(*kind);
        return contents;
    }
    QFile file(contents.path);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.error = FileIo::error_text(file, contents.path);
        return contents;
    }
    // As much as the file holds: a buffer of the largest size allowed would be zeroed in full
    // for every record.
    const QByteArray bytes = file.read(std::min(file.size(), MAX_FILE_BYTES) + 1);
    // The read asks for one byte more than the limit, so a file of exactly MAX_FILE_BYTES passes
    // and a larger one is told by the extra byte.
    if (bytes.size() > MAX_FILE_BYTES) {
        contents.error = QStringLiteral("%1 MB を超えています").arg(MAX_FILE_BYTES / (1024 * 1024));
        return contents;
    }
    Contents parsed = parse(bytes, contents.path);
    // parse starts from fresh contents and knows nothing of the file, so the flag is set again.
    parsed.exists = true;
    return parsed;
}

ExamRecordReader::Contents ExamRecordReader::parse(const QByteArray& bytes, const QString& path) {
    Contents contents;
    contents.path = path;
    int number = 0;
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype to = bytes.indexOf('\n', from);
        if (to < 0) {
            // The last line may lack its newline.
            to = bytes.size();
        }
        // Blank lines are counted too, so the reported numbers, from 1, match those of a text
        // editor.
        ++number;
        // Trimming also removes the carriage return of a CRLF ending.
        const QByteArray line = bytes.sliced(from, to - from).trimmed();
        from = to + 1;
        if (line.isEmpty()) {
            continue;
        }
        if (auto reason = read_line(line, contents, number)) {
            contents.skipped.push_back({number, *reason});
        }
    }
    return contents;
}

// Walks the samples between the two times and counts interruptions of the advance that were
// followed by a deeper one. An interruption is a turn back or a lasting stop; one that the needle
// never gets past is not counted, so coming to rest at the final depth costs nothing.
int ExamRecordReader::hesitations(const Trace& trace, double from_s, double to_s) {
    const std::vector<double>& t = trace.t_s;
    const std::vector<double>& d = trace.depth_mm;
    const std::size_t n = std::min(t.size(), d.size());
    if (n < 3) {
        return 0;
    }
    // The speed at sample i: the slope of a least-squares line through its neighbours.
    const auto speed_at = [&](std::size_t i) {
        std::size_t low = i;
        std::size_t high = i;
        // Takes two neighbours on each side where the trace has them, however far off in time, and
        // more as long as they lie within TRACK_REACH_S.
        while (low > 0 && (i - low < 2 || t[i] - t[low - 1] <= TRACK_REACH_S)) {
            --low;
        }
        while (high + 1 < n && (high - i < 2 || t[high + 1] - t[i] <= TRACK_REACH_S)) {
            ++high;
        }
        const auto count = static_cast<double>(high - low + 1);
        double mean_t = 0;
        double mean_d = 0;
        for (std::size_t j = low; j <= high; ++j) {
            mean_t += t[j] / count;
            mean_d += d[j] / count;
        }
        double covariance = 0;
        double variance = 0;
        for (std::size_t j = low; j <= high; ++j) {
            covariance += (t[j] - mean_t) * (d[j] - mean_d);
            variance += (t[j] - mean_t) * (t[j] - mean_t);
        }
        // Covariance over variance is the slope: times 0, 1, 2 with depths 0, 2, 4 give 4 / 2 = 2
        // mm/s. When all times in the window are equal the variance is zero and the speed counts
        // as 0.
        return variance > 0 ? covariance / variance : 0.0;
    };
    // The depth at sample i, the median of it and its neighbours: a single bad frame does not
    // make a turn back, while a line through the window would flatten a real one.
    const auto depth_at = [&](std::size_t i) {
        if (i == 0 || i + 1 == n) {
            return d[i];
        }
        // For 10, 3, 11 this is max(min(10, 3), min(10, 11)) = 10, so the lone 3 vanishes.
        return std::max(std::min(d[i - 1], d[i]), std::min(std::max(d[i - 1], d[i]), d[i + 1]));
    };
    int count = 0;
    bool under_way = false;
    bool interrupted = false;
    // NaN stands for "not set yet" here and in still_since, as 0 is a possible depth and time.
    double first = std::nan("");
    double deepest = 0;
    double still_since = std::nan("");
    for (std::size_t i = 0; i < n; ++i) {
        // Samples outside the range are not judged, though they still serve as neighbours for the
        // speed and the median at its edges.
        if (t[i] < from_s || t[i] > to_s) {
            continue;
        }
        const double depth = depth_at(i);
        const double speed = speed_at(i);
        if (std::isnan(first)) {
            first = depth;
            deepest = depth;
        }
        if (interrupted) {
            // `deepest` stays frozen while interrupted, so several stops or turns before the
            // needle gets RESUME_MM past it count as one hesitation.
            if (depth >= deepest + RESUME_MM) {
                ++count;
                interrupted = false;
                deepest = depth;
                still_since = std::nan("");
            }
            continue;
        }
        deepest = std::max(deepest, depth);
        // Once set it stays set: lingering near the starting depth before the needle has advanced
        // by RESUME_MM is no hesitation.
        under_way = under_way || deepest >= first + RESUME_MM;
        if (!under_way) {
            continue;
        }
        // The speed is signed, so moving back counts as not advancing and keeps the stop running.
        if (speed < STOP_SPEED_MM_S) {
            if (std::isnan(still_since)) {
                still_since = t[i];
            }
        } else {
            // A single sample at sufficient speed starts the stop's clock afresh.
            still_since = std::nan("");
        }
        // Takes effect from the next sample on, where the wait for a deeper advance begins.
        interrupted = depth <= deepest - TURN_BACK_MM ||
                      (!std::isnan(still_since) && t[i] - still_since >= STOP_SECONDS);
    }
    return count;
}
