#include "report/report_pdf.h"

#include "exam_files/number_format.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegend>
#include <QLineSeries>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSet>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr int PDF_RESOLUTION = 300;
// Qt Charts lays charts out in screen pixels; this many PDF dots make one.
constexpr double DOTS_PER_CHART_PIXEL = PDF_RESOLUTION / 96.0;
// Title band, body rows, footer: the page height in rows.
constexpr int TITLE_ROWS = 2;
constexpr int FOOTER_ROWS = 1;

const QColor PASS_COLOUR(0x2e, 0x7d, 0x32);
const QColor FAIL_COLOUR(0xc6, 0x28, 0x28);
const QColor DEPTH_COLOUR(0x15, 0x65, 0xc0);
const QColor ANGLE_COLOUR(0xef, 0x6c, 0x00);
const QColor RULE_COLOUR(0xbd, 0xbd, 0xbd);
const QColor HEAD_FILL(0xec, 0xef, 0xf1);

QFont report_font(double points, bool bold = false) {
    QFont font(QString::fromLatin1(ReportPdf::FONT_FAMILY));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QString compact(double value) { return QString::number(value, 'g', 6); }

QString ratio_text(int passes, int total) {
    if (total == 0) {
        return QStringLiteral("-");
    }
    return QStringLiteral("%1/%2 (%3%)").arg(passes).arg(total).arg(qRound(100.0 * passes / total));
}

struct Column {
    QString head;
    double width;  // fraction of the table's width
    Qt::Alignment align;
};

struct Cell {
    QString text;
    QColor colour = Qt::black;
};

void style_chart(QChart* chart) {
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setFont(report_font(8));
    chart->legend()->setAlignment(Qt::AlignBottom);
}

void style_axis(QAbstractAxis* axis, const QString& title) {
    axis->setLabelsFont(report_font(7));
    axis->setTitleFont(report_font(7.5));
    axis->setTitleText(title);
}

// The chart, owned by a scene of its own, drawn into `target` of the page.
void render_chart(QPainter& painter, QChart* chart, const QRectF& target) {
    QGraphicsScene scene;
    scene.addItem(chart);
    const QSizeF size(target.width() / DOTS_PER_CHART_PIXEL,
                      target.height() / DOTS_PER_CHART_PIXEL);
    chart->resize(size);
    chart->layout()->activate();
    scene.setSceneRect(QRectF(QPointF(0, 0), size));
    scene.render(&painter, target, scene.sceneRect());
}

// The smallest of 1, 2, 2.5 and 5 times a power of ten that is at least `raw` (and `least`).
double nice_step(double raw, double least) {
    raw = std::max(raw, 1e-9);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * power;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    }
    return std::max(step, least);
}

QLineSeries* line_series(const QString& name, const QColor& colour, Qt::PenStyle style,
                         double width = 1.5) {
    auto* series = new QLineSeries;
    series->setName(name);
    QPen pen(colour);
    pen.setWidthF(width);
    pen.setStyle(style);
    series->setPen(pen);
    return series;
}

