/*
 * Turns the rows read from results files into one model of students, their exams, pass rates per
 * item and tolerance checks. The Builder takes one file at a time: begin_file, then its records,
 * its rows and last its headers, because rows refer to header blocks by the position these will
 * get. finish then uses up the builder: it sorts students, sets repeated rows aside, cuts the rest
 * into exams and sums them up. Rows, students, exams and motions refer to each other by index, so
 * any reordering must renumber them. Other functions turn rows into text and value lists into
 * chart data.
 */
#include "report/report_model.h"

#include "exam_files/number_format.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace {

// These marks are compared on reading and written back by record(). Anything other than the pass
// mark counts as failed.
const QString REPORT_PASS = QStringLiteral("合");
const QString REPORT_FAIL = QStringLiteral("否");
constexpr qint64 SECONDS_PER_DAY = 24 * 60 * 60;

// The control character between the parts keeps them from running together. records() and row()
// must both build their keys here, since the lookup compares the timestamp as text.
QString record_key(const QString& student_id, const QString& timestamp, int item) {
    return student_id + u'\x1f' + timestamp + u'\x1f' + QString::number(item);
}

// Tells whether two rows hold the same exam result. File, line, header and motion are left out, so
// that the same row exported to two files counts as a repeat. The sign bit is compared as well
// because 0.0 == -0.0 holds in C++, and such rows are kept apart.
bool same_record(const ReportModel::Row& a, const ReportModel::Row& b) {
    const auto bits = [](double v) { return std::make_pair(v, std::signbit(v)); };
    return a.time == b.time && a.student == b.student && a.item == b.item &&
           bits(a.target_depth) == bits(b.target_depth) &&
           bits(a.target_angle) == bits(b.target_angle) &&
           bits(a.measured_depth) == bits(b.measured_depth) &&
           bits(a.measured_angle) == bits(b.measured_angle) &&
           bits(a.depth_error) == bits(b.depth_error) &&
           bits(a.angle_error) == bits(b.angle_error) && a.depth_pass == b.depth_pass &&
           a.angle_pass == b.angle_pass;
}

// The reader has checked the form "yyyy-MM-dd HH:mm:ss" and that it is a real date and time.
// Counted without a time zone (as UTC), so that no daylight-saving change moves a row; and read
// by hand, since QDateTime's parser takes longer than everything else the model does.
qint64 seconds_of(const QString& timestamp) {
    // The positions are those of the fixed form. For "2024-03-05 09:07:30" the time part gives 9 *
    // 3600 + 7 * 60 + 30 = 32850 seconds.
    const auto number = [&timestamp](int from, int length) {
        return QStringView(timestamp).mid(from, length).toInt();
    };
    // toJulianDay() is 64 bits wide and so is the product; a present-day day number times 86400
    // would overflow an int.
    return QDate(number(0, 4), number(5, 2), number(8, 2)).toJulianDay() * SECONDS_PER_DAY +
           number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
}

}  // namespace

// Reverses seconds_of: a remainder of 32850 seconds gives 32850 / 3600 = 9, 32850 / 60 % 60 = 7
// and 32850 % 60 = 30, thus 09:07:30. The zero padding restores the exact text that was read.
QString ReportModel::timestamp(const Row& row) {
    const QDate date = QDate::fromJulianDay(row.time / SECONDS_PER_DAY);
    const auto seconds = static_cast<int>(row.time % SECONDS_PER_DAY);
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QChar(u'0')); };
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(date.year(), 4, 10, QChar(u'0'))
        .arg(two(date.month()), two(date.day()), two(seconds / 3600), two(seconds / 60 % 60),
             two(seconds % 60));
}

// UTC matches the way seconds_of counts. The milliseconds of a day stay below 86,400,000 and so
// fit an int.
QDateTime ReportModel::time(const Row& row) {
    return QDateTime(
        QDate::fromJulianDay(row.time / SECONDS_PER_DAY),
        QTime::fromMSecsSinceStartOfDay(static_cast<int>(row.time % SECONDS_PER_DAY) * 1000),
        Qt::UTC);
}

