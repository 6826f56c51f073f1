// Asked before a practical exam: which exam configuration file is used (its main settings and
// number of items are shown) and the student's number. The file chosen last is remembered in
// "last_exam_config.txt" and loaded again when the dialog next opens. The memory lies beside the
// program; an installed program's folder (/usr/bin) is not the user's to write, so when that
// folder is not writable the memory goes to the user's configuration folder instead and is read
// from there, falling back to a memory beside the program until one has been written.
#pragma once

#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QDialog>
#include <QMap>
#include <QString>

#include "exam_files/exam_config.h"
#include "modes/mode_settings.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class ExamModeSetupDialog : public QDialog {
    Q_OBJECT
  public:
    static inline const QString LAST_CONFIG_FILE_NAME = QStringLiteral("last_exam_config.txt");
    static inline const QString NO_FILE_TEXT = QStringLiteral("ファイルを選択してください");
    // The rows of the information box, top to bottom; `info_labels` is keyed by these names.
    static inline const QString ROW_EXAM_NAME = QStringLiteral("試験名");
    static inline const QString ROW_NEEDLE_LENGTH = QStringLiteral("鍼体長");
    static inline const QString ROW_ITEM_COUNT = QStringLiteral("項目数");
    static inline const QString ROW_TOLERANCE_DEPTH = QStringLiteral("深さ許容誤差");
    static inline const QString ROW_TOLERANCE_ANGLE = QStringLiteral("角度許容誤差");

    // Asks for one existing file: (parent, caption, start folder, filter) to the chosen path,
    // or an empty text when the user cancelled.
    using OpenFilePrompt = std::function<QString(QWidget* parent, const QString& caption,
                                                 const QString& folder, const QString& filter)>;

    // Tells whether a folder may be written by this process.
    using FolderWritable = std::function<bool(const QString& folder)>;

    // The program's open dialog (FileDialog).
    static OpenFilePrompt default_open_prompt();
    // The user's configuration folder of the application (it may not exist yet).
    static QString default_config_dir();
    // Asks the file system; a folder that does not exist is not writable.
    static FolderWritable default_folder_writable();

    // `program_dir` is the folder that holds "last_exam_config.txt"; `config_dir` holds it
    // instead when `folder_writable` says that `program_dir` cannot be written.
    explicit ExamModeSetupDialog(
        QWidget* parent = nullptr,
        const QString& program_dir = QCoreApplication::applicationDirPath(),
        OpenFilePrompt open_prompt = default_open_prompt(),
        const QString& config_dir = default_config_dir(),
        const FolderWritable& folder_writable = default_folder_writable());

    // Path to which the memory of the last configuration file is written.
    QString last_config_file() const { return last_config_file_; }

    // Reopens the remembered file; any failure to read the memory is ignored silently.
    void load_last_config();
    // Remembers `path`; any failure to write is ignored silently.
    void save_last_config(const QString& path);

    // Asks for a configuration file, loads it and remembers it, even when it does not read.
    void select_file();
    // Reads the file; on success it becomes the configuration in force, on failure the user is
    // told why and everything shown stays as it was.
    void load_config(const QString& path);
    void update_info_display();
    // Accepts the dialog unless the student number is blank.
    void validate_and_accept();

    // The exam settings: the file chosen last, the configuration read last, the trimmed student
    // number and the configuration's needle length (40 when it names none).
    ModeSettings get_settings() const;

    const std::optional<QString>& config_file() const { return config_file_; }
    const std::optional<ExamConfig>& config_data() const { return config_data_; }

    QLabel* file_label() const { return file_label_; }
    QPushButton* file_btn() const { return file_btn_; }
    QGroupBox* info_group() const { return info_group_; }
    const QMap<QString, QLabel*>& info_labels() const { return info_labels_; }
    QLineEdit* student_input() const { return student_input_; }
    QPushButton* start_btn() const { return start_btn_; }
    QPushButton* cancel_btn() const { return cancel_btn_; }

  private:
    void setup_ui();
    QString _memory_to_read() const;
    // Centres the dialog over its parent window (or the screen) before it is shown.
    void _place_over_parent();

    QString program_memory_file_;
    QString last_config_file_;
    OpenFilePrompt open_prompt_;

    std::optional<QString> config_file_;
    std::optional<ExamConfig> config_data_;

    QLabel* file_label_ = nullptr;
    QPushButton* file_btn_ = nullptr;
    QGroupBox* info_group_ = nullptr;
    QMap<QString, QLabel*> info_labels_;
    QLineEdit* student_input_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
};
