// "CSV出力" of the exam screen: the results file it appends to, the suggested
// file, and the messages of a save, a refusal and a failure.
#include <memory>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "exam_screen_fixture.h"
#include "support/file_dialog_look.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"

namespace {

// Drives complete exams with fixed readings and a fixed clock, exports them to a temporary folder
// and compares the files byte for byte. The fixture's finished_exam() yields a screen with two
// judged items, and export_to() queues the prompt's answer, presses the button and collects the
// message boxes. Both work on the same FakeWorld, which supplies the time and the prompt answers
// and records the prompts. The expected header and rows are shared by the cases, so a change in
// number format, rounding or line ends shows up in many of them at once.
const QByteArray BOM("\xEF\xBB\xBF");

// The date here is the day of the export, one day after the evaluations in the rows. The needle
// length appears as configured ("50"), while the tolerances are written with one decimal ("5"
// becomes "5.0").
const QByteArray HEADER_BLOCK = QStringLiteral(
                                    "# 試験情報\r\n"
                                    "試験名,前期\r\n"
                                    "実施日,2025-04-02\r\n"
                                    "鍼体長,50\r\n"
                                    "深さ許容誤差,5.0\r\n"
                                    "角度許容誤差,3.0\r\n"
                                    "\r\n"
                                    "# 結果\r\n"
                                    "評価時刻,学籍番号,項目,目標深度,目標角度,計測深度,計測角度,"
                                    "深度誤差,角度誤差,深度判定,角度判定\r\n")
                                    .toUtf8();

// Errors are measured minus target, taken before rounding: 12.34 - 10 gives 2.3, and 44.96 - 45 =
// -0.04 gives "-0.0" although the angle itself is shown as 45.0. The second row holds the
// hand-corrected values: 12 - 20.5 = -8.5 and 64 - 60 = 4.0, beyond the tolerances of 5 and 3,
// hence 否 twice.
const QByteArray RESULT_ROWS =
    QStringLiteral(
        "2025-04-01 13:05:09,S001,1,10.0,45.0,12.3,45.0,2.3,-0.0,合,合\r\n"
        "2025-04-01 13:05:09,S001,2,20.5,60.0,12.0,64.0,-8.5,4.0,否,否\r\n")
        .toUtf8();

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so a test that must tell a missing file from an
    // empty one has to ask QFile::exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // An existing file is truncated. A short write counts as failure, and the file is closed when
    // the function returns, before the export opens it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each test gets its own folder and world, but several exams within one test share both, so their
// prompts pile up in one list and their files lie side by side.
class ResultsExport : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Exam "前期" with a 50 mm needle and tolerances 5 mm and 3 degrees, its configuration
    // file in the temporary folder; both items judged, the second corrected by hand.
    std::unique_ptr<ExamModeWidget> finished_exam(const QString& student_id = "S001",
                                                  const QString& exam_name = "前期") {
        *world.now = JUDGED_AT;
        // Only the path of "exam.csv" is passed on; no such file is created. Tests that need it on
        // disk write it themselves.
        const ExamConfig config =
            exam_config({{1, 10.0, 45.0}, {2, 20.5, 60.0}}, {{"試験名", exam_name},
                                                             {"鍼体長", "50"},
                                                             {"深さ許容誤差", "5"},
                                                             {"角度許容誤差", "3"}});
        auto screen = std::make_unique<ExamModeWidget>(
            nullptr, exam_settings(config, student_id, dir.filePath("exam.csv")),
            world.environment());
        screen->start();
        judge(*screen, 12.34, 44.96);
        screen->next_btn()->click();
        // The boxes open while evaluate_at() runs, so all three answers are queued first: choose
        // the correction, fill it in, acknowledge the last box. The camera reading of 25.0 and
        // 60.0 is thereby replaced by 12 and 64.
        ModalDriver driver;
        driver.then_click("結果を修正")
            .then([](QWidget* modal) {
                const QList<QSpinBox*> inputs = modal->findChildren<QSpinBox*>();
                // The inputs are told apart by their order alone: depth first, angle second.
                // Swapping them in the dialog would swap the values here.
                inputs[0]->setValue(12);
                inputs[1]->setValue(64);
                ModalDriver::click_button(modal, "確定");
            })
            .then(answer_box(QMessageBox::Ok));
        evaluate_at(*screen, 25.0, 60.0);
        EXPECT_TRUE(driver.finished());
        finish_after_last(*screen);
        // Exported the day after the evaluations.
        *world.now = QDateTime(QDate(2025, 4, 2), QTime(9, 0, 0));
        return screen;
    }

