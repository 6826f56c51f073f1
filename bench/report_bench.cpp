// Cost of the progress report for a large class: 500 results files of 20 rows (two exams of ten
// items per student, written by the exam screen's own writer), read, modelled and drawn into a
// PDF of about 500 pages. The target is under 3 s for the whole report. Times are wall-clock with
// the process's CPU time beside them (the report runs on one thread), and the reading and
// modelling alone, to show where the time goes.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "exam_files/exam_results_file.h"
#include "exam_files/results_reader.h"
#include "report/report_command.h"
#include "report/report_model.h"
#include "report/report_plan.h"

namespace {

constexpr int FILES = 500;
constexpr int EXAMS_PER_FILE = 2;
constexpr int ITEMS_PER_EXAM = 10;

QString class_folder() {
    static QTemporaryDir dir;
    static const bool written = [] {
        std::mt19937 random(17);
        std::normal_distribution<double> error(0.0, 3.0);
        const ExamResultsFile::Header header{QStringLiteral("前期"), QDate(2025, 4, 1),
                                             QStringLiteral("40"), 5.0, 5.0};
        for (int s = 0; s < FILES; ++s) {
            const QString student = QStringLiteral("S%1").arg(s, 4, 10, QLatin1Char('0'));
            for (int e = 0; e < EXAMS_PER_FILE; ++e) {
                std::vector<ExamResultRecord> results;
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
                }
                ExamResultsFile::append(dir.filePath(student + QStringLiteral(".csv")), header,
                                        results);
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
            ReportCommand::make({{folder}, pdf, QString()}, QDateTime::currentDateTime());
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
        for (const QString& path : paths) {
            files.push_back(std::get<ResultsReader::Contents>(ResultsReader::read(path)));
        }
        const ReportModel model = ReportModel::build(files);
        const ReportPlan plan = ReportPlan::make(model);
        benchmark::DoNotOptimize(plan.pages.size());
    }
}

}  // namespace

BENCHMARK(BM_ReportOfAClass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_ReadAndModel)->Unit(benchmark::kMillisecond)->UseRealTime();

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