// Narrows the range in which the tolerance must lie. A pass with an error of -3.0 raises the lower
// end to at least 3.0 less the slack; a fail at 5.0 brings the upper end down to at most 5.0 plus
// the slack. The slack allows for errors that were rounded before they were written.
void ReportModel::ToleranceBounds::add(double error, bool passed) {
    const double size = std::abs(error);
    if (passed) {
        lower = std::max(lower, size - ROUNDING_SLACK);
    } else {
        upper = std::min(upper, size + ROUNDING_SLACK);
    }
}

QString ReportModel::bounds_text(const ToleranceBounds& bounds, const QString& unit) {
    const auto value = [&unit](double v) {
        return NumberFormat::fixed(v, 2) + (unit.isEmpty() ? QString() : u' ' + unit);
    };
    // This is asked before the range below, which would otherwise print ends that exclude each
    // other.
    if (bounds.contradictory()) {
        return QStringLiteral("合否が食い違う");
    }
    if (bounds.has_lower() && bounds.has_upper()) {
        return QStringLiteral("%1 以上 %2 未満").arg(value(bounds.lower), value(bounds.upper));
    }
    if (bounds.has_lower()) {
        return QStringLiteral("%1 以上").arg(value(bounds.lower));
    }
    if (bounds.has_upper()) {
        return QStringLiteral("%1 未満").arg(value(bounds.upper));
    }
    return QString();
}

// Words one contradiction: a passed row with an error of 6.2 mm against a tolerance of 5 is said
// to lie outside ±5 mm, a failed row to lie inside. It looks up the row by its index, which stays
// valid because finish() renumbers students but does not move rows.
QString ReportModel::contradiction_text(const Contradiction& contradiction) const {
    const Row& row = rows[static_cast<std::size_t>(contradiction.row)];
    const bool passed = contradiction.depth ? row.depth_pass : row.angle_pass;
    const double error = contradiction.depth ? row.depth_error : row.angle_error;
    const QString unit = contradiction.depth ? QStringLiteral(" mm") : QStringLiteral("°");
    return QStringLiteral("%1 %2 項目 %3: %4 %5（誤差 %6%7）が許容誤差 ±%8%7 の%9")
        .arg(students[static_cast<std::size_t>(row.student)].student_id, timestamp(row))
        .arg(row.item)
        .arg(contradiction.depth ? QStringLiteral("深度") : QStringLiteral("角度"),
             passed ? REPORT_PASS : REPORT_FAIL, NumberFormat::signed_fixed(error, 1), unit,
             QString::number(contradiction.tolerance, 'g', 6),
             passed ? QStringLiteral("外側") : QStringLiteral("内側"));
}

// Rebuilds the full record from the compact row. The student number comes from the students list,
// so the row's index must match that list's present order.
ExamResultRecord ReportModel::record(const Row& row) const {
    ExamResultRecord r;
    r.timestamp = timestamp(row);
    r.student_id = students[static_cast<std::size_t>(row.student)].student_id;
    r.item = row.item;
    r.target_depth = row.target_depth;
    r.target_angle = row.target_angle;
    r.measured_depth = row.measured_depth;
    r.measured_angle = row.measured_angle;
    r.depth_error = row.depth_error;
    r.angle_error = row.angle_error;
    r.depth_pass = row.depth_pass ? REPORT_PASS : REPORT_FAIL;
    r.angle_pass = row.angle_pass ? REPORT_PASS : REPORT_FAIL;
    return r;
}

// Notes how long the shared lists are, so that drop_file() can cut them back, and clears the
// lookups, so that records and header blocks of one file do not name rows of the next.
void ReportModel::Builder::begin_file(const QString& path) {
    model_.files.push_back(path);
    file_rows_ = 0;
    file_skipped_ = 0;
    file_first_info_ = model_.exam_infos.size();
    file_first_motion_ = model_.motions.size();
    record_item_list_.clear();
    record_items_.clear();
    record_exams_.clear();
    record_infos_.clear();
    header_covers_.clear();
}

void ReportModel::Builder::records(const ExamRecordReader::Contents& records) {
    record_exams_ = records.exams;
    // -1 means that no row has used this exam yet. row() adds its ExamInfo at first use, so an
    // exam without matching rows adds none to the model.
    record_infos_.assign(record_exams_.size(), -1);
    record_item_list_ = records.items;
    for (std::size_t i = 0; i < record_item_list_.size(); ++i) {
        const ExamRecordReader::Item& item = record_item_list_[i];
        // An exam exported twice has its record twice: the first names the rows.
        record_items_.insert(record_key(item.student_id, item.evaluated_at, item.item),
                             static_cast<int>(i));
    }
}