    // Presses "CSV出力" with the prompt answering `path`; returns the boxes shown.
    std::vector<SeenBox> export_to(ExamModeWidget& screen, const QString& path) {
        world.save_answers->push_back(path);
        std::vector<SeenBox> boxes;
        ModalDriver driver(std::chrono::seconds(3));
        // An empty path stands for a cancelled prompt, after which no box is expected. The driver
        // then has nothing queued and counts as finished.
        if (!path.isEmpty()) driver.then(answer_box(QMessageBox::Ok, &boxes));
        screen.csv_btn()->click();
        EXPECT_TRUE(driver.finished());
        return boxes;
    }

    QTemporaryDir dir;
    FakeWorld world;
};

}  // namespace

TEST_F(ResultsExport, ANewFileGetsTheMarkTheHeaderBlockAndTheRows) {
    const auto screen = finished_exam();
    const QString path = dir.filePath("results.csv");
    const std::vector<SeenBox> boxes = export_to(*screen, path);

    EXPECT_EQ(read_bytes(path), BOM + HEADER_BLOCK + RESULT_ROWS);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "完了");
    EXPECT_EQ(boxes[0].text, "CSVを保存しました:\n" + path);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);

    ASSERT_EQ(world.prompts->size(), 1u);
    EXPECT_EQ(world.prompts->front().title, "CSV保存");
    // The suggestion joins the configuration file's folder and the student number; the chosen name
    // "results.csv" differs from it, so the test also shows that the answer decides where the file
    // goes.
    EXPECT_EQ(world.prompts->front().suggested_path, dir.filePath("S001.csv"));
    EXPECT_EQ(world.prompts->front().filter, "CSV Files (*.csv)");
}

TEST_F(ResultsExport, TheExportLeavesTheExamRecordBesideTheResultsFile) {
    const auto screen = finished_exam();
    // The estimator is switched after the judging, so the record must take its name from the
    // screen's state later than that.
    screen->set_estimator(Estimator::precise);
    const QString path = dir.filePath("results.csv");
    const std::vector<SeenBox> boxes = export_to(*screen, path);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "完了");

    EXPECT_EQ(read_bytes(path), BOM + HEADER_BLOCK + RESULT_ROWS);
    const QByteArray line = read_bytes(dir.filePath("results.exam.jsonl"));
    // One line feed means that the record is a single line, which lets the whole file be parsed as
    // one document below.
    EXPECT_EQ(line.count('\n'), 1);
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(record["exam_name"].toString(), "前期");
    // Times are compared as parsed values, so the record's exact ISO spelling is left open. The
    // start equals JUDGED_AT because the clock stood still throughout the exam.
    EXPECT_EQ(QDateTime::fromString(record["started_at"].toString(), Qt::ISODate), JUDGED_AT);
    EXPECT_EQ(QDateTime::fromString(record["exported_at"].toString(), Qt::ISODate),
              QDateTime(QDate(2025, 4, 2), QTime(9, 0, 0)));
    EXPECT_EQ(record["config_file"].toString(), "exam.csv");
    EXPECT_EQ(record["needle_length"].toString(), "50");
    EXPECT_EQ(record["tolerance_depth_mm"].toDouble(), 5.0);
    EXPECT_EQ(record["tolerance_angle_deg"].toDouble(), 3.0);
    EXPECT_EQ(record["order"].toString(), "file");
    EXPECT_EQ(record["item_order"].toArray(), (QJsonArray{1, 2}));
    EXPECT_EQ(record["estimator"].toString(), "precise");
    EXPECT_EQ(record["student_id"].toString(), "S001");
    EXPECT_EQ(record["results_file"].toString(), "results.csv");
    const QJsonArray items = record["items"].toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toObject()["evaluated_at"].toString(), "2025-04-01 13:05:09");
    EXPECT_FALSE(items[0].toObject()["manual"].toBool());
    EXPECT_TRUE(items[1].toObject()["manual"].toBool());
    EXPECT_EQ(items[1].toObject()["measured_angle_deg"].toDouble(), 64.0);
}

