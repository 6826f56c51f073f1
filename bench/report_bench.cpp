// Cost of the progress report for a large class: 500 results files of 20 rows (two exams of ten
// items per student, written by the exam screen's own writer) with their exam records, each item
// with its motion as the precise estimator keeps it (an insertion and a trace of 8 s at 30 fps),
// read, modelled and drawn into a PDF of about 1,000 pages. The target is under 3 s for the whole
// report. Times are wall-clock with the process's CPU time beside them (the report runs on one
// thread), and the reading and modelling alone, to show where the time goes.
//
// Then the memory of orvelin-report itself on a wrong input: one file of a million rows (ten
// students, 62 MB), its peak resident set size as the system counts it for the child process,
// also per byte of input.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "exam_files/exam_record.h"
#include "exam_files/exam_results_file.h"
#include "exam_files/results_reader.h"
#include "report/exam_record_reader.h"
#include "report/report_command.h"
#include "report/report_model.h"
#include "report/report_plan.h"

namespace {

constexpr int FILES = 500;
constexpr int EXAMS_PER_FILE = 2;
constexpr int ITEMS_PER_EXAM = 10;
constexpr double TRACE_SECONDS = 8.0;
constexpr double TRACE_FPS = 30.0;

// An item's motion: at rest, in to the target at `speed` (one pause of a second on the way when
// `hesitant`), at rest until the evaluation and through it.
ItemMotion item_motion(double target, double speed, bool hesitant, std::mt19937& random) {
    std::normal_distribution<double> wobble(0.0, 0.03);
    const double start = 1.0;
    const double travel = target / speed;
    const double pause = hesitant ? 1.0 : 0.0;
    ItemMotion motion;
    motion.insertion = ItemMotion::Insertion{start, start + (hesitant ? travel / 2 : travel), speed,
                                             speed * 1.15, 0.8};
    motion.evaluation_start_s = start + travel + pause + 1.0;
    motion.evaluation_end_s = TRACE_SECONDS;
    for (int frame = 0; frame / TRACE_FPS <= TRACE_SECONDS; ++frame) {
        const double t = frame / TRACE_FPS;
        double moving = std::max(0.0, t - start);
        if (hesitant && moving > travel / 2) {
            moving = std::max(travel / 2, moving - pause);
        }
        motion.trace.push_back({t, std::min(target, moving * speed) + wobble(random), 60.0});
    }
    return motion;
}

QString class_folder() {
    static QTemporaryDir dir;
    static const bool written = [] {
        std::mt19937 random(17);
        std::normal_distribution<double> error(0.0, 3.0);
        std::normal_distribution<double> speed(8.0, 2.0);
        const ExamResultsFile::Header header{QStringLiteral("前期"), QDate(2025, 4, 1),
                                             QStringLiteral("40"), 5.0, 5.0};
        for (int s = 0; s < FILES; ++s) {
            const QString student = QStringLiteral("S%1").arg(s, 4, 10, QLatin1Char('0'));
            for (int e = 0; e < EXAMS_PER_FILE; ++e) {
                std::vector<ExamResultRecord> results;
                ExamRecord record;
                record.exam_name = QStringLiteral("前期");
                record.estimator = QStringLiteral("precise");
                record.student_id = student;
                for (int i = 0; i < ITEMS_PER_EXAM; ++i) {
                    ExamResultRecord r;
                    r.timestamp = QStringLiteral("2025-%1-01 10:%2:00")
                                      .arg(4 + e, 2, 10, QLatin1Char('0'))
                                      .arg(10 + i);
                    r.student_id = student;
                    r.item = i + 1;
                    r.target_depth = 10.0 + 5 * (i % 4);
                    r.target_angle = 90.0 - 15 * (i % 4);
                    r.depth_error = std::round(error(random) * 10) / 10;
                    r.angle_error = std::round(error(random) * 10) / 10;
                    r.measured_depth = r.target_depth + r.depth_error;
                    r.measured_angle = r.target_angle + r.angle_error;
                    r.depth_pass =
                        std::abs(r.depth_error) <= 5 ? QStringLiteral("合") : QStringLiteral("否");
                    r.angle_pass =
                        std::abs(r.angle_error) <= 5 ? QStringLiteral("合") : QStringLiteral("否");
                    results.push_back(r);
                    record.motions.push_back(item_motion(
                        r.measured_depth, std::max(1.0, speed(random)), s % 20 == 0, random));
                }
                record.items = results;
                const QString path = dir.filePath(student + QStringLiteral(".csv"));
                ExamResultsFile::append(path, header, results);
                QFile file(ExamRecord::companion_path(path));
                if (!file.open(QIODevice::Append) ||
                    file.write(record.json_line(QFileInfo(path).fileName())) < 0) {
                    return false;
                }
            }
        }
        return true;
    }();
    (void)written;
    return dir.filePath(QString());
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_ReportOfAClass(benchmark::State& state) {
    const QString folder = class_folder();
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("report.pdf"));
    double cpu = 0;
    for (auto _ : state) {
        const double start = process_cpu_seconds();
        const ReportCommand::Outcome outcome =
            ReportCommand::make({{folder}, pdf, QString(), {}}, QDateTime::currentDateTime());
        cpu += process_cpu_seconds() - start;
        if (outcome.exit_code != 0) {
            state.SkipWithError("the report failed");
        }
    }
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.counters["rows"] = FILES * EXAMS_PER_FILE * ITEMS_PER_EXAM;
    state.counters["pdf_MB"] = double(QFileInfo(pdf).size()) / 1e6;
}

void BM_ReadAndModel(benchmark::State& state) {
    const QString folder = class_folder();
    QStringList paths;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        paths << QDir(folder).filePath(name);
    }
    for (auto _ : state) {
        std::vector<ResultsReader::Contents> files;
        std::vector<ExamRecordReader::Contents> records;
        for (const QString& path : paths) {
            files.push_back(std::get<ResultsReader::Contents>(ResultsReader::read(path)));
            records.push_back(ExamRecordReader::read_beside(path));
        }
        const ReportModel model = ReportModel::build(files, records);
        const ReportPlan plan = ReportPlan::make(model);
        benchmark::DoNotOptimize(plan.pages.size());
    }
}