// Returns the ExamInfo index for a header block of the current file and creates the entry on first
// use. With two blocks from earlier files, block 1 of this file gets position 3. Name, date and
// tolerances stay empty until finish(), because the blocks themselves arrive after the rows.
int ReportModel::Builder::_header_info(int header) {
    if (header_covers_.size() <= static_cast<std::size_t>(header)) {
        header_covers_.resize(static_cast<std::size_t>(header) + 1);
    }
    HeaderCover& cover = header_covers_[static_cast<std::size_t>(header)];
    if (cover.info < 0) {
        cover.info = static_cast<int>(model_.exam_infos.size());
        ExamInfo info;
        info.source = ExamInfo::Source::HEADER;
        // The file's header blocks are added after the file, behind those of the files before.
        info.header = static_cast<int>(model_.headers.size()) + header;
        model_.exam_infos.push_back(info);
    }
    return cover.info;
}

// Stores one row and finds out which exam information names it: that of a matching record first,
// else that of a header block still covering it. A row with neither keeps its default info.
void ReportModel::Builder::row(ResultsReader::Row&& read) {
    const ExamResultRecord& r = read.record;
    Row row;
    row.time = seconds_of(r.timestamp);
    row.target_depth = r.target_depth;
    row.target_angle = r.target_angle;
    row.measured_depth = r.measured_depth;
    row.measured_angle = r.measured_angle;
    row.depth_error = r.depth_error;
    row.angle_error = r.angle_error;
    row.item = r.item;
    row.file = static_cast<int>(model_.files.size()) - 1;
    // The file's header blocks are added after the file, behind those of the files before it.
    row.header = read.header ? static_cast<int>(model_.headers.size()) + *read.header : -1;
    row.line = read.line;
    row.depth_pass = r.depth_pass == REPORT_PASS;
    row.angle_pass = r.angle_pass == REPORT_PASS;
    // Students are numbered as they first appear, across all files. finish() renumbers them by
    // student number.
    auto found = student_index_.constFind(r.student_id);
    if (found == student_index_.constEnd()) {
        found = student_index_.insert(r.student_id, static_cast<int>(model_.students.size()));
        model_.students.push_back(Student{r.student_id, {}, {}});
    }
    row.student = *found;

    int record_exam = -1;
    if (!record_items_.isEmpty()) {
        // The key is only built when the file has records, which spares the string work for every
        // row of a file without them.
        const int found_item =
            record_items_.value(record_key(r.student_id, r.timestamp, r.item), -1);
        if (found_item >= 0) {
            const ExamRecordReader::Item& item =
                record_item_list_[static_cast<std::size_t>(found_item)];
            record_exam = item.exam;
            if (item.motion) {
                row.motion = static_cast<int>(model_.motions.size());
                model_.motions.push_back(item.insertion);
            }
        }
    }
    if (record_exam >= 0) {
        // This is a reference, so the index assigned below is remembered and the exam's later rows
        // share the same ExamInfo.
        int& info = record_infos_[static_cast<std::size_t>(record_exam)];
        if (info < 0) {
            const ExamRecordReader::Exam& exam =
                record_exams_[static_cast<std::size_t>(record_exam)];
            info = static_cast<int>(model_.exam_infos.size());
            model_.exam_infos.push_back(ExamInfo{ExamInfo::Source::RECORD, -1, exam.exam_name,
                                                 exam.started_at.left(10), exam.tolerance_depth,
                                                 exam.tolerance_angle});
        }
        row.info = info;
    }
    // A header block is written with a file's first export only: it names the rows of that
    // export, which end where the student changes, time runs back (the same exam exported
    // again) or pauses longer than an exam does, or a record names the rows.
    if (read.header) {
        // _header_info may enlarge header_covers_ and move its elements, so it has to run before
        // the reference to the cover is taken.
        const int info = _header_info(*read.header);
        HeaderCover& cover = header_covers_[static_cast<std::size_t>(*read.header)];
        if (record_exam >= 0) {
            // No branch leads out of ENDED. Once a record has named a row, later rows under this
            // block no longer take the header's information, even those without a record.
            cover.state = HeaderCover::State::ENDED;
        } else if (cover.state == HeaderCover::State::WAITING) {
            // The first row that no record names starts the cover and fixes its student. If rows
            // of student A, A and B follow each other without a long pause, the first two get the
            // header's information and the third ends the cover.
            cover.state = HeaderCover::State::COVERING;
            cover.student = row.student;
        } else if (cover.state == HeaderCover::State::COVERING &&
                   (cover.student != row.student || row.time < cover.last ||
                    row.time - cover.last > EXAM_GAP_MINUTES * 60)) {
            cover.state = HeaderCover::State::ENDED;
        }
        // Kept for every row under the block, since the next row's pause is measured from the row
        // just before it.
        cover.last = row.time;
        if (record_exam < 0 && cover.state == HeaderCover::State::COVERING) {
            row.info = info;
        }
    }
    model_.rows.push_back(row);
    ++file_rows_;
}