TEST_F(ResultsExport, ASecondExportAppendsTheRowsAgainWithoutHeaderOrMark) {
    const auto screen = finished_exam();
    const QString path = dir.filePath("results.csv");
    export_to(*screen, path);
    export_to(*screen, path);
    // Rows already saved are not recognised as duplicates: the same two appear twice, while header
    // and mark stay single.
    EXPECT_EQ(read_bytes(path), BOM + HEADER_BLOCK + RESULT_ROWS + RESULT_ROWS);
}

TEST_F(ResultsExport, ExistingFilesAreContinuedNeverRewritten) {
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    const QByteArray other_exam = BOM + QStringLiteral("# 試験情報\r\n試験名,後期\r\n").toUtf8();
    // The header depends on whether the file exists, the mark on whether it holds any bytes. An
    // existing empty file therefore gets the mark alone. chopped(2) removes the final "\r\n",
    // which the export has to supply before its first new row, or two rows would run together.
    const std::vector<Case> cases = {
        {"an empty file gets the mark but no header", QByteArray(), BOM + RESULT_ROWS},
        {"another exam's file gets only the rows", other_exam, other_exam + RESULT_ROWS},
        {"a last row without line end is ended first", RESULT_ROWS.chopped(2),
         RESULT_ROWS + RESULT_ROWS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto screen = finished_exam();
        const QString path = dir.filePath(QStringLiteral("%1.csv").arg(c.name));
        ASSERT_TRUE(write_bytes(path, c.before));
        export_to(*screen, path);
        EXPECT_EQ(read_bytes(path), c.after);
    }
}

TEST_F(ResultsExport, NamesWithCommasOrQuotesAreQuotedFields) {
    const auto screen = finished_exam("S,01", "前期 \"A\"");
    const QString path = dir.filePath("quoted.csv");
    export_to(*screen, path);
    const QString text = QString::fromUtf8(read_bytes(path));
    // Quotes inside a field are doubled and the field is enclosed, so 前期 "A" becomes "前期 ""A""".
    // The line ends on both sides make sure that nothing else stands on the line.
    EXPECT_TRUE(text.contains("\r\n試験名,\"前期 \"\"A\"\"\"\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\n2025-04-01 13:05:09,\"S,01\",1,")) << text.toStdString();
    // Quoting belongs to the CSV fields only; the file name keeps the plain comma.
    EXPECT_EQ(world.prompts->front().suggested_path, dir.filePath("S,01.csv"));
}

TEST_F(ResultsExport, AFolderInPlaceOfTheFileReportsTheFailureAndKeepsTheResults) {
    const auto screen = finished_exam();
    const QString folder = dir.filePath("taken");
    ASSERT_TRUE(QDir().mkdir(folder));
    const std::vector<SeenBox> boxes = export_to(*screen, folder);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "エラー");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes[0].text.startsWith("保存に失敗しました:\n")) << boxes[0].text.toStdString();
    // The reason comes from the system and may vary in wording, so only its presence is checked.
    EXPECT_GT(boxes[0].text.size(), QStringLiteral("保存に失敗しました:\n").size())
        << "the system's reason follows";

    EXPECT_EQ(screen->results().size(), 2u);
    EXPECT_TRUE(screen->has_unsaved_results());
    EXPECT_FALSE(screen->csv_btn()->isHidden());
    const QString path = dir.filePath("retry.csv");
    export_to(*screen, path);
    EXPECT_EQ(read_bytes(path), BOM + HEADER_BLOCK + RESULT_ROWS) << "the export can be repeated";
}

TEST_F(ResultsExport, AFullDiskLeavesTheFileAsItWasAndTheRetryWritesAFirstExport) {
    const auto screen = finished_exam();
    const QString path = dir.filePath("results.csv");
    std::vector<SeenBox> boxes;
    {
        // The limit of 100 bytes is less than the header block needs, so the write breaks off
        // partway. The inner scope ends the limit before the retry.
        const FileSizeLimit full_after(100);
        boxes = export_to(*screen, path);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "エラー");
    EXPECT_EQ(boxes[0].text, "保存に失敗しました:\nFile too large");
    // A leftover partial file would make the retry treat it as an existing one and leave out the
    // header, so a failed first export must remove what it wrote.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(screen->has_unsaved_results());

    boxes = export_to(*screen, path);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "完了");
    EXPECT_EQ(read_bytes(path), BOM + HEADER_BLOCK + RESULT_ROWS);
}

