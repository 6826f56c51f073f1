// Every screen and dialog as a keyboard or screen-reader user meets it: each
// control carries a name that an assistive tool can announce, Tab walks the
// controls in reading order, Escape cancels a dialog, and the protractor
// follows its button however the button was switched.
#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "camera_utils/camera.h"
#include "modes/exam_screen_fixture.h"
#include "main/exam_mode_setup_dialog.h"
#include "main/home_screen.h"
#include "main/practice_mode_setup_dialog.h"
#include "main/test_mode_setup_dialog.h"
#include "modes/exam_config_dialog.h"
#include "modes/practice_mode_widget.h"
#include "modes/test_mode_widget.h"
#include "support/modal_driver.h"
#include "ui_components/camera_widget.h"
#include "ui_components/header_bar.h"

namespace {

CameraFactory no_cameras() {
    return [](int) { return std::unique_ptr<Camera>(); };
}

ModeSettings practice_settings() {
    ModeSettings settings;
    settings.needle_length = 40;
    return settings;
}

ModeSettings test_settings() {
    ModeSettings settings = practice_settings();
    settings.angle_level = QStringLiteral("初級");
    return settings;
}

ExamConfig two_items() { return exam_config({{1, 10, 90}, {2, 15, 60}}, {{"試験名", "前期"}}); }

// A screen or dialog, handed to `look` while it exists. Modal dialogs that
// only exist inside exec() are handed on from within their event loop.
using Look = std::function<void(QWidget* top)>;
struct Surface {
    const char* name;
    std::function<void(const Look& look)> open;
};

void PrintTo(const Surface& surface, std::ostream* os) { *os << surface.name; }

// Shows `widget` at `size` and hands it to `look`.
void shown(QWidget& widget, QSize size, const Look& look) {
    widget.resize(size);
    widget.show();
    QCoreApplication::processEvents();
    look(&widget);
}

// The judged exam's dialogs in the order they appear: the result, the manual
// input it leads to, and the summary after the last item.
void exam_dialogs(const Look& look) {
    FakeWorld world;
    ExamModeWidget screen(nullptr, exam_settings(exam_config({{1, 10, 90}})), world.environment());
    screen.start();
    ModalDriver driver;
    driver
        .then([&](QWidget* result) {
            look(result);
            ModalDriver::click_button(result, QStringLiteral("結果を修正"));
        })
        .then([&](QWidget* manual) {
            look(manual);
            ModalDriver::click_button(manual, QStringLiteral("キャンセル"));
        });
    evaluate_at(screen, 12.0, 88.0);
    ModalDriver summary;
    summary.then([&](QWidget* dialog) {
        look(dialog);
        ModalDriver::click_button(dialog, QStringLiteral("閉じる"));
    });
    screen.next_btn()->click();
    EXPECT_TRUE(driver.finished() && summary.finished()) << "an exam dialog did not open";
}

std::vector<Surface> surfaces() {
    return {
        {"home screen",
         [](const Look& look) {
             HomeScreen home(no_cameras());
             shown(home, QSize(1400, 900), look);
         }},
        {"practice setup",
         [](const Look& look) {
             PracticeModeSetupDialog dialog;
             shown(dialog, dialog.size(), look);
         }},
        {"test setup",
         [](const Look& look) {
             TestModeSetupDialog dialog;
             shown(dialog, dialog.size(), look);
         }},
        {"exam setup",
         [](const Look& look) {
             QTemporaryDir folder;
             ExamModeSetupDialog dialog(nullptr, folder.path(), nullptr, folder.path());
             shown(dialog, dialog.size(), look);
         }},
        {"exam configuration editor",
         [](const Look& look) {
             ExamConfigDialog dialog;
             dialog.add_item_row();
             shown(dialog, dialog.size(), look);
         }},
        {"practice screen",
         [](const Look& look) {
             PracticeModeWidget screen(nullptr, practice_settings());
             shown(screen, QSize(1400, 900), look);
         }},
        {"test screen",
         [](const Look& look) {
             TestModeWidget screen(nullptr, test_settings());
             shown(screen, QSize(1400, 900), look);
         }},
        {"exam screen",
         [](const Look& look) {
             FakeWorld world;
             ExamModeWidget screen(nullptr, exam_settings(two_items()), world.environment());
             screen.start();
             shown(screen, QSize(1400, 900), look);
         }},
        {"exam result, manual input and summary dialogs", exam_dialogs},
    };
}

QString describe(const QWidget* widget) {
    QString text;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    return QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(), text);
}

