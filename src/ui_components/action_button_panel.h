// A column of large buttons beside the live picture, each registered under a
// key. The screen keeps the buttons it adds and shows, hides, enables and
// connects them itself.
#pragma once

#include <map>

#include <QString>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

class ActionButtonPanel : public QWidget {
    Q_OBJECT

  public:
    explicit ActionButtonPanel(QWidget* parent = nullptr);

    // `style` is "primary", "secondary" or "success"; any other name leaves the
    // button in the application's look. A key used again names the new button;
    // the earlier one stays in the panel.
    QPushButton* add_button(const QString& key, const QString& text,
                            const QString& style = QStringLiteral("primary"));
    // nullptr when nothing is registered under `key`.
    QPushButton* get_button(const QString& key) const;
    void set_button_enabled(const QString& key, bool enabled);

    const std::map<QString, QPushButton*>& buttons() const { return buttons_; }

  private:
    std::map<QString, QPushButton*> buttons_;
    QVBoxLayout* layout_ = nullptr;
};