// To be called after the last row of the file. Called earlier, it would lengthen the list from
// which row() works out header positions, and the rows would point behind their own blocks.
void ReportModel::Builder::headers(std::vector<ResultsReader::Header>&& headers) {
    for (ResultsReader::Header& header : headers) {
        model_.headers.push_back(std::move(header));
    }
}

// Counted per file as well, so that drop_file() can take back just this file's share.
void ReportModel::Builder::skipped(int count) {
    file_skipped_ += count;
    model_.skipped_count += count;
}

// Takes back what the current file has added: with 120 rows stored and 20 of them from this file,
// 100 remain. It must be called before headers(), as header blocks are not removed here. Students
// stay in the list, since their indexes are in use; finish() leaves out those without rows.
void ReportModel::Builder::drop_file() {
    model_.rows.resize(model_.rows.size() - static_cast<std::size_t>(file_rows_));
    model_.exam_infos.resize(file_first_info_);
    model_.motions.resize(file_first_motion_);
    model_.skipped_count -= file_skipped_;
    model_.files.pop_back();
    file_rows_ = 0;
    file_skipped_ = 0;
}

ReportModel ReportModel::Builder::finish() && {
    ReportModel model = std::move(model_);
    model.file_count = static_cast<int>(model.files.size());
    // All header blocks are in place by now. Their details must be filled in before the exams are
    // cut, which copies the names and checks the tolerances. A tolerance that cannot be read as a
    // number stays unset and is not checked.
    for (ExamInfo& info : model.exam_infos) {
        if (info.source == ExamInfo::Source::HEADER) {
            const ResultsReader::Header& header =
                model.headers[static_cast<std::size_t>(info.header)];
            info.exam_name = header.exam_name;
            info.exam_date = header.exam_date;
            info.tolerance_depth = NumberFormat::read_real(header.tolerance_depth);
            info.tolerance_angle = NumberFormat::read_real(header.tolerance_angle);
        }
    }

    // By student number.
    std::vector<int> order(model.students.size());
    for (std::size_t s = 0; s < order.size(); ++s) {
        order[s] = static_cast<int>(s);
    }
    // Student numbers are compared as text, so "10" comes before "9". They are unique, and a plain
    // sort therefore gives a definite order.
    std::sort(order.begin(), order.end(), [&model](int a, int b) {
        return model.students[static_cast<std::size_t>(a)].student_id <
               model.students[static_cast<std::size_t>(b)].student_id;
    });
    // Maps old student indexes to new ones. Students read as C, A, B give the order 1, 2, 0 and
    // the positions 2, 0, 1.
    std::vector<int> position(model.students.size());
    std::vector<Student> students;
    students.reserve(model.students.size());
    for (int s : order) {
        position[static_cast<std::size_t>(s)] = static_cast<int>(students.size());
        students.push_back(std::move(model.students[static_cast<std::size_t>(s)]));
    }
    model.students.clear();
    for (std::size_t r = 0; r < model.rows.size(); ++r) {
        Row& row = model.rows[r];
        row.student = position[static_cast<std::size_t>(row.student)];
        students[static_cast<std::size_t>(row.student)].entries.push_back(static_cast<int>(r));
    }

    using ItemKey = std::tuple<int, double, double>;
    // An item number with other targets gets an entry of its own. The map keeps the entries
    // ordered by item, then depth, then angle, and item_rates takes over that order.
    std::map<ItemKey, ItemRate> rates;
    // Rows dropped as repeats, with the row they repeat: they belong to its exam.
    std::vector<std::pair<int, int>> repeats;
    const auto note_contradiction = [&model](int r, bool depth, double tolerance) {
        // Every contradiction is counted, but only the first MAX_NAMED_CONTRADICTIONS are stored
        // for naming.
        if (model.contradiction_count++ < MAX_NAMED_CONTRADICTIONS) {
            model.contradictions.push_back({r, depth, tolerance});
        }
    };
    for (Student& student : students) {
        const auto time_of = [&model](int r) {
            return model.rows[static_cast<std::size_t>(r)].time;
        };
        // The sort is stable, so rows of the same second stay in reading order and the copy read
        // first is the one kept.
        std::stable_sort(student.entries.begin(), student.entries.end(),
                         [&time_of](int a, int b) { return time_of(a) < time_of(b); });
        // Duplicates of an exported exam have the same evaluation time, so they sit together.
        std::vector<int> kept;
        kept.reserve(student.entries.size());
        for (int r : student.entries) {
            const Row& row = model.rows[static_cast<std::size_t>(r)];
            int repeated = -1;
            // Looks back only through kept rows of the same second, not through the student's
            // whole history.
            for (auto earlier = kept.rbegin();
                 repeated < 0 && earlier != kept.rend() && time_of(*earlier) == row.time;
                 ++earlier) {
                if (same_record(model.rows[static_cast<std::size_t>(*earlier)], row)) {
                    repeated = *earlier;
                }
            }
            if (repeated >= 0) {
                // The repeat stays in model.rows but not in the student's entries, so it enters no
                // count of exams or passes.
                ++model.duplicate_count;
                repeats.emplace_back(r, repeated);
            } else {
                kept.push_back(r);
            }
        }
        student.entries = std::move(kept);

        // The zero is never compared with a row's time, because the test for an empty exam list
        // comes first.
        qint64 exam_end = 0;
        for (int r : student.entries) {
            Row& row = model.rows[static_cast<std::size_t>(r)];
            // A pause longer than an exam, or rows of another exam (told by its record or
            // header) begin a new one.
            if (student.exams.empty() || row.time - exam_end > EXAM_GAP_MINUTES * 60 ||
                row.info != student.exams.back().info) {
                const QDateTime start = time(row);
                Exam exam;
                exam.start = start;
                exam.end = start;
                exam.info = row.info;
                if (const ExamInfo* info = model.info(row)) {
                    exam.exam_name = info->exam_name;
                }
                student.exams.push_back(exam);
            }
            Exam& exam = student.exams.back();
            row.exam = static_cast<int>(student.exams.size()) - 1;
            exam.end = time(row);
            // The pause is measured from the latest row and not from the start, so a long exam
            // stays whole as long as its rows follow closely.
            exam_end = row.time;
            ++exam.items;
            exam.depth_passes += row.depth_pass ? 1 : 0;
            exam.angle_passes += row.angle_pass ? 1 : 0;
            // Only rows that pass both count here. One row passing depth alone and one passing
            // angle alone give one depth pass, one angle pass and no pass.
            exam.passes += row.depth_pass && row.angle_pass ? 1 : 0;
            // The signed sum shows which way the depth errors lean, the absolute sum how large
            // they are: +2 and -2 give 0 and 4.
            exam.depth_error_sum += row.depth_error;
            exam.depth_abs_sum += std::abs(row.depth_error);
            exam.angle_abs_sum += std::abs(row.angle_error);
            exam.depth_bounds.add(row.depth_error, row.depth_pass);
            exam.angle_bounds.add(row.angle_error, row.angle_pass);

            if (const ExamInfo* info = model.info(row)) {
                // Beyond what rounding the error to one decimal explains.
                const auto contradicts = [](double error, bool passed, double tolerance) {
                    const double size = std::abs(error);
                    constexpr double EPSILON = 1e-9;
                    // A passed row must lie clearly outside the tolerance, a failed one clearly
                    // inside. An error of exactly 5.0 against a tolerance of 5 contradicts neither
                    // result. EPSILON absorbs floating-point noise in the sums.
                    return passed ? size - ROUNDING_SLACK > tolerance + EPSILON
                                  : size + ROUNDING_SLACK < tolerance - EPSILON;
                };
                if (info->tolerance_depth) {
                    ++model.depth_tolerance_rows[*info->tolerance_depth];
                    if (contradicts(row.depth_error, row.depth_pass, *info->tolerance_depth)) {
                        note_contradiction(r, true, *info->tolerance_depth);
                    }
                }
                if (info->tolerance_angle) {
                    ++model.angle_tolerance_rows[*info->tolerance_angle];
                    if (contradicts(row.angle_error, row.angle_pass, *info->tolerance_angle)) {
                        note_contradiction(r, false, *info->tolerance_angle);
                    }
                }
                model.record_rows += info->source == ExamInfo::Source::RECORD ? 1 : 0;
            } else {
                // Without exam information there is no stated tolerance to check against, but the
                // row still counts in the rates and error lists below.
                ++model.unknown_rows;
            }

            ItemRate& rate = rates[ItemKey{row.item, row.target_depth, row.target_angle}];
            rate.item = row.item;
            rate.target_depth = row.target_depth;
            rate.target_angle = row.target_angle;
            ++rate.count;
            rate.depth_passes += row.depth_pass ? 1 : 0;
            rate.angle_passes += row.angle_pass ? 1 : 0;
            rate.passes += row.depth_pass && row.angle_pass ? 1 : 0;
            // Both lists are filled by student number and then by time, with repeats left out.
            model.depth_errors.push_back(row.depth_error);
            model.angle_errors.push_back(row.angle_error);
            if (row.motion >= 0) {
                ++model.motion_rows;
                if (model.insertion(row)) {
                    ++model.insertion_rows;
                    ++student.insertions;
                }
            }
        }
        for (const Exam& exam : student.exams) {
            model.unknown_exams += exam.known() ? 0 : 1;
        }
        model.row_count += static_cast<int>(student.entries.size());
        model.exam_count += static_cast<int>(student.exams.size());
    }
    // This has to wait until every kept row has its exam. The row repeated is itself a kept one,
    // so a single step finds the exam.
    for (const auto& [repeat, original] : repeats) {
        model.rows[static_cast<std::size_t>(repeat)].exam =
            model.rows[static_cast<std::size_t>(original)].exam;
    }
    // Picks the tolerance that applies to the most rows. The map runs upwards and only a larger
    // count replaces the best, so on a tie such as 10 rows each for 5 and 8 the smaller value, 5,
    // wins. Without any stated tolerance the default remains.
    const auto most_rows = [](const std::map<double, int>& counts) {
        double best = DEFAULT_TOLERANCE;
        int best_count = 0;
        for (const auto& [value, count] : counts) {
            if (count > best_count) {
                best = value;
                best_count = count;
            }
        }
        return best;
    };
    model.tolerance_depth = most_rows(model.depth_tolerance_rows);
    model.tolerance_angle = most_rows(model.angle_tolerance_rows);

    // A student of a dropped file only has no rows and goes; the rows follow the others.
    std::vector<int> kept_position(students.size(), -1);
    for (std::size_t s = 0; s < students.size(); ++s) {
        if (!students[s].entries.empty()) {
            kept_position[s] = static_cast<int>(model.students.size());
            model.students.push_back(std::move(students[s]));
        }
    }
    // If no student was left out, the positions have not changed and the rows need no update.
    // Otherwise no row receives -1, since a student's first row is always kept.
    if (model.students.size() != students.size()) {
        for (Row& row : model.rows) {
            row.student = kept_position[static_cast<std::size_t>(row.student)];
        }
    }
    for (auto& [key, rate] : rates) {
        model.item_rates.push_back(rate);
    }
    return model;
}