// The controls a user operates; the line edits inside spin boxes and combo
// boxes, and the corner button of item views, belong to their owners.
bool is_control(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (qobject_cast<const QAbstractSpinBox*>(parent) != nullptr ||
        qobject_cast<const QComboBox*>(parent) != nullptr ||
        qobject_cast<const QAbstractItemView*>(parent) != nullptr) {
        return false;
    }
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr;
}

// What a screen reader announces for the control. On Linux a combo box
// announces its current entry as its name, which never says what is chosen,
// so a combo box needs a name of its own.
QString announced_name(QWidget* control) {
    if (qobject_cast<QComboBox*>(control) != nullptr) return control->accessibleName();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible != nullptr ? accessible->text(QAccessible::Name).trimmed() : QString();
}

class EverySurface : public ::testing::TestWithParam<Surface> {};

TEST_P(EverySurface, EveryControlHasAnAccessibleName) {
    int controls = 0;
    QStringList unnamed;
    GetParam().open([&](QWidget* top) {
        for (QWidget* widget : top->findChildren<QWidget*>()) {
            if (!is_control(widget)) continue;
            ++controls;
            if (announced_name(widget).isEmpty()) unnamed << describe(widget);
        }
    });
    EXPECT_GT(controls, 0);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
}

// Whether `next` comes after `previous` when reading left to right, top to
// bottom: further right on the same line, or on a later line.
bool reads_after(const QRect& previous, const QRect& next) {
    const bool same_line =
        (next.center().y() >= previous.top() && next.center().y() <= previous.bottom()) ||
        (previous.center().y() >= next.top() && previous.center().y() <= next.bottom());
    if (same_line) return next.left() > previous.left();
    return next.top() > previous.center().y();
}

