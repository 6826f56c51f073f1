/*
 * Lets the user pick an exam configuration file and enter a student number, and hands both over as
 * ModeSettings. The constructor builds the widgets and then loads the file remembered from an
 * earlier run; a file picked by hand goes through the same load_config, which alone fills
 * config_data_ and enables the start button. The remembered path is plain UTF-8 text, written
 * beside the program or, when that folder is not writable, in the configuration folder.
 * get_settings reads the members and the input field as they stand, so it belongs after the dialog
 * was accepted.
 */
#include "main/exam_mode_setup_dialog.h"

#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QVBoxLayout>

#include "exam_files/exam_config_file.h"
#include "main/app_config.h"
#include "ui_components/file_dialog.h"

ExamModeSetupDialog::OpenFilePrompt ExamModeSetupDialog::default_open_prompt() {
    return
        [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
            return FileDialog::ask_open_file_name(parent, caption, folder, filter);
        };
}

QString ExamModeSetupDialog::default_config_dir() {
    // Qt gives an empty string when it cannot determine the folder; the constructor tests for
    // that.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

ExamModeSetupDialog::FolderWritable ExamModeSetupDialog::default_folder_writable() {
    return [](const QString& folder) {
        const QFileInfo info(folder);
        // A path that does not exist or names a file counts as not writable.
        return info.isDir() && info.isWritable();
    };
}

// last_config_file_ is initialised from program_memory_file_, so the class must declare
// program_memory_file_ first. In the body, setup_ui must come before load_last_config, which may
// write to the labels and the start button.
ExamModeSetupDialog::ExamModeSetupDialog(QWidget* parent, const QString& program_dir,
                                         OpenFilePrompt open_prompt, const QString& config_dir,
                                         const FolderWritable& folder_writable)
    : QDialog(parent),
      program_memory_file_(QDir(program_dir).filePath(LAST_CONFIG_FILE_NAME)),
      // Without a configuration folder (no home) a relative path would land in the working
      // folder; the memory then stays beside the program, where writing may fail silently.
      last_config_file_(folder_writable(program_dir) || config_dir.isEmpty()
                            ? program_memory_file_
                            : QDir(config_dir).filePath(LAST_CONFIG_FILE_NAME)),
      open_prompt_(std::move(open_prompt)) {
    setWindowTitle(QStringLiteral("実技試験モード設定"));
    setFixedSize(480, 550);
    setup_ui();
    // A remembered file that fails to read is reported before the dialog is shown; placed now,
    // the dialog is where that warning centres itself, instead of the screen's corner.
    _place_over_parent();
    load_last_config();
}

void ExamModeSetupDialog::_place_over_parent() {
    const QWidget* host = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    QRect area;
    // A hidden host gives no useful frame to centre on, but it still decides the screen.
    if (host != nullptr && host->isVisible()) {
        area = host->frameGeometry();
    } else if (const QScreen* screen = host != nullptr ? host->screen() : this->screen()) {
        area = screen->availableGeometry();
    } else {
        return;
    }
    QRect placed(QPoint(0, 0), size());
    // A host frame of 1400 by 900 at (0, 0) has its centre at (699, 449), which puts the 480 by
    // 550 dialog at (460, 175).
    placed.moveCenter(area.center());
    move(placed.topLeft());
}

void ExamModeSetupDialog::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(25, 25, 25, 25);

    auto* file_group = new QGroupBox(QStringLiteral("試験設定ファイル"), this);
    auto* file_row = new QHBoxLayout(file_group);
    file_row->setContentsMargins(12, 8, 12, 8);
    file_label_ = new QLabel(NO_FILE_TEXT, file_group);
    file_label_->setStyleSheet(QStringLiteral("color: #888;"));
    file_label_->setWordWrap(true);
    file_row->addWidget(file_label_, 1);
    file_btn_ = new QPushButton(QStringLiteral("選択"), file_group);
    file_btn_->setFixedWidth(70);
    // Push buttons in a QDialog are auto-default unless told otherwise and would take Enter while
    // focused; with this off here and on the cancel button, Enter is left to the start button.
    file_btn_->setAutoDefault(false);
    file_row->addWidget(file_btn_);
    layout->addWidget(file_group);

    info_group_ = new QGroupBox(QStringLiteral("試験情報"), this);
    auto* info_form = new QFormLayout(info_group_);
    info_form->setContentsMargins(12, 12, 12, 8);
    info_form->setSpacing(6);
    info_form->setLabelAlignment(Qt::AlignRight);
    for (const QString& row : {ROW_EXAM_NAME, ROW_NEEDLE_LENGTH, ROW_ITEM_COUNT,
                               ROW_TOLERANCE_DEPTH, ROW_TOLERANCE_ANGLE}) {
        auto* value = new QLabel(QStringLiteral("-"), info_group_);
        info_form->addRow(row + u':', value);
        // update_info_display looks the labels up by these same row names and uses the result
        // without a null check, so each row it fills must be inserted here.
        info_labels_.insert(row, value);
    }
    info_group_->setEnabled(false);
    layout->addWidget(info_group_);

    auto* student_form = new QFormLayout();
    student_form->setSpacing(8);
    student_input_ = new QLineEdit(this);
    student_input_->setPlaceholderText(QStringLiteral("学籍番号を入力"));
    student_input_->setFixedHeight(45);
    student_input_->setAccessibleName(QStringLiteral("学籍番号"));
    student_form->addRow(QStringLiteral("学籍番号:"), student_input_);
    layout->addLayout(student_form);

    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    cancel_btn_ = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel_btn_->setFixedHeight(38);
    cancel_btn_->setAutoDefault(false);
    start_btn_ = new QPushButton(QStringLiteral("試験開始"), this);
    start_btn_->setFixedHeight(38);
    // Enter after typing the student number starts the exam once a configuration is loaded.
    start_btn_->setDefault(true);
    start_btn_->setEnabled(false);
    buttons->addWidget(cancel_btn_);
    buttons->addWidget(start_btn_);
    layout->addLayout(buttons);

    connect(file_btn_, &QPushButton::clicked, this, &ExamModeSetupDialog::select_file);
    connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
    // Connected to the check rather than to accept directly, so that the dialog cannot be started
    // without a student number.
    connect(start_btn_, &QPushButton::clicked, this, &ExamModeSetupDialog::validate_and_accept);
}

