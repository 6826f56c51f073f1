// orvelin-report run as a program on folders and files, as a teacher or a script runs it.
#include "motion_class.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

struct ProgramRun {
    int exit_code = -1;
    QString out;
    QString err;
};

ProgramRun run_report(const QStringList& arguments, const QProcessEnvironment& environment =
                                                        QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVELIN_REPORT_BIN), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Pages of a PDF as Qt writes it: one "/Type /Page" object per page beside the one "/Pages".
int pdf_pages(const QString& path) {
    const QByteArray pdf = read_bytes(path);
    return int(pdf.count("/Type /Page")) - int(pdf.count("/Type /Pages"));
}

QByteArray results_rows(const QByteArray& student, int count, int first_day = 1) {
    QByteArray rows;
    for (int i = 0; i < count; ++i) {
        rows += "2025-04-" + QByteArray::number(first_day + i / 10).rightJustified(2, '0') +
                " 10:" + QByteArray::number(10 + i % 10) + ":00," + student + "," +
                QByteArray::number(1 + i % 10) + ",10.0,90.0,12.0,88.0,2.0,-2.0,合," +
                (i % 3 == 0 ? "否" : "合") + "\r\n";
    }
    return rows;
}

const QByteArray RESULTS_HEADER =
    "\xEF\xBB\xBF# 試験情報\r\n試験名,前期\r\n実施日,2025-04-01\r\n鍼体長,40\r\n"
    "深さ許容誤差,5.0\r\n角度許容誤差,5.0\r\n\r\n# 結果\r\n"
    "評価時刻,学籍番号,項目,目標深度,目標角度,計測深度,計測角度,深度誤差,角度誤差,深度判定,"
    "角度判定\r\n";

class ReportProgram : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkdir("class"));
        // S001: three exams of ten items on three days; S002: rows only, one of them bad; the
        // exam configuration saved beside them, as the exam screen suggests.
        ASSERT_TRUE(write_bytes(path("class/S001.csv"), RESULTS_HEADER + results_rows("S001", 30)));
        ASSERT_TRUE(write_bytes(path("class/S002.csv"),
                                "\xEF\xBB\xBF" + results_rows("=S002", 5) +
                                    "2025-04-02 11:00:00,=S002,1,10.0,90.0,abc\r\n"));
        ASSERT_TRUE(
            write_bytes(path("class/前期_config.csv"),
                        "\xEF\xBB\xBF# 試験設定ファイル\r\n試験名,前期\r\n\r\n# 試験項目\r\n"
                        "項目,深度,角度\r\n1,10,90\r\n"));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

