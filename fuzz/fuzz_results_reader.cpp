// Two properties of the results reader that the progress report relies on.
//
// Mode byte bit 0 set: the rest is any file at all; reading it never fails in
// a way other than a Failure, and every row and skipped row it reports starts
// on a line of the text, each on a line of its own.
//
// Bit 0 clear: the rest describes an exam's records, which are written as the
// exam screen writes them (with the header block when bit 1 is set, a second
// export appended when bit 2 is set, CR LF or bare LF line ends by bit 3) and
// read back; every record must come back exactly, reals to the bit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QDate>
#include <QString>

#include "byte_reader.h"
#include "exam_files/exam_results_file.h"
#include "exam_files/results_reader.h"
#include "fuzz_check.h"

namespace {

QString text_from(ByteReader& in) {
    const auto bytes = in.bytes(in.u8() % 16);
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
}

double real_from(ByteReader& in) {
    std::uint8_t raw[8] = {};
    const auto bytes = in.bytes(8);
    std::memcpy(raw, bytes.data(), bytes.size());
    double value = 0.0;
    std::memcpy(&value, raw, sizeof value);
    return std::isfinite(value) ? value : 0.0;
}

ExamResultRecord record_from(ByteReader& in) {
    ExamResultRecord record;
    const int second = in.u8() % 60;
    record.timestamp = QStringLiteral("2025-%1-%2 %3:%4:%5")
                           .arg(1 + in.u8() % 12, 2, 10, QChar(u'0'))
                           .arg(1 + in.u8() % 28, 2, 10, QChar(u'0'))
                           .arg(in.u8() % 24, 2, 10, QChar(u'0'))
                           .arg(in.u8() % 60, 2, 10, QChar(u'0'))
                           .arg(second, 2, 10, QChar(u'0'));
    record.student_id = text_from(in);
    record.item = static_cast<int>(in.u16()) - 1000;
    for (double* real : {&record.target_depth, &record.target_angle, &record.measured_depth,
                         &record.measured_angle, &record.depth_error, &record.angle_error}) {
        *real = real_from(in);
    }
    const std::uint8_t marks = in.u8();
    record.depth_pass = marks & 1 ? QStringLiteral("合") : QStringLiteral("否");
    record.angle_pass = marks & 2 ? QStringLiteral("合") : QStringLiteral("否");
    return record;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_record(const ExamResultRecord& a, const ExamResultRecord& b) {
    return a.timestamp == b.timestamp && a.student_id == b.student_id && a.item == b.item &&
           same_bits(a.target_depth, b.target_depth) && same_bits(a.target_angle, b.target_angle) &&
           same_bits(a.measured_depth, b.measured_depth) &&
           same_bits(a.measured_angle, b.measured_angle) &&
           same_bits(a.depth_error, b.depth_error) && same_bits(a.angle_error, b.angle_error) &&
           a.depth_pass == b.depth_pass && a.angle_pass == b.angle_pass;
}

void check_any_file(const QByteArray& bytes) {
    const auto read = ResultsReader::parse(bytes, QStringLiteral("fuzz.csv"));
    const auto* contents = std::get_if<ResultsReader::Contents>(&read);
    if (!contents) return;
    const int lines = static_cast<int>(bytes.count('\n') + bytes.count('\r')) + 1;
    for (const auto& row : contents->rows) {
        FUZZ_REQUIRE(row.line >= 1 && row.line <= lines);
        FUZZ_REQUIRE(!row.header || (*row.header >= 0 &&
                                     *row.header < static_cast<int>(contents->headers.size())));
    }
    for (const auto& skipped : contents->skipped) {
        FUZZ_REQUIRE(skipped.line >= 1 && skipped.line <= lines);
    }
    // Each row is read once, also after a stray quote sent the reader back to the next line:
    // rows and skipped rows begin on ever later lines, never on the same one.
    std::vector<int> begun;
    for (const auto& row : contents->rows) begun.push_back(row.line);
    for (const auto& skipped : contents->skipped) begun.push_back(skipped.line);
    std::sort(begun.begin(), begun.end());
    FUZZ_REQUIRE(std::adjacent_find(begun.begin(), begun.end()) == begun.end());
    for (std::size_t i = 1; i < contents->rows.size(); ++i) {
        FUZZ_REQUIRE(contents->rows[i - 1].line < contents->rows[i].line);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const std::uint8_t mode = in.u8();
    if (mode & 1) {
        const auto rest = in.rest();
        check_any_file(QByteArray(reinterpret_cast<const char*>(rest.data()),
                                  static_cast<qsizetype>(rest.size())));
        return 0;
    }
    const bool with_header = mode & 2;
    const bool two_exports = mode & 4;
    const bool bare_lf = mode & 8;

    std::vector<ExamResultRecord> records;
    const int count = 1 + in.u8() % 6;
    for (int i = 0; i < count; ++i) records.push_back(record_from(in));

    ExamResultsFile::Header header;
    header.exam_name = text_from(in);
    header.export_date = QDate(2025, 7, 8);
    header.needle_length = QStringLiteral("40");
    // A file begins with the byte-order mark, header block or not.
    QByteArray bytes("\xEF\xBB\xBF");
    if (with_header) bytes += ExamResultsFile::header_block(header);
    bytes += ExamResultsFile::result_rows(records);
    if (two_exports) bytes += ExamResultsFile::result_rows(records);
    // Line ends inside quoted fields must stay as written, so only files without any are
    // converted.
    bool texts_have_line_ends =
        header.exam_name.contains(u'\r') || header.exam_name.contains(u'\n');
    for (const ExamResultRecord& record : records) {
        texts_have_line_ends = texts_have_line_ends || record.student_id.contains(u'\r') ||
                               record.student_id.contains(u'\n');
    }
    if (bare_lf && !texts_have_line_ends) bytes.replace("\r\n", "\n");

    const auto read = ResultsReader::parse(bytes, QStringLiteral("fuzz.csv"));
    const auto* contents = std::get_if<ResultsReader::Contents>(&read);
    FUZZ_REQUIRE(contents != nullptr);
    FUZZ_REQUIRE(contents->skipped.empty());
    const std::size_t copies = two_exports ? 2 : 1;
    FUZZ_REQUIRE(contents->rows.size() == records.size() * copies);
    for (std::size_t i = 0; i < contents->rows.size(); ++i) {
        FUZZ_REQUIRE(same_record(contents->rows[i].record, records[i % records.size()]));
    }
    if (with_header) {
        FUZZ_REQUIRE(contents->headers.size() == 1);
        FUZZ_REQUIRE(contents->headers.front().exam_name == header.exam_name);
    }
    return 0;
}