TEST_P(EverySurface, TabWalksTheControlsInReadingOrder) {
    GetParam().open([](QWidget* top) {
        // Real Tab presses, as the window gets them: item views and spin boxes
        // may keep a Tab to themselves.
        std::vector<QWidget*> walked;
        for (int guard = 0; guard < 80; ++guard) {
            QWidget* target = top->focusWidget() != nullptr ? top->focusWidget() : top;
            QTest::keyClick(target, Qt::Key_Tab);
            QWidget* focused = top->focusWidget();
            if (focused == nullptr) break;
            if (!walked.empty() && focused == walked.front()) break;
            walked.push_back(focused);
        }
        ASSERT_GE(walked.size(), 2u);
        // Tab goes round; the round is read from the control nearest the top left.
        const auto place = [top](QWidget* widget) { return widget->mapTo(top, QPoint(0, 0)); };
        const auto first = std::min_element(walked.begin(), walked.end(), [&](auto* a, auto* b) {
            return std::pair(place(a).y(), place(a).x()) < std::pair(place(b).y(), place(b).x());
        });
        std::rotate(walked.begin(), first, walked.end());
        for (std::size_t i = 1; i < walked.size(); ++i) {
            const QRect previous(walked[i - 1]->mapTo(top, QPoint(0, 0)), walked[i - 1]->size());
            const QRect next(walked[i]->mapTo(top, QPoint(0, 0)), walked[i]->size());
            EXPECT_TRUE(reads_after(previous, next))
                << describe(walked[i]).toStdString() << " at (" << next.x() << ", " << next.y()
                << ") follows " << describe(walked[i - 1]).toStdString() << " at (" << previous.x()
                << ", " << previous.y() << ")";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Surfaces, EverySurface, ::testing::ValuesIn(surfaces()),
                         [](const ::testing::TestParamInfo<Surface>& info) {
                             QString name = QString::fromUtf8(info.param.name);
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                          QStringLiteral("_"));
                             return name.toStdString();
                         });

// Runs a dialog modally, presses Escape in it, and returns how it ended.
int escape_from(QDialog& dialog) {
    ModalDriver driver;
    driver.then([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    const int result = dialog.exec();
    EXPECT_TRUE(driver.finished());
    return result;
}

TEST(Escape, ClosesEverySetupDialogAndTheEditorAsCancel) {
    QTemporaryDir folder;
    PracticeModeSetupDialog practice;
    TestModeSetupDialog test;
    ExamModeSetupDialog exam(nullptr, folder.path(), nullptr, folder.path());
    ExamConfigDialog editor(
        nullptr, [](QWidget*, const QString&, const QString&, const QString&) -> QString {
            ADD_FAILURE() << "Escape must not save";
            return {};
        });
    for (QDialog* dialog : std::initializer_list<QDialog*>{&practice, &test, &exam, &editor}) {
        EXPECT_EQ(escape_from(*dialog), QDialog::Rejected) << dialog->windowTitle().toStdString();
    }
}

TEST(Escape, LeavesAJudgedExamResultAsItWas) {
    FakeWorld world;
    ExamModeWidget screen(nullptr, exam_settings(two_items()), world.environment());
    screen.start();
    ModalDriver driver;
    driver.then([](QWidget* result) { QTest::keyClick(result, Qt::Key_Escape); });
    evaluate_at(screen, 12.9, 88.0);
    ASSERT_TRUE(driver.finished());
    ASSERT_EQ(screen.results().size(), 1u);
    EXPECT_FALSE(screen.results().back().manual_edit);

    // "結果を修正", then Escape in the manual input: the record stays as judged.
    ModalDriver correction;
    correction
        .then([](QWidget* result) {
            ModalDriver::click_button(result, QStringLiteral("結果を修正"));
        })
        .then([](QWidget* manual) { QTest::keyClick(manual, Qt::Key_Escape); });
    screen.show_evaluation_result(screen.results().back());
    EXPECT_TRUE(correction.finished());
    EXPECT_FALSE(screen.results().back().manual_edit);
    EXPECT_DOUBLE_EQ(screen.results().back().measured_depth, 12.9);
}

// The protractor button switched by each of the ways a user has.
struct Switch {
    const char* name;
    std::function<void(QPushButton* button)> flip;
};

void PrintTo(const Switch& way, std::ostream* os) { *os << way.name; }

class ProtractorSwitch : public ::testing::TestWithParam<Switch> {};

TEST_P(ProtractorSwitch, TheViewFollowsTheButtonsCheckedState) {
    PracticeModeWidget screen(nullptr, practice_settings());
    screen.resize(1400, 900);
    screen.show();
    QPushButton* button = screen.header()->protractor_btn();
    CameraWidget* view = screen.camera_widget();

    GetParam().flip(button);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(view->show_protractor());

    // What is drawn follows as well: a black frame gains the protractor's
    // light guides above the insertion point.
    DetectionResult result = no_needle();
    result.insert = cv::Point(640, 400);
    view->update_frame(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0)), result);
    const QImage drawn = view->image_label()->pixmap().toImage();
    const double scale = static_cast<double>(drawn.width()) / 1280.0;
    const QPoint guide_of_90(static_cast<int>(640 * scale), static_cast<int>((400 - 60) * scale));
    EXPECT_GT(qGray(drawn.pixel(guide_of_90)), 128);

    GetParam().flip(button);
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(view->show_protractor());
}

void accessible_toggle(QPushButton* button) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProtractorSwitch,
    ::testing::Values(
        Switch{"Click", [](QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }},
        Switch{"SpaceKey", [](QPushButton* button) { QTest::keyClick(button, Qt::Key_Space); }},
        Switch{"AccessibleToggleAction", accessible_toggle},
        Switch{"SetChecked",
               [](QPushButton* button) { button->setChecked(!button->isChecked()); }}),
    [](const ::testing::TestParamInfo<Switch>& info) { return std::string(info.param.name); });

}  // namespace