constexpr int LARGE_ROWS = 1000000;
constexpr int LARGE_STUDENTS = 10;

// One results file of LARGE_ROWS rows: ten students taking exams of ten items, two hours apart.
QString large_file(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("large.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    QByteArray bytes =
        "\xEF\xBB\xBF# 試験情報\r\n試験名,前期\r\n実施日,2020-04-01\r\n鍼体長,40\r\n"
        "深さ許容誤差,5\r\n角度許容誤差,5\r\n\r\n# 結果\r\n"
        "評価時刻,学籍番号,項目,目標深度,目標角度,計測深度,計測角度,深度誤差,角度誤差,深度判定,"
        "角度判定\r\n";
    std::mt19937 random(5);
    std::normal_distribution<double> error(0.0, 3.0);
    const QDateTime start(QDate(2020, 4, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < LARGE_ROWS; ++i) {
        const int k = i / LARGE_STUDENTS;
        const int item = k % 10 + 1;
        const double depth_error = std::round(error(random) * 10) / 10;
        const double angle_error = std::round(error(random) * 10) / 10;
        const int target_depth = 10 + 5 * (item % 4);
        const int target_angle = 90 - 15 * (item % 4);
        bytes += start.addSecs(qint64(k + (k / 10) * 120) * 60)
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                     .toLatin1() +
                 ",S" + QByteArray::number(i % LARGE_STUDENTS).rightJustified(4, '0') + "," +
                 QByteArray::number(item) + "," + QByteArray::number(target_depth) + "," +
                 QByteArray::number(target_angle) + "," +
                 QByteArray::number(target_depth + depth_error) + "," +
                 QByteArray::number(target_angle + angle_error) + "," +
                 QByteArray::number(depth_error) + "," + QByteArray::number(angle_error) + "," +
                 (std::abs(depth_error) <= 5 ? "合" : "否") + "," +
                 (std::abs(angle_error) <= 5 ? "合" : "否") + "\r\n";
    }
    return file.write(bytes) == bytes.size() ? path : QString();
}

void BM_MemoryOfAMillionRows(benchmark::State& state) {
    QTemporaryDir dir;
    const QString input = large_file(dir);
    if (input.isEmpty()) {
        state.SkipWithError("cannot write the input");
        return;
    }
    for (auto _ : state) {
        QProcess report;
        report.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        report.start(QStringLiteral(ORVELIN_REPORT_BIN),
                     {input, QStringLiteral("-o"), dir.filePath(QStringLiteral("large.pdf")),
                      QStringLiteral("--csv"), dir.filePath(QStringLiteral("table.csv"))});
        if (!report.waitForFinished(-1) || report.exitCode() != 0) {
            state.SkipWithError("the report failed");
        }
    }
    // The largest child so far; the report is the only child this tool starts.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double peak_bytes = double(usage.ru_maxrss) * 1024.0;
    const double input_bytes = double(QFileInfo(input).size());
    state.counters["rows"] = LARGE_ROWS;
    state.counters["input_MB"] = input_bytes / 1e6;
    state.counters["peak_rss_MB"] = peak_bytes / 1e6;
    state.counters["rss_per_input_byte"] = peak_bytes / input_bytes;
    state.counters["pdf_MB"] =
        double(QFileInfo(dir.filePath(QStringLiteral("large.pdf"))).size()) / 1e6;
}

}  // namespace

BENCHMARK(BM_ReportOfAClass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_ReadAndModel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryOfAMillionRows)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // Charts need a QApplication; the benchmark needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
