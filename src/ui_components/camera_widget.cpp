#include "ui_components/camera_widget.h"

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QVBoxLayout>

#include "ui_components/display_math.h"

namespace {
constexpr int MIN_VIEW_WIDTH = 640;
constexpr int MIN_VIEW_HEIGHT = 480;
constexpr int GUIDE_PEN_WIDTH = 2;
// Half-disc behind the guides; 2880 sixteenths of a degree from three
// o'clock counter-clockwise is the upper half.
constexpr int PIE_START_ANGLE = 0;
constexpr int PIE_SPAN_ANGLE = 2880;
const QColor PIE_COLOR(30, 30, 30, 150);
}  // namespace

CameraWidget::CameraWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

void CameraWidget::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    image_label_ = new QLabel(this);
    image_label_->setAlignment(Qt::AlignCenter);
    image_label_->setStyleSheet("background-color: #000;");
    image_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    image_label_->setMinimumSize(MIN_VIEW_WIDTH, MIN_VIEW_HEIGHT);
    layout->addWidget(image_label_);
}

void CameraWidget::update_frame(const cv::Mat& frame,
                                const std::optional<DetectionResult>& result) {
    if (frame.empty() || frame.type() != CV_8UC3) return;

    if (result && result->insert) insert_point_ = *result->insert;
    frame_size_ = frame.size();
    if (!display_size_) display_size_ = image_label_->size();

    // This runs every frame: the frame is read in its own BGR order without a
    // colour conversion, and only the scaled picture becomes a pixmap, which
    // owns its pixels, so the caller may reuse the frame's buffer.
    const QImage image(frame.data, frame.cols, frame.rows, static_cast<qsizetype>(frame.step),
                       QImage::Format_BGR888);
    // Kept as an lvalue: at an unchanged size `scaled` shares the frame's
    // buffer, and only the copying conversion to a pixmap is safe then.
    const QImage scaled_image =
        image.scaled(*display_size_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap scaled = QPixmap::fromImage(scaled_image);
    if (show_protractor_ && insert_point_) {
        scaled = _draw_protractor_overlay(scaled, QSize(frame.cols, frame.rows));
    }
    image_label_->setPixmap(scaled);
}

void CameraWidget::set_protractor(bool show) { show_protractor_ = show; }

bool CameraWidget::toggle_protractor() {
    show_protractor_ = !show_protractor_;
    return show_protractor_;
}

QPixmap CameraWidget::_draw_protractor_overlay(QPixmap pixmap, QSize original_size) const {
    if (!insert_point_ || !frame_size_) return pixmap;
    const std::optional<ProtractorGeometry> geometry =
        protractor_geometry({insert_point_->x, insert_point_->y}, pixmap.width(), pixmap.height(),
                            original_size.width(), original_size.height());
    if (!geometry) return pixmap;

    const int cx = geometry->center.x;
    const int cy = geometry->center.y;
    const int r = geometry->radius;

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setBrush(PIE_COLOR);
    painter.setPen(Qt::NoPen);
    painter.drawPie(QRect(cx - r, cy - r, 2 * r, 2 * r), PIE_START_ANGLE, PIE_SPAN_ANGLE);

    QFont font;
    font.setPointSize(geometry->font_point_size);
    painter.setFont(font);

    for (const ProtractorLine& line : geometry->lines) {
        painter.setPen(
            QPen(QColor(line.red, line.green, line.blue), GUIDE_PEN_WIDTH, Qt::SolidLine));
        painter.drawLine(QPoint(cx, cy), QPoint(line.end.x, line.end.y));
        painter.drawText(QPoint(line.label_baseline.x, line.label_baseline.y),
                         QString::fromStdString(line.label));
    }
    painter.end();
    return pixmap;
}