TEST_F(ReportProgram, AFolderGivesAReportWithAPageForTheOverviewAndEachStudent) {
    const QByteArray s001 = read_bytes(path("class/S001.csv"));
    const QByteArray s002 = read_bytes(path("class/S002.csv"));
    const ProgramRun run =
        run_report({path("class"), "-o", path("report.pdf"), "--csv", path("table.csv")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // Overview; the class's charts; S001 with 30 items runs onto a second page; S002.
    EXPECT_EQ(pdf_pages(path("report.pdf")), 5);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(path("class/S002.csv") + ":6:")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("前期_config.csv")) << run.err.toStdString();

    const QStringList table =
        QString::fromUtf8(read_bytes(path("table.csv"))).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(table.size(), 1 + 30 + 5);
    EXPECT_TRUE(
        table[0].startsWith("\xEF\xBB\xBF"
                            "ファイル,試験名,実施日,評価時刻,学籍番号"));
    // The header block names its own export only: the later days' exams are unknown.
    EXPECT_EQ(table[1], path("class/S001.csv") +
                            ",前期,2025-04-01,2025-04-01 10:10:00,S001,1,10.0,90.0,12.0,88.0,2.0,"
                            "-2.0,合,否,試験情報,5.0,5.0,,,,,,,");
    EXPECT_TRUE(table[11].startsWith(path("class/S001.csv") + ",,,2025-04-02 10:10:00,S001,"));
    EXPECT_TRUE(table[11].contains(",不明,,,")) << table[11].toStdString();
    // A student number a spreadsheet would take for a formula is shown as text.
    EXPECT_TRUE(table[31].startsWith(path("class/S002.csv") + ",,,2025-04-01 10:10:00,'=S002,"));

    EXPECT_EQ(read_bytes(path("class/S001.csv")), s001);
    EXPECT_EQ(read_bytes(path("class/S002.csv")), s002);
}

TEST_F(ReportProgram, WithoutAnOutputTheReportGoesBesideTheFirstInput) {
    const ProgramRun run = run_report({path("class/S002.csv")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(pdf_pages(path("class/成績レポート.pdf")), 3);
}

TEST_F(ReportProgram, ABadOrMissingInputIsNamedAndNoReportIsWritten) {
    ASSERT_TRUE(write_bytes(path("notes.csv"), "a,b,c\r\n1,2,3\r\n"));
    ASSERT_TRUE(write_bytes(path("class/photo.csv"), QByteArray("\x89PNG\r\n\x1a\n\xff\xfe", 10)));
    const struct {
        const char* name;
        QStringList inputs;
        QString named;
    } cases[] = {
        {"another table", {path("class/S001.csv"), path("notes.csv")}, path("notes.csv")},
        {"a folder holding a file that is no text", {path("class")}, path("class/photo.csv")},
        {"a missing file", {path("class/S001.csv"), path("missing.csv")}, path("missing.csv")},
        {"an output that is an input",
         {path("class/S001.csv"), "-o", path("class/S001.csv")},
         path("class/S001.csv")},
    };
    const QByteArray s001 = read_bytes(path("class/S001.csv"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList arguments =
            c.inputs.contains("-o") ? c.inputs : c.inputs + QStringList{"-o", path("bad.pdf")};
        const ProgramRun run = run_report(arguments + QStringList{"--csv", path("bad.csv")});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("bad.pdf")));
        EXPECT_FALSE(QFileInfo::exists(path("bad.csv")));
        EXPECT_EQ(read_bytes(path("class/S001.csv")), s001);
    }
    // Nothing half-written is left beside the inputs either.
    EXPECT_EQ(QDir(path("class")).entryList(QDir::Files).size(), 4);
}

// Nothing but a regular file is opened, so no input blocks the run or reads without end.
TEST_F(ReportProgram, AnInputThatIsNoRegularFileIsNamedForWhatItIs) {
    ASSERT_EQ(mkfifo(QFile::encodeName(path("fifo.csv")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("zero"));
    ASSERT_TRUE(QFile::link("/dev/zero", path("zero/S003.csv")));
    const struct {
        QString input;
        QString named;
        const char* kind;
    } cases[] = {
        {path("fifo.csv"), path("fifo.csv"), "名前付きパイプ"},
        {"/dev/zero", "/dev/zero", "デバイス"},
        {path("zero"), path("zero/S003.csv"), "デバイス"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const ProgramRun run = run_report({c.input, "-o", path("bad.pdf")});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.err.contains(c.named + ": " + QString::fromUtf8(c.kind)))
            << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("bad.pdf")));
    }
}

// The report and the table must be two regular files (or new names): one would overwrite the
// other, and a device or a pipe would be replaced or block.
TEST_F(ReportProgram, OutputsMustBeTwoFilesThatCanBeWritten) {
    ASSERT_EQ(mkfifo(QFile::encodeName(path("fifo.pdf")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("new.pdf"), path("link.csv")));
    const struct {
        QStringList outputs;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"-o", path("same"), "--csv", path("same")}, 1, "同じファイル"},
        {{"-o", path("new.pdf"), "--csv", path("link.csv")}, 1, "同じファイル"},
        {{"-o", path("r.pdf"), "--csv", path("./r.pdf")}, 1, "同じファイル"},
        {{"-o", "/dev/null"}, 3, "デバイス"},
        {{"-o", path("r.pdf"), "--csv", "/dev/null"}, 3, "デバイス"},
        {{"-o", path("fifo.pdf")}, 3, "名前付きパイプ"},
        {{"-o", path("class")}, 3, "フォルダ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs.join(' ').toStdString());
        const ProgramRun run = run_report(QStringList{path("class/S001.csv")} + c.outputs);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("same")));
        EXPECT_FALSE(QFileInfo::exists(path("new.pdf")));
        EXPECT_FALSE(QFileInfo::exists(path("r.pdf")));
    }
    struct stat fifo {};
    ASSERT_EQ(stat(QFile::encodeName(path("fifo.pdf")).constData(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
}

// Text cells that a spreadsheet would evaluate get a leading apostrophe in the table; numbers,
// negative ones too, stay numbers; the PDF is drawn from the texts as written.
TEST_F(ReportProgram, TheTableNeutralisesFormulasInTextCellsOnly) {
    const QList<QByteArray> students = {"=HYPERLINK(\"x\")", "+1",      "-1", "@SUM(A1)",
                                        "\"\tS\"",           "\"\rS\"", "S=1"};
    QByteArray rows = RESULTS_HEADER;
    for (int i = 0; i < students.size(); ++i) {
        rows += "2025-04-01 10:0" + QByteArray::number(i) + ":00," + students[i] +
                ",1,10.0,90.0,8.5,88.0,-1.5,-2.0,合,合\r\n";
    }
    rows.replace("試験名,前期", "試験名,=前期");
    ASSERT_TRUE(write_bytes(path("f.csv"), rows));
    const ProgramRun run =
        run_report({path("f.csv"), "-o", path("f.pdf"), "--csv", path("table.csv")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QString table = QString::fromUtf8(read_bytes(path("table.csv")));
    const QStringList expected_students = {
        "\"'=HYPERLINK(\"\"x\"\")\"", "'+1", "'-1", "'@SUM(A1)", "'\tS", "\"'\rS\"", "S=1"};
    EXPECT_TRUE(table.contains(",'=前期,2025-04-01,"));
    for (const QString& student : expected_students) {
        EXPECT_TRUE(table.contains("," + student + ",1,")) << student.toStdString();
    }
    EXPECT_TRUE(table.contains(",1,10.0,90.0,8.5,88.0,-1.5,-2.0,合,合,"));
    EXPECT_FALSE(table.contains("'-1.5"));
}

// One stray quote costs its own row: the next rows are read and every lost row is named.
TEST_F(ReportProgram, AStrayQuoteLosesOnlyItsRow) {
    ASSERT_TRUE(write_bytes(path("q.csv"), UTF8_BOM + results_rows("\"S001", 1) +
                                               results_rows("S002", 1) + results_rows("\"S003", 1) +
                                               results_rows("S004", 1)));
    const ProgramRun run = run_report({path("q.csv"), "-o", path("q.pdf"), "--csv", path("t.csv")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(path("q.csv") + ":1:")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(path("q.csv") + ":3:")) << run.err.toStdString();
    const QString table = QString::fromUtf8(read_bytes(path("t.csv")));
    EXPECT_TRUE(table.contains(",S002,") && table.contains(",S004,")) << table.toStdString();
    EXPECT_EQ(table.count("\r\n"), 3);
}

TEST_F(ReportProgram, NoInputIsAUsageError) {
    const ProgramRun run = run_report({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains("FILE_OR_FOLDER")) << run.err.toStdString();
}

// A desktop entry started where no screen is (over ssh, from cron) must not abort: the chooser
// says why in one line, and the help never needs a screen.
TEST_F(ReportProgram, WithoutADisplayTheChooserRefusesInOneLineAndHelpStillWorks) {
    QProcessEnvironment headless = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) {
        headless.remove(QString::fromLatin1(name));
    }
    const ProgramRun chooser = run_report({"--choose"}, headless);
    EXPECT_EQ(chooser.exit_code, 1);
    EXPECT_EQ(chooser.err.trimmed().count('\n'), 0) << chooser.err.toStdString();
    EXPECT_TRUE(chooser.err.contains("--choose") && chooser.err.contains("DISPLAY"))
        << chooser.err.toStdString();
    EXPECT_TRUE(chooser.out.isEmpty());
    for (const QStringList& arguments :
         {QStringList{"--help"}, QStringList{"--choose", "--help"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProgramRun help = run_report(arguments, headless);
        EXPECT_EQ(help.exit_code, 0) << help.err.toStdString();
        EXPECT_TRUE(help.out.contains("--choose"));
    }
}

// The PDF's text layer gives back every student number (digits and Latin letters included, a
// long one too, which is wrapped in the table rather than cut) and every item label, so that a
// teacher can search the report and copy from it.
TEST_F(ReportProgram, ThePdfTextHoldsEveryStudentNumberAndItemLabel) {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    const QStringList students = {"S-001", "2026A002", "2026-KYOTO-LONGSTUDENTNUMBER-0003",
                                  "2026-KYOTO-LONGSTUDENTNUMBER-0004"};
    ASSERT_TRUE(QDir(dir_.path()).mkdir("pdf"));
    for (const QString& student : students) {
        ASSERT_TRUE(write_bytes(path("pdf/" + student + ".csv"),
                                RESULTS_HEADER + results_rows(student.toUtf8(), 12)));
    }
    const ProgramRun run = run_report({path("pdf"), "-o", path("pdf.pdf")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    QProcess pdftotext;
    pdftotext.start("pdftotext", {path("pdf.pdf"), "-"});
    ASSERT_TRUE(pdftotext.waitForFinished(60000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    for (const QString& student : students) {
        EXPECT_TRUE(text.contains("学籍番号 " + student)) << student.toStdString();
    }
    for (int item = 1; item <= 10; ++item) {
        EXPECT_TRUE(text.contains(QStringLiteral(" %1（10 mm / 90°）").arg(item))) << item;
    }
    EXPECT_FALSE(text.contains("…"));
}

QString pdf_text(const QString& path) {
    QProcess pdftotext;
    pdftotext.start("pdftotext", {path, "-"});
    EXPECT_TRUE(pdftotext.waitForFinished(60000));
    // The extractor gives some kanji as their Kangxi radicals and "・" as U+2027.
    return QString::fromUtf8(pdftotext.readAllStandardOutput())
        .normalized(QString::NormalizationForm_KC)
        .replace(QChar(0x2027), QChar(0x30FB));
}

// A class whose records hold each item's motion: the overview names the slow and the hesitant
// student, a page shows the speed per item, each student with insertions the speed per exam, and
// the flat table ends with the insertion's columns. A class without motion shows none of it.
TEST_F(ReportProgram, AClassWithMotionShowsItsSpeedsAndWhoIsSlowOrHesitant) {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    ASSERT_TRUE(QDir(dir_.path()).mkdir("motion"));
    for (const motion_class::Student& student : motion_class::students()) {
        const auto [results, record] = motion_class::files(student);
        const QString base = path("motion/") + student.id;
        ASSERT_TRUE(write_bytes(base + ".csv", results));
        if (!record.isEmpty()) {
            ASSERT_TRUE(write_bytes(base + ".exam.jsonl", record));
        }
    }
    const ProgramRun run =
        run_report({path("motion"), "-o", path("motion.pdf"), "--csv", path("motion.csv")});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(path("motion"))) << run.err.toStdString();
    // Overview, the class's charts, the speeds per item, two pages for each student with
    // insertions (the speed per exam pushes the items table on), one for S006.
    EXPECT_EQ(pdf_pages(path("motion.pdf")), 3 + 5 * 2 + 1);
    const QString text = pdf_text(path("motion.pdf"));
    for (const char* heading :
         {"遅い・ためらいの多い学生 2 人: S003、S004", "刺入が遅い・ためらいの多い学生",
          "項目ごとの刺入速度", "試験ごとの刺入速度", "試験ごとのためらい",
          "平均刺入速度 (mm/s)"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(heading))) << heading;
    }
    // The flagged students' rows: speed, share of the class's median, hesitations.
    EXPECT_TRUE(text.contains("3.5 mm/s")) << text.toStdString();
    EXPECT_TRUE(text.contains("39%"));
    EXPECT_TRUE(text.contains("2.0 回/刺入"));
    // The speed per exam appears on the four students whose insertions were measured and on
    // S005 (one exam of two), not on S006.
    EXPECT_EQ(text.count("試験ごとの刺入速度"), 5);

    const QStringList table =
        QString::fromUtf8(read_bytes(path("motion.csv"))).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(table.size(), 1 + 5 * 6 + 3);
    EXPECT_TRUE(table[0].endsWith(",刺入のためらい (回)"));
    EXPECT_TRUE(table[1].contains(",S001,1,15.0,60.0,15.5,61.0,0.5,1.0,合,合,記録,3.0,5.0,,,8.0,"))
        << table[1].toStdString();

    // Stricter thresholds list nobody slow; a class without motion has no trace of it.
    const ProgramRun strict = run_report(
        {path("motion"), "-o", path("strict.pdf"), "--slow-below", "30", "--hesitant-from", "3"});
    ASSERT_EQ(strict.exit_code, 0) << strict.err.toStdString();
    EXPECT_TRUE(pdf_text(path("strict.pdf")).contains("遅い・ためらいの多い学生はいません"));
    const ProgramRun plain = run_report({path("class"), "-o", path("plain.pdf")});
    ASSERT_EQ(plain.exit_code, 0) << plain.err.toStdString();
    EXPECT_FALSE(pdf_text(path("plain.pdf")).contains("刺入"));
}

}  // namespace
