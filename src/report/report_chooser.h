// ReportChooser is the desktop's way to the progress report: choose results files, choose where
// the report goes (beside them unless the user picks another place), make it and open it in the
// desktop's PDF viewer. The prompts are a seam so that tests answer them.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class ReportPrompts {
  public:
    virtual ~ReportPrompts() = default;
    // The results files to read; empty when the user gives up.
    virtual QStringList choose_inputs(const QString& folder) = 0;
    // Where to write the report, starting from `suggested`; empty when the user gives up.
    virtual QString choose_output(const QString& suggested) = 0;
    virtual void show_error(const QString& text) = 0;
    // Opens the written report; false when the desktop has no viewer for it.
    virtual bool open_document(const QString& path) = 0;
};

// The prompts as the program's file dialogs, a message box and the desktop's default application.
class DialogPrompts : public ReportPrompts {
  public:
    QStringList choose_inputs(const QString& folder) override;
    QString choose_output(const QString& suggested) override;
    void show_error(const QString& text) override;
    bool open_document(const QString& path) override;
};

class ReportChooser {
  public:
    // Runs the whole exchange; returns the exit status of the program (0 also when the user
    // gives up).
    static int run(ReportPrompts& prompts, const QString& folder, const QDateTime& made_at);
};