class PageDrawer {
  public:
    PageDrawer(QPainter& painter, const ReportModel& model, const QSizeF& page,
               const QDateTime& made_at, int page_count)
        : painter_(painter),
          model_(model),
          page_(page),
          row_(page.height() / (TITLE_ROWS + ReportPlan::PAGE_ROWS + FOOTER_ROWS)),
          made_at_(made_at.toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
          page_count_(page_count) {}

    void draw(const ReportPlan::Page& page, int number) {
        _title(page);
        double y = TITLE_ROWS * row_;
        if (page.overview) {
            _overview_head(y);
            y += ReportPlan::OVERVIEW_HEAD_ROWS * row_;
        } else if (!page.continued) {
            _student_head(model_.students[page.student], y);
            y += ReportPlan::STUDENT_HEAD_ROWS * row_;
        }
        for (const ReportPlan::Block& block : page.blocks) {
            y = _block(block, y);
        }
        if (page.omitted_rows > 0) {
            _text(_rows(y, 1),
                  QStringLiteral("表は 1 人 %1 ページまでのため、残りの %2 行を省きました"
                                 "（全行は --csv の一覧表にあります）")
                      .arg(ReportPlan::MAX_STUDENT_PAGES)
                      .arg(page.omitted_rows),
                  8, false, Qt::AlignLeft | Qt::AlignVCenter, Qt::darkGray);
        }
        _footer(number);
    }

  private:
    QRectF _rows(double y, double rows) const { return QRectF(0, y, page_.width(), rows * row_); }

    // A chart leaves its own font and pen on the painter.
    void _forget_painter_state() {
        current_face_ = nullptr;
        current_colour_ = QColor();
    }

    void _line(const QPointF& from, const QPointF& to, const QPen& pen) {
        painter_.setPen(pen);
        current_colour_ = QColor();
        painter_.drawLine(from, to);
    }

    struct Face {
        QFont font;
        QFontMetricsF metrics;
        // Advances of the ASCII characters, which make up most cells (numbers, times, marks of
        // punctuation): measuring them one by one is far cheaper than shaping every cell twice.
        std::array<double, 128> ascii_advance{};

        double width_of(const QString& text) const {
            double width = 0;
            for (const QChar c : text) {
                if (c.unicode() >= 128) {
                    return metrics.horizontalAdvance(text);
                }
                width += ascii_advance[c.unicode()];
            }
            return width;
        }
    };

    // Faces are made once: building a font and its metrics for every cell of 500 pages costs
    // more than drawing the cells.
    const Face& _face(double points, bool bold) {
        const auto key = std::make_pair(points, bold);
        auto found = faces_.find(key);
        if (found == faces_.end()) {
            const QFont font = report_font(points, bold);
            Face face{font, QFontMetricsF(font, painter_.device()), {}};
            for (char16_t c = 32; c < 128; ++c) {
                face.ascii_advance[c] = face.metrics.horizontalAdvance(QChar(c));
            }
            found = faces_.emplace(key, std::move(face)).first;
        }
        return found->second;
    }

    // One line of text in `rect`, cut with an ellipsis when it does not fit. Laid out by hand:
    // QPainter's rectangle form runs a full text layout for every call.
    void _text(const QRectF& rect, QString text, double points, bool bold = false,
               Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter,
               const QColor& colour = Qt::black) {
        const Face& face = _face(points, bold);
        if (&face != current_face_) {
            painter_.setFont(face.font);
            current_face_ = &face;
        }
        if (colour != current_colour_) {
            painter_.setPen(colour);
            current_colour_ = colour;
        }
        // Line ends inside a field (a quoted student number may hold one) stay on the line.
        text.replace(u'\r', u' ').replace(u'\n', u' ');
        double width = face.width_of(text);
        if (width > rect.width()) {
            text = face.metrics.elidedText(text, Qt::ElideRight, rect.width());
            width = face.metrics.horizontalAdvance(text);
        }
        double x = rect.left();
        if (align & Qt::AlignRight) {
            x = rect.right() - width;
        } else if (align & Qt::AlignHCenter) {
            x = rect.center().x() - width / 2;
        }
        const double y =
            (align & Qt::AlignBottom)
                ? rect.bottom() - face.metrics.descent()
                : rect.center().y() + (face.metrics.ascent() - face.metrics.descent()) / 2;
        painter_.drawText(QPointF(x, y), text);
    }

    void _title(const ReportPlan::Page& page) {
        QString title =
            page.student >= 0
                ? QStringLiteral("学籍番号 %1").arg(model_.students[page.student].student_id)
                : QStringLiteral("実技試験 成績レポート");
        if (page.continued) {
            title += QStringLiteral("（続き）");
        }
        const QRectF band = _rows(0, TITLE_ROWS);
        _text(band.adjusted(0, 0, 0, -0.3 * row_), title, 15, true);
        _line(QPointF(0, band.bottom() - 0.25 * row_),
              QPointF(page_.width(), band.bottom() - 0.25 * row_), QPen(Qt::black, 3));
    }

    void _footer(int number) {
        const QRectF band = _rows(page_.height() - FOOTER_ROWS * row_, FOOTER_ROWS);
        _text(band, QStringLiteral("ORVELIN 成績レポート（%1 作成）").arg(made_at_), 7.5, false,
              Qt::AlignLeft | Qt::AlignBottom, Qt::darkGray);
        _text(band, QStringLiteral("%1 / %2").arg(number).arg(page_count_), 7.5, false,
              Qt::AlignRight | Qt::AlignBottom, Qt::darkGray);
    }

    void _overview_head(double y) {
        const QStringList lines = {
            QStringLiteral("ファイル %1 件 ／ 学生 %2 人 ／ 試験 %3 回 ／ 評価項目 %4 件")
                .arg(model_.file_count)
                .arg(model_.students.size())
                .arg(model_.exam_count)
                .arg(model_.row_count),
            QStringLiteral(
                "読めずに読み飛ばした行 %1 行 ／ 同じ試験の重複出力 %2 行（1 回として集計）")
                .arg(model_.skipped_count)
                .arg(model_.duplicate_count),
            QStringLiteral("許容誤差: 深度 ±%1 mm、角度 ±%2°（ファイルの試験情報による）")
                .arg(compact(model_.tolerance_depth), compact(model_.tolerance_angle)),
        };
        for (int i = 0; i < lines.size(); ++i) {
            _text(_rows(y + i * row_, 1), lines[i], 9.5);
        }
        const double chart_top = y + 4 * row_;
        _pass_rate_chart(_rows(chart_top, 13));
        const double histogram_top = chart_top + 13.5 * row_;
        const double half = page_.width() / 2;
        _histogram(QRectF(0, histogram_top, half - row_ / 2, 12 * row_), model_.depth_errors,
                   model_.tolerance_depth, QStringLiteral("深度誤差の分布"), QStringLiteral("mm"),
                   DEPTH_COLOUR);
        _histogram(QRectF(half + row_ / 2, histogram_top, half - row_ / 2, 12 * row_),
                   model_.angle_errors, model_.tolerance_angle, QStringLiteral("角度誤差の分布"),
                   QStringLiteral("°"), ANGLE_COLOUR);
    }

    void _chart_title(const QRectF& area, const QString& title) {
        _text(QRectF(area.left(), area.top(), area.width(), row_), title, 10, true);
    }

    void _pass_rate_chart(const QRectF& area) {
        _chart_title(area, QStringLiteral("項目ごとの合格率"));
        auto* chart = new QChart;
        style_chart(chart);
        auto* depth = new QBarSet(QStringLiteral("深度"));
        auto* angle = new QBarSet(QStringLiteral("角度"));
        depth->setColor(DEPTH_COLOUR);
        angle->setColor(ANGLE_COLOUR);
        QStringList categories;
        for (const ReportModel::ItemRate& rate : model_.item_rates) {
            categories << QStringLiteral("%1: %2mm/%3°")
                              .arg(rate.item)
                              .arg(compact(rate.target_depth), compact(rate.target_angle));
            *depth << 100.0 * rate.depth_passes / rate.count;
            *angle << 100.0 * rate.angle_passes / rate.count;
        }
        auto* series = new QBarSeries;
        series->append(depth);
        series->append(angle);
        chart->addSeries(series);
        auto* x = new QBarCategoryAxis;
        x->append(categories);
        style_axis(x, QStringLiteral("項目: 目標深度/目標角度"));
        auto* y = new QValueAxis;
        y->setRange(0, 100);
        y->setTickCount(6);
        y->setLabelFormat(QStringLiteral("%d%"));
        style_axis(y, QStringLiteral("合格率"));
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        series->attachAxis(x);
        series->attachAxis(y);
        render_chart(painter_, chart, area.adjusted(0, row_, 0, 0));
        _forget_painter_state();
    }

    void _histogram(const QRectF& area, const std::vector<double>& values, double tolerance,
                    const QString& title, const QString& unit, const QColor& colour) {
        _chart_title(
            area,
            QStringLiteral("%1（赤線: 許容誤差 ±%2 %3）").arg(title, compact(tolerance), unit));
        const ReportModel::Histogram h = ReportModel::histogram(values, tolerance);
        auto* chart = new QChart;
        style_chart(chart);
        chart->legend()->hide();
        auto* outline = new QLineSeries;
        int highest = 1;
        for (std::size_t i = 0; i < h.counts.size(); ++i) {
            const double left = h.start + double(i) * h.bin_width;
            outline->append(left, 0);
            outline->append(left, h.counts[i]);
            outline->append(left + h.bin_width, h.counts[i]);
            outline->append(left + h.bin_width, 0);
            highest = std::max(highest, h.counts[i]);
        }
        auto* bars = new QAreaSeries(outline);
        outline->setParent(bars);  // an area series does not own its outline
        QColor fill = colour;
        fill.setAlpha(150);
        bars->setBrush(fill);
        bars->setPen(QPen(colour, 1));
        chart->addSeries(bars);
        const double top = highest * 1.1;
        QLineSeries* limits[2] = {line_series(QString(), FAIL_COLOUR, Qt::DashLine, 2),
                                  line_series(QString(), FAIL_COLOUR, Qt::DashLine, 2)};
        limits[0]->append(-tolerance, 0);
        limits[0]->append(-tolerance, top);
        limits[1]->append(tolerance, 0);
        limits[1]->append(tolerance, top);
        chart->addSeries(limits[0]);
        chart->addSeries(limits[1]);
        auto* x = new QValueAxis;
        const double end = h.start + double(h.counts.size()) * h.bin_width;
        x->setRange(h.start, end);
        x->setTickType(QValueAxis::TicksDynamic);
        x->setTickAnchor(0);
        x->setTickInterval(h.bin_width * std::max<double>(1, std::ceil(h.counts.size() / 8.0)));
        x->setLabelFormat(h.bin_width < 1 ? QStringLiteral("%.1f") : QStringLiteral("%.0f"));
        style_axis(x, QStringLiteral("誤差 (%1)").arg(unit));
        auto* y = new QValueAxis;
        y->setRange(0, top);
        y->setTickCount(5);
        y->applyNiceNumbers();
        y->setLabelFormat(QStringLiteral("%g"));
        style_axis(y, QStringLiteral("件数"));
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        for (QAbstractSeries* series : chart->series()) {
            series->attachAxis(x);
            series->attachAxis(y);
        }
        render_chart(painter_, chart, area.adjusted(0, row_, 0, 0));
        _forget_painter_state();
    }

    void _student_head(const ReportModel::Student& student, double y) {
        int depth_passes = 0;
        int angle_passes = 0;
        for (const ReportModel::Exam& exam : student.exams) {
            depth_passes += exam.depth_passes;
            angle_passes += exam.angle_passes;
        }
        const int total = static_cast<int>(student.entries.size());
        const QString first =
            ReportModel::time(model_.entry(student, 0)).toString(QStringLiteral("yyyy-MM-dd"));
        const QString last = ReportModel::time(model_.entry(student, student.entries.size() - 1))
                                 .toString(QStringLiteral("yyyy-MM-dd"));
        _text(
            _rows(y, 1),
            QStringLiteral(
                "評価項目 %1 件 ／ 試験 %2 回 ／ 深度合格 %3 ／ 角度合格 %4 ／ 期間 %5 〜 %6")
                .arg(total)
                .arg(student.exams.size())
                .arg(ratio_text(depth_passes, total), ratio_text(angle_passes, total), first, last),
            9.5);
        _learning_curve(student, _rows(y + 1.5 * row_, 15));
    }

    // One chart serves every student: only its points, labels and ranges change. Building a
    // chart with its series and axes costs more than drawing it, and a class has hundreds.
    struct CurveChart {
        QGraphicsScene scene;
        QChart* chart = nullptr;  // owned by the scene
        QLineSeries* depth = nullptr;
        QLineSeries* angle = nullptr;
        QLineSeries* depth_limit = nullptr;
        QLineSeries* angle_limit = nullptr;
        QValueAxis* x = nullptr;
        QValueAxis* y = nullptr;
    };

    CurveChart& _curve_chart() {
        if (curve_) {
            return *curve_;
        }
        curve_ = std::make_unique<CurveChart>();
        CurveChart& c = *curve_;
        c.chart = new QChart;
        style_chart(c.chart);
        // Room above the plot for the exam dates, drawn afterwards over the chart.
        c.chart->setMargins(QMargins(4, 16, 4, 4));
        c.depth = line_series(QStringLiteral("深度誤差 (mm)"), DEPTH_COLOUR, Qt::SolidLine);
        c.angle = line_series(QStringLiteral("角度誤差 (°)"), ANGLE_COLOUR, Qt::SolidLine);
        c.depth->setPointsVisible(true);
        c.angle->setPointsVisible(true);
        c.depth_limit =
            line_series(QStringLiteral("深度の許容誤差"), DEPTH_COLOUR, Qt::DashLine, 1);
        c.angle_limit =
            line_series(QStringLiteral("角度の許容誤差"), ANGLE_COLOUR, Qt::DashLine, 1);
        for (QLineSeries* series : {c.depth, c.angle, c.depth_limit, c.angle_limit}) {
            c.chart->addSeries(series);
        }
        c.x = new QValueAxis;
        c.x->setTickType(QValueAxis::TicksDynamic);
        c.x->setTickAnchor(1);
        c.x->setLabelFormat(QStringLiteral("%d"));
        c.x->setGridLineVisible(false);
        style_axis(c.x, QStringLiteral("評価順（点線は試験の区切り、上は試験の日付）"));
        c.y = new QValueAxis;
        c.y->setTickCount(6);
        c.y->setLabelFormat(QStringLiteral("%g"));
        style_axis(c.y, QStringLiteral("誤差の絶対値"));
        c.chart->addAxis(c.x, Qt::AlignBottom);
        c.chart->addAxis(c.y, Qt::AlignLeft);
        for (QAbstractSeries* series : c.chart->series()) {
            series->attachAxis(c.x);
            series->attachAxis(c.y);
        }
        c.scene.addItem(c.chart);
        return c;
    }

    void _learning_curve(const ReportModel::Student& student, const QRectF& area) {
        const std::size_t points = student.entries.size();
        // Thousands of items are no student's years of exams but a wrong file: the curve shows
        // its outline, without the marks of every point and exam.
        const bool thinned = points > static_cast<std::size_t>(ReportModel::MAX_CURVE_POINTS);
        _chart_title(
            area,
            thinned ? QStringLiteral("学習曲線（誤差の絶対値、%1 項目を間引いて表示）").arg(points)
                    : QStringLiteral("学習曲線（誤差の絶対値、1 点が 1 項目）"));
        CurveChart& c = _curve_chart();
        std::vector<double> depth_errors(points);
        std::vector<double> angle_errors(points);
        double highest = std::max(model_.tolerance_depth, model_.tolerance_angle);
        for (std::size_t i = 0; i < points; ++i) {
            const ReportModel::Row& row = model_.entry(student, i);
            depth_errors[i] = std::abs(row.depth_error);
            angle_errors[i] = std::abs(row.angle_error);
            highest = std::max({highest, depth_errors[i], angle_errors[i]});
        }
        const double left = 0.5;
        const double right = double(points) + 0.5;
        c.depth->setPointsVisible(!thinned);
        c.angle->setPointsVisible(!thinned);
        c.depth->replace(ReportModel::curve(depth_errors));
        c.angle->replace(ReportModel::curve(angle_errors));
        c.depth_limit->replace(
            {QPointF(left, model_.tolerance_depth), QPointF(right, model_.tolerance_depth)});
        c.angle_limit->replace(
            {QPointF(left, model_.tolerance_angle), QPointF(right, model_.tolerance_angle)});
        // Every change of an axis lays its labels out anew; one range and one interval each.
        c.x->setRange(left, right);
        c.x->setTickInterval(nice_step(double(points) / 10.0, 1.0));
        const double step = nice_step(highest * 1.05 / 5.0, 0.0);
        c.y->setRange(0, 5 * step);

        const QRectF target = area.adjusted(0, row_, 0, 0);
        const QSizeF size(target.width() / DOTS_PER_CHART_PIXEL,
                          target.height() / DOTS_PER_CHART_PIXEL);
        c.chart->resize(size);
        c.chart->layout()->activate();
        c.scene.setSceneRect(QRectF(QPointF(0, 0), size));
        c.scene.render(&painter_, target, c.scene.sceneRect());
        _forget_painter_state();
        if (thinned) {
            return;
        }

        // The exams: a dotted line between two, each one's date above its points.
        const QRectF plot(target.topLeft() + c.chart->plotArea().topLeft() * DOTS_PER_CHART_PIXEL,
                          c.chart->plotArea().size() * DOTS_PER_CHART_PIXEL);
        const auto x_of = [&](double value) {
            return plot.left() + (value - left) / (right - left) * plot.width();
        };
        QSet<QString> dates;
        bool dates_repeat = false;
        for (const ReportModel::Exam& exam : student.exams) {
            const QString date = exam.start.toString(QStringLiteral("yyyy-MM-dd"));
            dates_repeat = dates_repeat || dates.contains(date);
            dates.insert(date);
        }
        QString format =
            dates_repeat ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("yyyy-MM-dd");
        // Many short exams leave little room under each: the month and day alone then.
        double narrowest = plot.width();
        for (const ReportModel::Exam& exam : student.exams) {
            narrowest = std::min(narrowest, plot.width() * exam.items / (right - left));
        }
        if (_face(6.5, false).metrics.horizontalAdvance(format) > narrowest) {
            format = dates_repeat ? QStringLiteral("M/d H:mm") : QStringLiteral("M/d");
        }
        double first = left;
        for (std::size_t e = 0; e < student.exams.size(); ++e) {
            const double last = first + student.exams[e].items;
            if (e > 0) {
                QPen pen(Qt::gray, 2, Qt::DotLine);
                _line(QPointF(x_of(first), plot.top()), QPointF(x_of(first), plot.bottom()), pen);
            }
            const double width = x_of(last) - x_of(first);
            _text(QRectF(x_of(first), plot.top() - row_ * 0.9, width, row_ * 0.8),
                  student.exams[e].start.toString(format), 6.5, false,
                  Qt::AlignHCenter | Qt::AlignBottom, Qt::darkGray);
            first = last;
        }
    }

    double _block(const ReportPlan::Block& block, double y) {
        std::vector<Column> columns;
        QString title;
        const auto left = Qt::AlignLeft | Qt::AlignVCenter;
        const auto right = Qt::AlignRight | Qt::AlignVCenter;
        const auto centre = Qt::AlignHCenter | Qt::AlignVCenter;
        switch (block.table) {
            case ReportPlan::Table::STUDENTS:
                title = QStringLiteral("学生ごとの最新の試験");
                columns = {{QStringLiteral("学籍番号"), 0.24, left},
                           {QStringLiteral("最新の試験"), 0.18, left},
                           {QStringLiteral("試験名"), 0.22, left},
                           {QStringLiteral("項目数"), 0.08, right},
                           {QStringLiteral("深度合格"), 0.14, right},
                           {QStringLiteral("角度合格"), 0.14, right}};
                break;
            case ReportPlan::Table::EXAMS:
                title = QStringLiteral("試験ごとの合格率");
                columns = {{QStringLiteral("試験開始"), 0.22, left},
                           {QStringLiteral("試験名（ファイルの試験情報）"), 0.30, left},
                           {QStringLiteral("項目数"), 0.12, right},
                           {QStringLiteral("深度合格"), 0.18, right},
                           {QStringLiteral("角度合格"), 0.18, right}};
                break;
            case ReportPlan::Table::ITEMS:
                title = QStringLiteral("評価した項目");
                columns = {{QStringLiteral("評価時刻"), 0.22, left},
                           {QStringLiteral("項目"), 0.07, right},
                           {QStringLiteral("目標深度"), 0.09, right},
                           {QStringLiteral("目標角度"), 0.09, right},
                           {QStringLiteral("計測深度"), 0.09, right},
                           {QStringLiteral("計測角度"), 0.09, right},
                           {QStringLiteral("深度誤差"), 0.09, right},
                           {QStringLiteral("角度誤差"), 0.09, right},
                           {QStringLiteral("深度判定"), 0.085, centre},
                           {QStringLiteral("角度判定"), 0.085, centre}};
                break;
        }
        if (block.starts_table) {
            _text(_rows(y, 1), title, 10, true, Qt::AlignLeft | Qt::AlignBottom);
            y += row_;
        }
        std::vector<Cell> heads;
        for (const Column& column : columns) {
            heads.push_back({column.head});
        }
        painter_.fillRect(_rows(y, 1), HEAD_FILL);
        _table_row(columns, heads, y, true);
        y += row_;
        for (int i = block.first; i < block.first + block.count; ++i) {
            _table_row(columns, _cells(block, i), y, false);
            y += row_;
        }
        return y;
    }

    std::vector<Cell> _cells(const ReportPlan::Block& block, int i) const {
        const auto mark = [](const QString& text) {
            return Cell{text, text == QStringLiteral("合") ? PASS_COLOUR : FAIL_COLOUR};
        };
        switch (block.table) {
            case ReportPlan::Table::STUDENTS: {
                const ReportModel::Student& student = model_.students[i];
                const ReportModel::Exam& latest = student.exams.back();
                return {{student.student_id},
                        {latest.start.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
                        {latest.exam_name},
                        {QString::number(latest.items)},
                        {ratio_text(latest.depth_passes, latest.items)},
                        {ratio_text(latest.angle_passes, latest.items)}};
            }
            case ReportPlan::Table::EXAMS: {
                const ReportModel::Exam& exam = model_.students[block.student].exams[i];
                return {{exam.start.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
                        {exam.exam_name},
                        {QString::number(exam.items)},
                        {ratio_text(exam.depth_passes, exam.items)},
                        {ratio_text(exam.angle_passes, exam.items)}};
            }
            case ReportPlan::Table::ITEMS: {
                const ReportModel::Student& student = model_.students[block.student];
                const ExamResultRecord r =
                    model_.record(model_.entry(student, static_cast<std::size_t>(i)));
                return {{r.timestamp},
                        {QString::number(r.item)},
                        {NumberFormat::fixed(r.target_depth, 1)},
                        {NumberFormat::fixed(r.target_angle, 1)},
                        {NumberFormat::fixed(r.measured_depth, 1)},
                        {NumberFormat::fixed(r.measured_angle, 1)},
                        {NumberFormat::signed_fixed(r.depth_error, 1)},
                        {NumberFormat::signed_fixed(r.angle_error, 1)},
                        mark(r.depth_pass),
                        mark(r.angle_pass)};
            }
        }
        return {};
    }

    void _table_row(const std::vector<Column>& columns, const std::vector<Cell>& cells, double y,
                    bool head) {
        const double pad = row_ * 0.25;
        double x = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const double width = columns[c].width * page_.width();
            _text(QRectF(x + pad, y, width - 2 * pad, row_), cells[c].text, 8, head,
                  columns[c].align, cells[c].colour);
            x += width;
        }
        _line(QPointF(0, y + row_), QPointF(page_.width(), y + row_), QPen(RULE_COLOUR, 2));
    }

    QPainter& painter_;
    const ReportModel& model_;
    QSizeF page_;
    double row_;
    QString made_at_;
    int page_count_;
    std::map<std::pair<double, bool>, Face> faces_;
    const Face* current_face_ = nullptr;
    QColor current_colour_;
    std::unique_ptr<CurveChart> curve_;
};

}  // namespace

std::optional<QString> ReportPdf::write(const ReportModel& model, const ReportPlan& plan,
                                        const QString& path, const QDateTime& made_at) {
    // The PDF engine writes in many small pieces; into memory first, then to the file at once.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter));
        writer.setResolution(PDF_RESOLUTION);
        writer.setTitle(QStringLiteral("実技試験 成績レポート"));
        writer.setCreator(QStringLiteral("ORVELIN"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            return QStringLiteral("PDF を書き始められません");
        }
        painter.setRenderHint(QPainter::Antialiasing);
        PageDrawer drawer(painter, model, QSizeF(writer.width(), writer.height()), made_at,
                          static_cast<int>(plan.pages.size()));
        for (std::size_t p = 0; p < plan.pages.size(); ++p) {
            if (p > 0) {
                writer.newPage();
            }
            drawer.draw(plan.pages[p], static_cast<int>(p) + 1);
        }
        painter.end();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(buffer.data()) != buffer.data().size() ||
        !file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}