// Feeds files already read through the Builder in the order it needs. The list of records may be
// shorter than that of files, or empty. Rows and headers are copied because the Builder takes them
// as rvalues and the input is const.
ReportModel ReportModel::build(const std::vector<ResultsReader::Contents>& files,
                               const std::vector<ExamRecordReader::Contents>& records) {
    Builder builder;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const ResultsReader::Contents& file = files[f];
        builder.begin_file(file.path);
        if (f < records.size()) {
            builder.records(records[f]);
        }
        for (const ResultsReader::Row& row : file.rows) {
            builder.row(ResultsReader::Row(row));
        }
        builder.headers(std::vector<ResultsReader::Header>(file.headers));
        builder.skipped(static_cast<int>(file.skipped.size()));
    }
    return std::move(builder).finish();
}

// Thins a long series for drawing without losing its peaks. Ten values with max_points 4 make two
// runs of five, and each gives its smallest and largest value. The x of a point is its position
// counted from 1.
QList<QPointF> ReportModel::curve(const std::vector<double>& values, int max_points) {
    QList<QPointF> points;
    const std::size_t count = values.size();
    const auto point = [&values](std::size_t i) { return QPointF(double(i + 1), values[i]); };
    if (count <= static_cast<std::size_t>(max_points)) {
        points.reserve(static_cast<qsizetype>(count));
        for (std::size_t i = 0; i < count; ++i) {
            points.append(point(i));
        }
        return points;
    }
    const auto runs = static_cast<std::size_t>(std::max(1, max_points / 2));
    points.reserve(static_cast<qsizetype>(2 * runs));
    for (std::size_t run = 0; run < runs; ++run) {
        const std::size_t from = run * count / runs;
        const std::size_t to = (run + 1) * count / runs;
        const auto [low, high] =
            std::minmax_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                                values.begin() + static_cast<std::ptrdiff_t>(to));
        // The two points are put in order of position, not of value, so that x keeps rising along
        // the line.
        const auto first = static_cast<std::size_t>(std::min(low, high) - values.begin());
        const auto second = static_cast<std::size_t>(std::max(low, high) - values.begin());
        points.append(point(first));
        // minmax_element returns the first smallest and the last largest value, so a flat run
        // still gives both its ends. The points coincide only in a run of one value.
        if (second != first) {
            points.append(point(second));
        }
    }
    return points;
}

