// orvelin-report: the progress report of exam results files as a PDF, from the command line or,
// with --choose, from the desktop's file chooser.
#include <cstdio>
#include <memory>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QProcessEnvironment>

#include "exam_files/number_format.h"
#include "main/qt_translations.h"
#include "report/display_check.h"
#include "report/report_chooser.h"
#include "report/report_command.h"

namespace {

// The text is converted to the locale's 8-bit encoding, as the Japanese messages would be
// unreadable in a terminal that does not use the program's internal form. The line end is added
// here, so callers pass the bare message.
void print_report_line(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char* argv[]) {
    bool choose = false;
    QStringList raw_arguments;
    for (int i = 1; i < argc; ++i) {
        // The arguments are scanned by hand because the kind of application and its platform must
        // be settled before the application object exists, while the parser runs only after it.
        choose = choose || QByteArrayView(argv[i]) == "--choose";
        raw_arguments << QString::fromLocal8Bit(argv[i]);
    }
    // Qt ends the process when its platform cannot open a screen, so the chooser asks first.
    const std::optional<QString> no_display =
        choose
            ? DisplayCheck::why_no_display(QProcessEnvironment::systemEnvironment(), raw_arguments)
            : std::nullopt;
    // The charts need a QApplication, but a report made from a shell or a script needs no
    // screen: without a display of its own choice the command line draws offscreen.
    if (!choose && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // This has to stand before the QApplication is constructed, which reads the variable once
        // at that point. A value set by the user is left alone.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Without a screen the chooser is refused after the command line is read, which needs no
    // platform at all (the offscreen one would still complain about the session's folders).
    std::unique_ptr<QCoreApplication> app;
    if (no_display) {
        // Both classes keep references to argc and argv, so main's own are passed. QApplication
        // also takes out the options it handles itself, and the parser below then sees the
        // arguments without them.
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        QGuiApplication::setDesktopFileName(QStringLiteral("io.github.orvelin.Orvelin"));
    }
    QCoreApplication::setApplicationName(QStringLiteral("orvelin-report"));
    // ORVELIN_VERSION has to be defined by the build as a string literal, or QStringLiteral does
    // not compile.
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVELIN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes a PDF progress report (Japanese, A4) from ORVELIN exam results files."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption output_option({QStringLiteral("o"), QStringLiteral("output")},
                                           QStringLiteral("Write the report to FILE (default: ") +
                                               ReportCommand::DEFAULT_REPORT_NAME +
                                               QStringLiteral(" beside the first input)."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption csv_option(
        QStringLiteral("csv"), QStringLiteral("Also write every row read as one flat CSV table."),
        QStringLiteral("FILE"));
    const QCommandLineOption choose_option(
        QStringLiteral("choose"),
        QStringLiteral("Choose the results files in a dialog and open the report when done."));
    // The defaults named in these help texts are only words. The numbers applied come from
    // Triage::Thresholds, whose fields stay untouched when an option is not given, so a changed
    // default must be changed in both places.
    const QCommandLineOption help_below_option(
        QStringLiteral("needs-help-below"),
        QStringLiteral("Mark students whose latest exam passed fewer than PERCENT of its items "
                       "(default 60)."),
        QStringLiteral("PERCENT"));
    const QCommandLineOption help_drop_option(
        QStringLiteral("needs-help-drop"),
        QStringLiteral("Mark students whose pass rate fell by POINTS or more from the exam "
                       "before (default 30)."),
        QStringLiteral("POINTS"));
    const QCommandLineOption slow_below_option(
        QStringLiteral("slow-below"),
        QStringLiteral("List students whose median insertion speed in their latest exam with "
                       "insertions is under PERCENT of the class's median (default 50)."),
        QStringLiteral("PERCENT"));
    const QCommandLineOption hesitant_from_option(
        QStringLiteral("hesitant-from"),
        QStringLiteral("List students who stopped or turned back on the way in (and then went "
                       "deeper) COUNT or more times per insertion in that exam, and more than "
                       "twice the class's median (default 1)."),
        QStringLiteral("COUNT"));
    parser.addOption(output_option);
    parser.addOption(help_below_option);
    parser.addOption(help_drop_option);
    parser.addOption(slow_below_option);
    parser.addOption(hesitant_from_option);
    parser.addOption(csv_option);
    parser.addOption(choose_option);
    parser.addPositionalArgument(
        QStringLiteral("FILE_OR_FOLDER"),
        QStringLiteral("Results files, or folders whose .csv files are read."),
        QStringLiteral("FILE_OR_FOLDER..."));
    // parse() only reports, where process() would print and end the program by itself. Errors,
    // help and version are therefore handled here, with the exit codes of ReportCommand.
    if (!parser.parse(QCoreApplication::arguments())) {
        print_report_line(stderr, parser.errorText());
        return ReportCommand::EXIT_USAGE;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        print_report_line(stdout, parser.helpText());
        return ReportCommand::EXIT_OK;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        print_report_line(stdout,
                          QStringLiteral("orvelin-report ") + QStringLiteral(ORVELIN_VERSION));
        return ReportCommand::EXIT_OK;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // This must come before the chooser: when no_display holds a reason, app is a plain
    // QCoreApplication, which cannot show dialogs.
    if (parser.isSet(choose_option) && no_display) {
        print_report_line(stderr, *no_display);
        return ReportCommand::EXIT_USAGE;
    }
    if (parser.isSet(choose_option)) {
        // The dialogs speak Japanese like the application's; the command line, its help and
        // its messages stay as they are.
        install_qt_translations(app.get());
        // The chooser receives only the prompts, the home folder and the time. Files, output names
        // and thresholds given beside --choose are not passed on to it.
        DialogPrompts prompts;
        return ReportChooser::run(prompts, QDir::homePath(), now);
    }
    // The values are in the order of Job's fields. An option that was not given yields an empty
    // string, which Job takes as the default report name or as no table.
    ReportCommand::Job job{
        parser.positionalArguments(), parser.value(output_option), parser.value(csv_option), {}};
    // Each option is paired with the field it fills, so all four share one check. With
    // --slow-below 40 the loop stores 40.0 in job.thresholds.slow_below; with 120 the program ends
    // before a results file is read.
    for (const auto& [option, target] :
         {std::pair{&help_below_option, &job.thresholds.help_below},
          std::pair{&help_drop_option, &job.thresholds.help_drop},
          std::pair{&slow_below_option, &job.thresholds.slow_below},
          std::pair{&hesitant_from_option, &job.thresholds.hesitant_from}}) {
        if (!parser.isSet(*option)) {
            continue;
        }
        const std::optional<double> value = NumberFormat::read_real(parser.value(*option));
        // Both ends are allowed: 0 and 100 pass. The same range holds for the hesitation count,
        // which is no percentage.
        if (!value || *value < 0 || *value > 100) {
            print_report_line(stderr, QStringLiteral("--%1: 0 から 100 までの数を指定してください")
                                          .arg(option->names().constFirst()));
            return ReportCommand::EXIT_USAGE;
        }
        *target = *value;
    }
    const ReportCommand::Outcome outcome = ReportCommand::make(job, now);
    // Notes are printed on success too. They go to stderr like the errors, so that this program's
    // own stdout lines are only the help and version texts.
    for (const QString& note : outcome.notes) {
        print_report_line(stderr, note);
    }
    for (const QString& error : outcome.errors) {
        print_report_line(stderr, error);
    }
    if (outcome.exit_code == ReportCommand::EXIT_USAGE) {
        print_report_line(stderr, parser.helpText());
    }
    return outcome.exit_code;
}