QString ExamModeSetupDialog::_memory_to_read() const {
    // A memory beside a read-only program may have been laid there by whoever installed it; it
    // serves until the user's own choice has been written to the configuration folder.
    if (last_config_file_ != program_memory_file_ && !QFileInfo::exists(last_config_file_)) {
        return program_memory_file_;
    }
    return last_config_file_;
}

// A memory that is missing, unreadable, empty or not UTF-8, or that names a file since removed, is
// passed over without a message; only a file that exists but does not load brings a warning, from
// load_config.
void ExamModeSetupDialog::load_last_config() {
    QFile memory(_memory_to_read());
    if (!memory.open(QIODevice::ReadOnly)) {
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The bytes are decoded only when the QString is built, so hasError means something only after
    // this line. Trimming drops a line end that a hand-written memory may carry.
    const QString path = QString(decoder.decode(memory.readAll())).trimmed();
    if (decoder.hasError() || memory.error() != QFileDevice::NoError || path.isEmpty() ||
        !QFileInfo::exists(path)) {
        return;
    }
    config_file_ = path;
    load_config(path);
}

void ExamModeSetupDialog::save_last_config(const QString& path) {
    // The configuration folder does not exist before the application first writes there.
    if (last_config_file_ != program_memory_file_ &&
        !QDir().mkpath(QFileInfo(last_config_file_).absolutePath())) {
        return;
    }
    // QSaveFile writes to a temporary file and replaces the old one at commit, so a write that
    // fails leaves the earlier memory whole.
    QSaveFile memory(last_config_file_);
    if (!memory.open(QIODevice::WriteOnly)) {
        return;
    }
    const QByteArray bytes = path.toUtf8();
    if (memory.write(bytes) != bytes.size()) {
        memory.cancelWriting();
        return;
    }
    memory.commit();
}

void ExamModeSetupDialog::select_file() {
    // The prompt starts in the folder of the current file; before there is one, the empty string
    // leaves the starting folder to the prompt.
    const QString folder = config_file_ ? QFileInfo(*config_file_).absolutePath() : QString();
    const QString path = open_prompt_(this, QStringLiteral("試験設定ファイルを選択"), folder,
                                      QStringLiteral("CSV Files (*.csv)"));
    // An empty path means the prompt was cancelled: the current file, the display and the memory
    // stay as they are.
    if (path.isEmpty()) {
        return;
    }
    config_file_ = path;
    load_config(path);
    save_last_config(path);
}

void ExamModeSetupDialog::load_config(const QString& path) {
    ExamConfigFile::LoadResult loaded = ExamConfigFile::load(path);
    if (!loaded.config) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("ファイル読み込みエラー:\n") + loaded.error);
        return;
    }
    // Must be set before update_info_display, which returns at once without it.
    config_data_ = std::move(loaded.config);
    update_info_display();
    file_label_->setText(QFileInfo(path).fileName());
    file_label_->setStyleSheet(QStringLiteral("color: #4CAF50;"));
    info_group_->setEnabled(true);
    start_btn_->setEnabled(true);
}

