// The bar across the top of a mode screen: the screen's title and the buttons
// for the protractor, reloading the markers and leaving the mode. It only
// reports clicks; the screen decides what they do.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class HeaderBar : public QWidget {
    Q_OBJECT

  public:
    explicit HeaderBar(const QString& title = QString(), QWidget* parent = nullptr);

    void set_title(const QString& title);

    QString title_text() const { return title_text_; }
    QLabel* title() const { return title_; }
    QPushButton* protractor_btn() const { return protractor_btn_; }
    QPushButton* qr_reload_btn() const { return qr_reload_btn_; }
    QPushButton* exit_btn() const { return exit_btn_; }

  signals:
    void protractor_toggled(bool checked);
    void qr_reload_clicked();
    void exit_clicked();

  private slots:
    void _on_protractor_clicked();

  private:
    void setup_ui();

    QString title_text_;
    QLabel* title_ = nullptr;
    QPushButton* protractor_btn_ = nullptr;
    QPushButton* qr_reload_btn_ = nullptr;
    QPushButton* exit_btn_ = nullptr;
};