// Counts values in bins of a round width, symmetric about zero and wide enough for the tolerance
// too. With a reach of 7.3 and max_bins 20, the raw width 0.73 is rounded up to 1, and 16 bins run
// from -8 to 8.
ReportModel::Histogram ReportModel::histogram(const std::vector<double>& values, double tolerance,
                                              int max_bins) {
    double reach = std::abs(tolerance);
    for (double v : values) {
        if (std::isfinite(v)) {
            reach = std::max(reach, std::abs(v));
        }
    }
    // With a tolerance of zero and no other value, the logarithm below would have no finite
    // result.
    if (reach == 0.0) {
        reach = 1.0;
    }
    // Half the bins on either side of zero.
    const int half = std::max(1, max_bins / 2);
    const double raw = reach / half;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double width = 10.0 * power;
    for (double step : {0.5, 1.0, 2.0, 5.0, 10.0}) {
        if (step * power >= raw) {
            width = step * power;
            break;
        }
    }
    // The outermost bin holds the largest value even when it lies on the edge.
    int side = static_cast<int>(std::ceil(reach / width));
    // With a reach of 8.0 and a width of 1, side grows from 8 to 9, so that the value 8.0 falls in
    // the bin from 8 to 9.
    if (side * width <= reach) {
        ++side;
    }
    side = std::min(side, half);
    Histogram histogram;
    histogram.bin_width = width;
    histogram.start = -side * width;
    histogram.counts.assign(static_cast<std::size_t>(2 * side), 0);
    for (double v : values) {
        // NaN and infinity have no bin, and converting them to an integer would be undefined.
        if (!std::isfinite(v)) {
            continue;
        }
        auto bin = static_cast<long long>(std::floor((v - histogram.start) / width));
        // Needed when side was cut back to half: with a reach of 10, ten bins a side and a width
        // of 1, the value 10.0 works out as bin 20 and is counted in the last one, 19.
        bin = std::clamp<long long>(bin, 0, static_cast<long long>(histogram.counts.size()) - 1);
        ++histogram.counts[static_cast<std::size_t>(bin)];
    }
    return histogram;
}