TEST_F(ResultsExport, AFileThatIsNoResultsFileIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        QString student_id;
        QString file;
        QByteArray bytes;
        QString reason;
    };
    const QByteArray config_bytes = BOM + QStringLiteral(
                                              "# 試験設定ファイル\r\n試験名,前期\r\n\r\n"
                                              "# 試験項目\r\n項目,深度,角度\r\n1,10,45\r\n")
                                              .toUtf8();
    const QString utf16_text = QStringLiteral("評価時刻,学籍番号\r\n");
    // The length of 2 is given for the mark, and each UTF-16 unit counts as two bytes. The text's
    // bytes are taken as they lie in memory.
    const QByteArray utf16 =
        QByteArray("\xFF\xFE", 2) +
        QByteArray(reinterpret_cast<const char*>(utf16_text.utf16()), utf16_text.size() * 2);
    // The first two cases hold the same bytes but expect different reasons: the file in use is
    // recognised by its path, and that reason takes precedence over the one drawn from its
    // content.
    const std::vector<Case> cases = {
        // The student number equals the configuration's name: the suggested file is the
        // configuration itself.
        {"the configuration in use", "exam", "exam.csv", config_bytes,
         "使用中の試験設定ファイルには書き出せません: "},
        {"another configuration", "S001", "other.csv", config_bytes,
         "結果ファイルではありません（試験設定ファイル）: "},
        {"UTF-16 text", "S001", "utf16.csv", utf16,
         "結果ファイルではありません（UTF-16 のテキスト）: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto screen = finished_exam(c.student_id);
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(write_bytes(path, c.bytes));
        const std::vector<SeenBox> boxes = export_to(*screen, path);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "エラー");
        EXPECT_EQ(boxes[0].text, "保存に失敗しました:\n" + c.reason + path);
        EXPECT_EQ(read_bytes(path), c.bytes);
        EXPECT_TRUE(screen->has_unsaved_results());
    }
    // The world is shared by the three exams, so the front prompt is that of the first case, with
    // student number "exam".
    EXPECT_EQ(world.prompts->front().suggested_path, dir.filePath("exam.csv"));
}

TEST_F(ResultsExport, TheRealSavePromptIsTheProgramsFileDialog) {
    ASSERT_TRUE(write_bytes(dir.filePath("S000.csv"), "x"));
    // The starting text tells a prompt that was closed without a choice, which answers "", from
    // one that was never called.
    QString answer = "not asked";
    const FileDialogLook look = look_at_prompt(
        [&] {
            answer = ExamModeWidget::Environment::production().ask_save_path(
                nullptr, "CSV保存", dir.filePath("S001.csv"), "CSV Files (*.csv)");
        },
        1);
    EXPECT_EQ(answer, "");
    expect_program_file_dialog(look, "CSV保存", "CSV Files (*.csv)");
}

TEST_F(ResultsExport, GivingUpInTheFileDialogWritesAndSaysNothing) {
    const auto screen = finished_exam();
    EXPECT_TRUE(export_to(*screen, QString()).empty());
    // The empty listing covers the exam record too: a cancelled prompt leaves neither file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
    EXPECT_TRUE(screen->has_unsaved_results());
}

TEST_F(ResultsExport, WithoutAConfigurationPathTheCurrentFolderIsSuggested) {
    ExamModeWidget screen(nullptr, exam_settings(exam_config({{1, 10.0, 45.0}}), "S777"),
                          world.environment());
    screen.start();
    judge(screen, 10.0, 45.0);
    // No answer is queued for the prompt and export_csv() returns false, yet the prompt with its
    // suggestion has been recorded.
    EXPECT_FALSE(screen.export_csv());
    ASSERT_EQ(world.prompts->size(), 1u);
    EXPECT_EQ(world.prompts->front().suggested_path, QDir::current().filePath("S777.csv"));
}
