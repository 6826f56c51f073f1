// The controls of the dark theme show their state: a disabled button looks
// disabled, a radio indicator stands out from the background, combo boxes
// carry an arrow, and the editor's item table shows its rows at once.
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QHeaderView>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include "camera_utils/camera.h"
#include "main/exam_mode_setup_dialog.h"
#include "main/home_screen.h"
#include "main/main_window.h"
#include "modes/exam_config_dialog.h"

namespace {

// Dialogs get the application's look through the main window, their parent.
class DarkTheme : public ::testing::Test {
  protected:
    DarkTheme() { host.setStyleSheet(MainWindow::BUILT_IN_STYLE_SHEET); }

    QMainWindow host;
};

// Pixels of `area` in `image` that are clearly lighter than the theme's
// near-black backgrounds.
int light_pixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.valid(x, y) && qGray(image.pixel(x, y)) > 100) ++count;
        }
    }
    return count;
}

TEST_F(DarkTheme, ADisabledButtonLooksDifferentFromAnEnabledOne) {
    QTemporaryDir folder;
    ExamModeSetupDialog dialog(&host, folder.path(), nullptr, folder.path());
    dialog.show();
    QPushButton* start = dialog.start_btn();
    ASSERT_FALSE(start->isEnabled());
    const QImage disabled = start->grab().toImage();
    start->setEnabled(true);
    const QImage enabled = start->grab().toImage();

    EXPECT_NE(disabled, enabled);
    // Its text is dimmed: far fewer light pixels than the enabled label's.
    EXPECT_LT(light_pixels(disabled, disabled.rect()), light_pixels(enabled, enabled.rect()) / 2);
}

TEST_F(DarkTheme, UncheckedRadioIndicatorsStandOutFromTheBackground) {
    ExamConfigDialog editor(&host);
    editor.show();
    QRadioButton* radio = editor.random_radio();
    ASSERT_FALSE(radio->isChecked());
    QStyleOptionButton option;
    option.initFrom(radio);
    const QRect indicator =
        radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
    const QImage image = radio->grab().toImage();
    EXPECT_GT(light_pixels(image, indicator), indicator.width());
}

// The camera chooser's arrow: a triangle pointing down, wide at its top row
// and narrow at its bottom row (a bar would be as wide at both).
TEST_F(DarkTheme, TheCameraChooserDrawsADownwardArrow) {
    EXPECT_FALSE(QPixmap(QStringLiteral(":/orvelin/combo_arrow.xpm")).isNull());
    HomeScreen home([](int) { return std::unique_ptr<Camera>(); }, &host);
    host.show();
    home.resize(1400, 900);
    home.show();
    QComboBox* combo = home.camera_combo();
    combo->addItem(QStringLiteral("カメラ 0"), 0);
    const QImage image = combo->grab().toImage();
    const QRect drop_down(image.width() - 30, 0, 30, image.height());
    std::vector<int> widths;
    for (int y = drop_down.top(); y <= drop_down.bottom(); ++y) {
        const int width = light_pixels(image, QRect(drop_down.left(), y, drop_down.width(), 1));
        if (width > 0) widths.push_back(width);
    }
    ASSERT_GE(widths.size(), 3u) << "no arrow";
    EXPECT_GE(widths.front(), widths.back() + 4);
}

TEST(ExamConfigEditorTable, ShowsAllTenRowsWithOneRowNumber) {
    ExamConfigDialog editor;
    editor.show();
    QTableWidget* table = editor.items_table();
    while (table->rowCount() < ExamConfigDialog::MAX_ITEMS) editor.add_item_row();
    QCoreApplication::processEvents();

    EXPECT_FALSE(table->verticalHeader()->isVisible());
    EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
    const QRect viewport = table->viewport()->rect();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        EXPECT_TRUE(viewport.contains(cell)) << "row " << row + 1 << " is cut off";
    }
}

}  // namespace
