/*
 * Takes the user from picking results files to a finished report on screen. run() asks its
 * questions through ReportPrompts, hands the answers to ReportCommand::make, and turns the outcome
 * into a message or an opened document. DialogPrompts answers with real dialogs.
 */
#include "report/report_chooser.h"

#include "report/report_command.h"
#include "ui_components/file_dialog.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

QStringList DialogPrompts::choose_inputs(const QString& folder) {
    return FileDialog::ask_open_file_names(nullptr, QStringLiteral("成績ファイルを選択"), folder,
                                           QStringLiteral("CSV Files (*.csv)"));
}

QString DialogPrompts::choose_output(const QString& suggested) {
    return FileDialog::ask_save_file_name(nullptr, QStringLiteral("レポートの保存先"), suggested,
                                          QStringLiteral("PDF ファイル (*.pdf)"));
}

void DialogPrompts::show_error(const QString& text) {
    QMessageBox::warning(nullptr, QStringLiteral("エラー"), text);
}

bool DialogPrompts::open_document(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

int ReportChooser::run(ReportPrompts& prompts, const QString& folder, const QDateTime& made_at) {
    const QStringList inputs = prompts.choose_inputs(folder);
    if (inputs.isEmpty()) {
        return ReportCommand::EXIT_OK;
    }
    const QString output = prompts.choose_output(ReportCommand::default_output(inputs));
    if (output.isEmpty()) {
        return ReportCommand::EXIT_OK;
    }
    // The empty third field means no flat table is written, and the braces leave the thresholds at
    // their defaults.
    const ReportCommand::Outcome outcome =
        ReportCommand::make({inputs, output, QString(), {}}, made_at);
    if (outcome.exit_code != ReportCommand::EXIT_OK) {
        prompts.show_error(QStringLiteral("レポートを作成できませんでした:\n") +
                           outcome.errors.join(u'\n'));
        return outcome.exit_code;
    }
    // The report is already written here, so a missing viewer only brings a message with its path,
    // and the exit status stays EXIT_OK.
    if (!prompts.open_document(outcome.output)) {
        prompts.show_error(QStringLiteral("レポートを開けませんでした:\n") + outcome.output);
    }
    return ReportCommand::EXIT_OK;
}