void ExamModeSetupDialog::update_info_display() {
    if (!config_data_) {
        return;
    }
    // The names are held by reference and must outlive the array; the suffix is built in place and
    // so is held by value.
    struct SettingRow {
        const QString& row;
        const QString& alternative;
        const QString& key;
        QString suffix;
    };
    const SettingRow rows[] = {
        {ROW_EXAM_NAME, ExamConfig::ALT_EXAM_NAME, ExamConfig::KEY_EXAM_NAME, QString()},
        {ROW_NEEDLE_LENGTH, ExamConfig::ALT_NEEDLE_LENGTH, ExamConfig::KEY_NEEDLE_LENGTH,
         QStringLiteral(" mm")},
        {ROW_TOLERANCE_DEPTH, ExamConfig::ALT_TOLERANCE_DEPTH, ExamConfig::KEY_TOLERANCE_DEPTH,
         QStringLiteral(" mm")},
        {ROW_TOLERANCE_ANGLE, ExamConfig::ALT_TOLERANCE_ANGLE, ExamConfig::KEY_TOLERANCE_ANGLE,
         QStringLiteral("°")},
    };
    for (const SettingRow& row : rows) {
        // A setting the file lacks leaves its row as an earlier file filled it.
        if (const auto value = config_data_->setting(row.alternative, row.key)) {
            // A needle length of "40" is shown as "40 mm".
            info_labels_.value(row.row)->setText(*value + row.suffix);
        }
    }
    // The count comes from the loaded items rather than from a setting, so each load replaces it.
    info_labels_.value(ROW_ITEM_COUNT)
        ->setText(QStringLiteral("%1 問").arg(config_data_->items.size()));
}

// Only the student number is checked, spaces alone counting as empty; the start button stays
// disabled until a configuration has loaded, so that needs no check here.
void ExamModeSetupDialog::validate_and_accept() {
    if (student_input_->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, AppConfig::ERROR_TITLE,
                             QStringLiteral("学籍番号を入力してください"));
        return;
    }
    accept();
}

ModeSettings ExamModeSetupDialog::get_settings() const {
    ModeSettings settings;
    settings.config_file = config_file_;
    settings.config_data = config_data_;
    // Trimmed as in validate_and_accept, so a number that passed there is not empty here.
    settings.student_id = student_input_->text().trimmed();
    // Files whose needle length does not read as a number are refused when loaded.
    settings.needle_length =
        config_data_ ? config_data_->needle_length() : ModeSettings::DEFAULT_NEEDLE_LENGTH;
    return settings;
}
