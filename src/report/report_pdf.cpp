/*
 * Draws the whole progress report as an A4 PDF from a computed model and a plan that says which
 * heads, charts and table blocks stand on which page. ReportPdf::write paints into memory through
 * one PageDrawer, page after page, and then saves the bytes in one go. The drawer measures heights
 * in rows, a fixed share of the page, and places each piece where the plan counted it, so the
 * heights drawn here and the rows counted in ReportPlan have to agree. Text and lines go through
 * shared helpers that remember the painter's font and pen colour; code that sets the painter
 * directly has to clear that memory afterwards. The error histograms are rendered by Qt Charts,
 * while the other charts are drawn by hand.
 */
#include "report/report_pdf.h"

#include "exam_files/number_format.h"
#include "report/axis_ticks.h"
#include "report/motion_summary.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegend>
#include <QLineSeries>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPolygonF>
#include <QSaveFile>
#include <QSet>
#include <QValueAxis>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

namespace {

// Dots per inch. The writer is set to this, so one painter unit is 1/300 inch, and the margins,
// pen widths and font metrics below are all in these dots.
constexpr int PDF_RESOLUTION = 300;
// Qt Charts lays charts out in screen pixels; this many PDF dots make one.
constexpr double DOTS_PER_CHART_PIXEL = PDF_RESOLUTION / 96.0;
// Converts a bar's height to the largest font size that still fits it: a bar 20 dots high takes 20
// / 4.1667 = 4.8 points.
constexpr double DOTS_PER_POINT = PDF_RESOLUTION / 72.0;
// The per-exam charts show at most this many latest exams.
constexpr std::size_t MAX_TREND_EXAMS = 100;
// Title band, body rows, footer: the page height in rows.
constexpr int TITLE_ROWS = 2;
constexpr int FOOTER_ROWS = 1;

const QColor PASS_COLOUR(0x2e, 0x7d, 0x32);
const QColor FAIL_COLOUR(0xc6, 0x28, 0x28);
// Depth and angle keep these two colours in every chart that shows both. Where a chart has two
// value axes, the axis labels take the colour of their series, which is how a reader tells which
// scale belongs to which line.
const QColor DEPTH_COLOUR(0x15, 0x65, 0xc0);
const QColor ANGLE_COLOUR(0xef, 0x6c, 0x00);
const QColor RULE_COLOUR(0xbd, 0xbd, 0xbd);
const QColor SPEED_COLOUR(0x00, 0x83, 0x8f);
const QColor HESITATION_COLOUR(0x6d, 0x4c, 0x41);
const QColor HEAD_FILL(0xec, 0xef, 0xf1);

// The style strategy skips ligatures and kerning where the script does not need them.
// Face::width_of relies on it: it adds up the advances of single characters, which would differ
// from the drawn width if pairs were moved closer together.
QFont report_font(double points, bool bold = false) {
    QFont font(QString::fromLatin1(ReportPdf::FONT_FAMILY));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Up to six significant digits without trailing zeros: 5.0 gives "5" and 2.5 gives "2.5". From a
// million on, this format turns to an exponent ("1e+06").
QString compact(double value) { return QString::number(value, 'g', 6); }

// An error as shown: signed, one decimal, and a zero (also a negative zero) as "0.0".
QString error_text(double value) {
    // The finished text is compared, not the number, so that a small value that becomes zero only
    // by rounding, such as -0.04, also loses its sign.
    const QString text = NumberFormat::signed_fixed(value, 1);
    return text == QStringLiteral("+0.0") || text == QStringLiteral("-0.0") ? QStringLiteral("0.0")
                                                                            : text;
}

// Takes a value already on the scale of 100, not a fraction. It rounds to the nearest whole, so
// 299 passes of 300 (99.67) read "100%" as well.
QString percent(double value) { return QStringLiteral("%1%").arg(qRound(value)); }

const QColor HELP_FILL(0xff, 0xeb, 0xee);
const QColor TOLERANCE_COLOUR(0x6a, 0x1b, 0x9a);

// A total of zero gives a dash, which also keeps the division below from running on zero.
// Otherwise 7 of 9 reads "7/9 (78%)".
QString ratio_text(int passes, int total) {
    if (total == 0) {
        return QStringLiteral("-");
    }
    return QStringLiteral("%1/%2 (%3%)").arg(passes).arg(total).arg(qRound(100.0 * passes / total));
}

// The widths of one table have to add up to 1, as those of the four tables in _block do;
// _table_row lays the columns side by side without checking, so a larger sum would run off the
// page.
struct Column {
    QString head;
    double width;  // fraction of the table's width
    Qt::Alignment align;
};

// A cell built from its text alone is black. Tables state a colour only where it carries a
// meaning, such as a failed mark or an unknown exam.
struct Cell {
    QString text;
    QColor colour = Qt::black;
};

// The chart is rendered once, straight after it is built, so it must be in its final state by
// then: a running animation could be caught halfway. Square corners and no shadow let it sit flat
// on the page.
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

void fill_nice_axis(QCategoryAxis* axis, const AxisTicks& ticks) {
    for (const QString& label : axis->categoriesLabels()) {
        // Categories are identified by their label, so the old ones are taken away by label. The
        // list of labels is a copy, which makes removing inside the loop sound.
        axis->remove(label);
    }
    // A category ends at each tick; the first one starts a step below the range, so that the
    // lowest tick has its label too.
    axis->setStartValue(ticks.low - ticks.step);
    // The ticks have to rise and their labels have to differ: QCategoryAxis ignores a category
    // whose label it already holds or whose end is not above the previous end.
    for (double value : ticks.values()) {
        axis->append(ticks.label(value), value);
    }
    // Narrows the view to the real range, so the extra step below it stays out of sight. With
    // ticks from -4 to 4 in steps of 2, the categories start at -6 and end at -4, -2, 0, 2 and 4,
    // and the axis shows -4 to 4.
    axis->setRange(ticks.low, ticks.high);
}

// Decimals enough for every tick of `ticks`: all ticks of a value axis have as many.
int step_decimals(const AxisTicks& ticks) {
    // Counts down to the decimal place of the step's first digit: a step of 0.2 gives ceil(0.699)
    // = 1 and 0.05 gives ceil(1.301) = 2, while 20 gives a negative number that is raised to 0.
    // The small subtraction keeps a step of 0.1, whose logarithm may come out a hair above 1, from
    // getting a second decimal.
    return std::max(0, static_cast<int>(std::ceil(-std::log10(ticks.step) - 1e-9)));
}

// A value axis on a nice range of values that are never negative, ticked at each step from the
// bottom, where a label cannot read "-0". (Two category axes on one chart lose the left one's
// labels, so only axes that cross zero are category axes.)
void fill_value_axis(QValueAxis* axis, const AxisTicks& ticks) {
    axis->setRange(ticks.low, ticks.high);
    axis->setTickType(QValueAxis::TicksDynamic);
    // Dynamic ticks stand at the anchor plus whole multiples of the interval. Anchoring at the low
    // end puts the first one on the edge of the plot whatever the low end is.
    axis->setTickAnchor(ticks.low);
    axis->setTickInterval(ticks.step);
    axis->setLabelFormat(QStringLiteral("%.") + QString::number(step_decimals(ticks)) +
                         QStringLiteral("f"));
}

// The axis is returned without a parent. It belongs to the caller until it is handed to a chart
// with addAxis, which takes ownership.
QValueAxis* value_axis(const AxisTicks& ticks, const QString& title) {
    auto* axis = new QValueAxis;
    fill_value_axis(axis, ticks);
    style_axis(axis, title);
    return axis;
}

// Ticks of whole counts from 0 to `highest`.
AxisTicks count_ticks(double highest) {
    // The range reaches at least 1, so that a chart without any counts still has an axis of some
    // height.
    AxisTicks ticks = AxisTicks::fit(0, std::max(1.0, highest));
    // A fitted step below 1 would label fractions of a count. For a highest count of 3 the ticks
    // then become 0, 1, 2 and 3.
    if (ticks.step < 1) {
        ticks = AxisTicks{0, std::max(1.0, std::ceil(highest)), 1};
    }
    return ticks;
}

// An axis with ticks and labels at the nice values of `ticks`, labelled by AxisTicks so that
// no "-0.0" appears.
QCategoryAxis* nice_axis(const AxisTicks& ticks, const QString& title) {
    auto* axis = new QCategoryAxis;
    // Puts each label at the end of its category, where the tick is. By default a category's label
    // stands in the middle of its span, half a step away from the value it names.
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    fill_nice_axis(axis, ticks);
    style_axis(axis, title);
    return axis;
}

// The smallest of 1, 2, 2.5 and 5 times a power of ten that is at least `raw` (and `least`).
double nice_step(double raw, double least) {
    // Keeps the logarithm defined when the raw step is zero.
    raw = std::max(raw, 1e-9);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // The result when even 5 times the power is too small: a raw step of 70 has the power 10, 50
    // falls short, and the step is 100. A raw step of 12 stops at 2 times 10 = 20. A raw step of
    // 0.3 gives 0.5, which a least step of 1 then raises to 1.
    double step = 10 * power;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    }
    return std::max(step, least);
}

// One drawer serves the whole document, so the ranking of the students, the motion summary and the
// fonts are made once and not per page. It refers to the painter and the model without owning
// them; both have to outlive it. Coordinates start at the top left of the printable area and are
// in dots.
class PageDrawer {
  public:
    // The page height is shared out evenly among the title, body and footer rows, so the row
    // height, and with it most of the layout, follows from the page size alone. Font sizes are in
    // points and do not scale with it, though _text shrinks what does not fit.
    PageDrawer(QPainter& painter, const ReportModel& model, const QSizeF& page,
               const QDateTime& made_at, int page_count, const Triage::Thresholds& thresholds)
        : painter_(painter),
          model_(model),
          thresholds_(thresholds),
          triage_(Triage::rank(model, thresholds)),
          motion_(MotionSummary::make(model, thresholds)),
          page_(page),
          row_(page.height() / (TITLE_ROWS + ReportPlan::PAGE_ROWS + FOOTER_ROWS)),
          made_at_(made_at.toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
          page_count_(page_count) {}

    // A page is one of four kinds, tried in this order: overview, charts, speeds, or a student's
    // page. The last branch reads the student by index, so a page with none of the other flags set
    // has to name a valid student. A continued page has no head, and its blocks start right under
    // the title.
    void draw(const ReportPlan::Page& page, int number) {
        _title(page);
        double y = TITLE_ROWS * row_;
        if (page.overview) {
            // The head draws as many lines as it has to say, while y moves on by the plan's own
            // count. Whoever adds a line to _overview_head has to count it in
            // ReportPlan::overview_head_rows too, or the table below is drawn over it.
            _overview_head(y);
            y += ReportPlan::overview_head_rows(model_) * row_;
        } else if (page.charts) {
            // Charts and speeds fill the body and leave y at its top, so a block planned on such a
            // page would be drawn over them.
            _charts(y);
        } else if (page.speeds) {
            _speeds(y);
        } else if (!page.continued) {
            _student_head(model_.students[page.student], y);
            y += ReportPlan::student_head_rows(model_.students[page.student]) * row_;
        }
        for (const ReportPlan::Block& block : page.blocks) {
            y = _block(block, y);
        }
        // The note takes the row right below the last block, which the plan has to have kept free.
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
        // Neither remembered value can now match a request: no face has a null address, and an
        // invalid colour differs from every valid one. The next _use therefore sets both font and
        // pen again.
        current_face_ = nullptr;
        current_colour_ = QColor();
    }

    // The pen given here replaces the one text is drawn with, so the remembered colour is dropped
    // even if it happens to be the same. The font is untouched and stays remembered.
    void _line(const QPointF& from, const QPointF& to, const QPen& pen) {
        painter_.setPen(pen);
        current_colour_ = QColor();
        painter_.drawLine(from, to);
    }

    // A font with its measures for the PDF's resolution. The advances are in dots, so widths
    // compare directly with the rectangles of the layout.
    struct Face {
        QFont font;
        QFontMetricsF metrics;
        // Advances of the ASCII characters, which make up most cells (numbers, times, marks of
        // punctuation): measuring them one by one is far cheaper than shaping every cell twice.
        std::array<double, 128> ascii_advance{};

        // The first character outside ASCII hands the whole text to the metrics, so a mixed text
        // is measured in one piece and not half and half. Control characters have no entry in the
        // table and count as zero wide; _text has already turned line ends into spaces.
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
        // The key holds the exact size, so each different size makes a face that stays until the
        // report is done. _text rounds its shrunken sizes to quarter points, which keeps the
        // number of faces small. Entries of a std::map do not move when others are added, and so
        // the references handed out here and the pointer in current_face_ stay valid.
        const auto key = std::make_pair(points, bold);
        auto found = faces_.find(key);
        if (found == faces_.end()) {
            const QFont font = report_font(points, bold);
            // Measured for the painter's device: metrics made from the font alone would count in
            // screen pixels, and texts would seem far narrower than they print.
            Face face{font, QFontMetricsF(font, painter_.device()), {}};
            for (char16_t c = 32; c < 128; ++c) {
                face.ascii_advance[c] = face.metrics.horizontalAdvance(QChar(c));
            }
            found = faces_.emplace(key, std::move(face)).first;
        }
        return found->second;
    }

    // Comparing addresses is enough, since each combination of size and weight has a single entry
    // in faces_. Neighbouring cells mostly share font and colour, so most calls change nothing on
    // the painter.
    void _use(const Face& face, const QColor& colour) {
        if (&face != current_face_) {
            painter_.setFont(face.font);
            current_face_ = &face;
        }
        if (colour != current_colour_) {
            painter_.setPen(colour);
            current_colour_ = colour;
        }
    }

    // `text` broken into lines no wider than `width`, at any character (student numbers have no
    // spaces to break at).
    static QStringList _broken(const QString& text, const Face& face, double width) {
        // A character wider than the whole line still goes onto a line of its own, because a line
        // is closed only when it holds something. An empty text gives one empty line, so the
        // result has at least one entry and the arithmetic with the number of lines in _text
        // holds.
        QStringList lines;
        QString line;
        double used = 0;
        for (const QChar c : text) {
            const double advance = face.width_of(QString(c));
            if (!line.isEmpty() && used + advance > width) {
                lines << line;
                line.clear();
                used = 0;
            }
            line += c;
            used += advance;
        }
        lines << line;
        return lines;
    }

    // Text in `rect`: one line when it fits, else wrapped onto as many smaller lines as it needs,
    // never cut (two student numbers that differ at the end must still look different). Laid
    // out by hand: QPainter's rectangle form runs a full text layout for every call.
    void _text(const QRectF& rect, QString text, double points, bool bold = false,
               Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter,
               const QColor& colour = Qt::black) {
        // Line ends inside a field (a quoted student number may hold one) stay on the line.
        text.replace(u'\r', u' ').replace(u'\n', u' ');
        const Face* face = &_face(points, bold);
        QStringList lines{text};
        if (face->width_of(text) > rect.width()) {
            // Tries two lines, then three, up to eight, each time at the size at which that many
            // lines fill the height, in quarter points and not below 3. With 8 points, a line
            // height of 40 dots and a rectangle of 44, two lines give 8 * 44 / 80 = 4.4, rounded
            // to 4.5; three give 2.93, rounded to 3. It stops at the first size whose breaking
            // needs no more lines than were tried. After the eighth try the last breaking is drawn
            // whole, even where it outgrows the rectangle.
            for (int count = 2; count <= 8; ++count) {
                const double height = _face(points, bold).metrics.height();
                const double size = std::max(
                    3.0,
                    std::round(points * std::min(1.0, rect.height() / (count * height)) * 4) / 4);
                face = &_face(size, bold);
                lines = _broken(text, *face, rect.width());
                if (lines.size() <= count) {
                    break;
                }
            }
        }
        _use(*face, colour);
        const double line_height = face->metrics.height();
        // The baseline of the first line. At the bottom, the descent of the last line rests on the
        // edge; every other vertical alignment is centred. With an ascent of 30, a descent of 10
        // and a centre at 100, one line gets its baseline at 110 and covers 80 to 120. Further
        // lines move the first one up by half a line height each.
        double y = (align & Qt::AlignBottom)
                       ? rect.bottom() - face->metrics.descent() - (lines.size() - 1) * line_height
                       : rect.center().y() +
                             (face->metrics.ascent() - face->metrics.descent()) / 2 -
                             (lines.size() - 1) * line_height / 2;
        for (const QString& line : lines) {
            const double width = face->width_of(line);
            double x = rect.left();
            if (align & Qt::AlignRight) {
                x = rect.right() - width;
            } else if (align & Qt::AlignHCenter) {
                x = rect.center().x() - width / 2;
            }
            painter_.drawText(QPointF(x, y), line);
            y += line_height;
        }
    }

    void _title(const ReportPlan::Page& page) {
        // The student is asked first, so the plan has to leave the index negative on overview,
        // chart and speed pages for them to get their own title.
        QString title =
            page.student >= 0
                ? QStringLiteral("学籍番号 %1").arg(model_.students[page.student].student_id)
            : page.charts ? QStringLiteral("項目ごとの合格率と誤差の分布")
            : page.speeds ? QStringLiteral("項目ごとの刺入速度")
                          : QStringLiteral("実技試験 成績レポート");
        if (page.continued) {
            title += QStringLiteral("（続き）");
        }
        const QRectF band = _rows(0, TITLE_ROWS);
        // The text stops a little above the rule, which is drawn 0.25 rows above the end of the
        // band and so leaves a gap to the body.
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

    // "±3 mm 412 件・±2 mm 336 件" for the tolerances rows were judged with.
    static QString tolerance_list(const std::map<double, int>& rows, const QString& unit) {
        QStringList parts;
        // The map is ordered by tolerance, so walking it backwards lists the widest first, the
        // same order in which _histogram draws its lines. An empty map means that no row's
        // tolerance is known.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            parts << QStringLiteral("±%1%2 %3 件").arg(compact(it->first), unit).arg(it->second);
        }
        return parts.isEmpty() ? QStringLiteral("不明") : parts.join(QStringLiteral("・"));
    }

    // Items by pass rate (both marks 合), the weakest first.
    std::vector<ReportModel::ItemRate> _items_by_rate() const {
        // Works on a copy, as the model is read only here. The sort is stable, so items of equal
        // rate, such as 2 of 4 and 3 of 6, stay in the model's order by item number. Each count
        // has to be above zero: 0 / 0 is not a number and would leave the comparison without a
        // valid order.
        std::vector<ReportModel::ItemRate> rates = model_.item_rates;
        std::stable_sort(rates.begin(), rates.end(), [](const auto& a, const auto& b) {
            return double(a.passes) / a.count < double(b.passes) / b.count;
        });
        return rates;
    }

    static QString item_label(const ReportModel::ItemRate& rate) {
        return QStringLiteral("項目 %1（%2 mm / %3°）")
            .arg(rate.item)
            .arg(compact(rate.target_depth), compact(rate.target_angle));
    }

    // Gathers the lines first and then draws one per row. Five are there in every report; unknown
    // exams, contradictions and the weakest item add one each, and measured motion adds four, so
    // the head has between five and twelve rows.
    void _overview_head(double y) {
        // Everyone needing help is counted, but only the first eight in the ranking are named.
        // With eleven, eight numbers follow the count and the closing word for "others" is added
        // because 11 exceeds the names listed.
        int help = 0;
        QStringList helped;
        for (const Triage::Entry& entry : triage_) {
            if (entry.needs_help) {
                ++help;
                if (helped.size() < 8) {
                    helped << model_.students[static_cast<std::size_t>(entry.student)].student_id;
                }
            }
        }
        struct Line {
            QString text;
            QColor colour = Qt::black;
            bool bold = false;
        };
        std::vector<Line> lines = {
            {QStringLiteral("ファイル %1 件 ／ 学生 %2 人 ／ 試験 %3 回 ／ 評価項目 %4 件 ／ "
                            "読めずに読み飛ばした行 %5 行 ／ 重複出力 %6 行（1 回として集計）")
                 .arg(model_.file_count)
                 .arg(model_.students.size())
                 .arg(model_.exam_count)
                 .arg(model_.row_count)
                 .arg(model_.skipped_count)
                 .arg(model_.duplicate_count)},
            {QStringLiteral("許容誤差: 深度 %1 ／ 角度 %2")
                 .arg(tolerance_list(model_.depth_tolerance_rows, QStringLiteral(" mm")),
                      tolerance_list(model_.angle_tolerance_rows, QStringLiteral("°")))},
        };
        if (model_.unknown_exams > 0) {
            lines.push_back(
                {QStringLiteral("試験の記録がなく試験名・許容誤差が不明な試験 %1 回（%2 件）: "
                                "合否から推定した許容誤差の範囲を学生のページに示します")
                     .arg(model_.unknown_exams)
                     .arg(model_.unknown_rows),
                 Qt::darkGray});
        }
        if (model_.contradiction_count > 0) {
            // The list of contradictions has to hold at least one entry whenever the count is
            // above zero. The example text is put in last: a later arg() would also replace place
            // markers that came in with a student number.
            lines.push_back(
                {QStringLiteral(
                     "注意: 合否が許容誤差と合わない判定 %1 件（一覧は標準エラー出力）: %2")
                     .arg(model_.contradiction_count)
                     .arg(model_.contradiction_text(model_.contradictions.front())),
                 FAIL_COLOUR, true});
        }
        const std::vector<ReportModel::ItemRate> rates = _items_by_rate();
        if (!rates.empty()) {
            const ReportModel::ItemRate& weakest = rates.front();
            lines.push_back(
                {QStringLiteral("合格率が最も低い項目: %1 深度・角度とも合格 %2（判定 %3 回、"
                                "深度 %4・角度 %5）")
                     .arg(item_label(weakest), percent(100.0 * weakest.passes / weakest.count))
                     .arg(weakest.count)
                     .arg(percent(100.0 * weakest.depth_passes / weakest.count),
                          percent(100.0 * weakest.angle_passes / weakest.count)),
                 Qt::black, true});
        }
        // The names and the suffix go in with a single arg() call, which replaces both markers at
        // once, so a percent sign within a student number is not taken for a marker.
        lines.push_back({help > 0
                             ? QStringLiteral("支援が必要な学生 %1 人: %2%3")
                                   .arg(help)
                                   .arg(helped.join(QStringLiteral("、")),
                                        help > helped.size() ? QStringLiteral(" ほか") : QString())
                             : QStringLiteral("支援が必要な学生はいません"),
                         help > 0 ? FAIL_COLOUR : PASS_COLOUR, true});
        lines.push_back(
            {QStringLiteral("要支援: 最新の試験の合格率（深度・角度とも合格した項目の割合）が "
                            "%1% 未満、または前の試験から %2 ポイント以上の低下")
                 .arg(compact(thresholds_.help_below), compact(thresholds_.help_drop)),
             Qt::darkGray});
        lines.push_back(
            {QStringLiteral("傾向: 最近 %1 回の合格率の回帰の傾き（±%2 点/回 以内は横ばい）。"
                            "偏り: 最新の試験の平均深度誤差（＋は深すぎ）")
                 .arg(Triage::TREND_EXAMS)
                 .arg(compact(Triage::TREND_DEAD_BAND)),
             Qt::darkGray});
        if (motion_.any) {
            QStringList named;
            // A flagged entry is an index into the summary's own students, whose member in turn is
            // the index into the model's students, so it takes two steps to reach the number
            // shown.
            for (std::size_t k = 0; k < motion_.flagged.size() && k < 8; ++k) {
                named << _student_id(
                    motion_.students[static_cast<std::size_t>(motion_.flagged[k])].student);
            }
            lines.push_back(
                {QStringLiteral(
                     "刺入（記録のある項目 %1 件・%2 人%3）: 平均刺入速度の中央値 %4 mm/s、"
                     "ためらい %5 回/刺入（学生ごとの値の中央値）")
                     .arg(model_.insertion_rows)
                     .arg(motion_.students.size())
                     .arg(model_.motion_rows > model_.insertion_rows
                              ? QStringLiteral("、刺入を捉えられなかった %1 件は除く")
                                    .arg(model_.motion_rows - model_.insertion_rows)
                              : QString(),
                          NumberFormat::fixed(motion_.class_speed, 1),
                          NumberFormat::fixed(motion_.class_hesitations, 1))});
            // Exactly one of three lines follows, so the number of rows does not depend on the
            // outcome: too few students to compare, nobody flagged, or the flagged ones by number.
            // Asking for the comparison first keeps a class too small to judge from being reported
            // as having no slow students.
            if (!motion_.compared) {
                lines.push_back({QStringLiteral("刺入の速さをクラスと比べるには %1 人以上の記録が"
                                                "必要です")
                                     .arg(MotionSummary::MIN_STUDENTS),
                                 Qt::black, true});
            } else if (named.isEmpty()) {
                lines.push_back(
                    {QStringLiteral("遅い・ためらいの多い学生はいません"), PASS_COLOUR, true});
            } else {
                lines.push_back(
                    {QStringLiteral("遅い・ためらいの多い学生 %1 人: %2%3")
                         .arg(motion_.flagged.size())
                         .arg(named.join(QStringLiteral("、")),
                              motion_.flagged.size() > 8 ? QStringLiteral(" ほか") : QString()),
                     FAIL_COLOUR, true});
            }
            lines.push_back(
                {QStringLiteral("遅い: 刺入の記録がある最新の試験の平均刺入速度の中央値が"
                                "クラスの中央値の %1% 未満（速度のない項目は数えない）")
                     .arg(compact(thresholds_.slow_below)),
                 Qt::darkGray});
            lines.push_back(
                {QStringLiteral("ためらい: 刺入中に止まる（%1 秒）か %2 mm 戻り、さらに %3 mm 以上"
                                "進んだ回数。%4 回/刺入以上かつクラスの中央値の %5 倍超で多い")
                     .arg(compact(ExamRecordReader::STOP_SECONDS),
                          compact(ExamRecordReader::TURN_BACK_MM),
                          compact(ExamRecordReader::RESUME_MM), compact(thresholds_.hesitant_from),
                          compact(MotionSummary::HESITANT_CLASS_FACTOR)),
                 Qt::darkGray});
        }
        double line_y = y;
        for (const Line& line : lines) {
            _text(_rows(line_y, 1), line.text, line.bold ? 9 : 8.5, line.bold,
                  Qt::AlignLeft | Qt::AlignVCenter, line.colour);
            line_y += row_;
        }
    }

    void _charts(double y) {
        const std::size_t items = model_.item_rates.size();
        // Grows by 1.2 rows per item between 8 and 30 rows: 4 items ask for 7.8 and get 8, 10
        // items get 15, and 23 items would need 30.6 and get 30. From there on the bands within
        // the chart become thinner instead.
        const double chart_rows = std::clamp(3.0 + 1.2 * static_cast<double>(items), 8.0, 30.0);
        _item_chart(_rows(y, chart_rows));
        const double histogram_top = y + (chart_rows + 1) * row_;
        const double half = page_.width() / 2;
        // The histograms take the body rows left under the item chart and the gap of one row, but
        // no more than 16, so that a chart of few items does not stretch them.
        const double height = std::min(16.0, ReportPlan::PAGE_ROWS - chart_rows - 1);
        _histogram(QRectF(0, histogram_top, half - row_ / 2, height * row_), model_.depth_errors,
                   model_.depth_tolerance_rows, QStringLiteral("深度誤差の分布"),
                   QStringLiteral("mm"), DEPTH_COLOUR);
        _histogram(QRectF(half + row_ / 2, histogram_top, half - row_ / 2, height * row_),
                   model_.angle_errors, model_.angle_tolerance_rows,
                   QStringLiteral("角度誤差の分布"), QStringLiteral("°"), ANGLE_COLOUR);
    }

    void _chart_title(const QRectF& area, const QString& title) {
        _text(QRectF(area.left(), area.top(), area.width(), row_), title, 10, true);
    }

    // Drawn by hand rather than as a bar chart: every item is named in full (wrapped when long,
    // never cut), each bar carries its value, each item its count of judged attempts.
    void _item_chart(const QRectF& area) {
        _chart_title(
            area,
            QStringLiteral("項目ごとの合格率（合格率の低い順、値は合格した割合、n は判定の回数）"));
        const std::vector<ReportModel::ItemRate> rates = _items_by_rate();
        if (rates.empty()) {
            return;
        }
        // Labels take 30 % of the width, the counts 16 %, and the plot the remaining 54 %. The
        // band height below divides by the number of items, which is why an empty list returns
        // before this.
        const double label_width = area.width() * 0.30;
        const double count_width = area.width() * 0.16;
        const QRectF plot(area.left() + label_width, area.top() + 1.6 * row_,
                          area.width() - label_width - count_width, area.height() - 2.6 * row_);
        const double band = plot.height() / static_cast<double>(rates.size());
        // Two bars fill at most 72 % of an item's band, which keeps neighbouring items apart. With
        // 10 items the area is 15 rows high and the plot 12.4, so a band is 1.24 rows and a bar
        // 0.446, just under the cap of 0.45 that keeps bars slim when there are few items.
        const double bar = std::min(band * 0.36, row_ * 0.45);
        // The axis: 0 to 100 % in steps of 20, labelled above the bars.
        const QPen grid(RULE_COLOUR, 1.5);
        // The grid is drawn before the bars, so the bars cover it.
        for (int p = 0; p <= 100; p += 20) {
            const double x = plot.left() + plot.width() * p / 100.0;
            _line(QPointF(x, plot.top()), QPointF(x, plot.bottom()), grid);
            _text(QRectF(x - row_, plot.top() - 0.9 * row_, 2 * row_, 0.8 * row_),
                  QStringLiteral("%1%").arg(p), 6.5, false, Qt::AlignHCenter | Qt::AlignBottom,
                  Qt::darkGray);
        }
        // Legend in words and colours.
        _text(QRectF(area.left(), area.top() + 0.6 * row_, label_width, row_),
              QStringLiteral("■ 深度"), 7, false, Qt::AlignLeft | Qt::AlignVCenter, DEPTH_COLOUR);
        _text(QRectF(area.left() + 3 * row_, area.top() + 0.6 * row_, label_width, row_),
              QStringLiteral("■ 角度"), 7, false, Qt::AlignLeft | Qt::AlignVCenter, ANGLE_COLOUR);
        for (std::size_t i = 0; i < rates.size(); ++i) {
            const ReportModel::ItemRate& rate = rates[i];
            const double top = plot.top() + band * static_cast<double>(i);
            _text(QRectF(area.left(), top, label_width - row_ * 0.3, band), item_label(rate), 7.5,
                  false, Qt::AlignRight | Qt::AlignVCenter);
            const double values[2] = {100.0 * rate.depth_passes / rate.count,
                                      100.0 * rate.angle_passes / rate.count};
            const QColor colours[2] = {DEPTH_COLOUR, ANGLE_COLOUR};
            for (int k = 0; k < 2; ++k) {
                // The pair meets at the middle of the band: the depth bar ends there and the angle
                // bar begins there. Filling only nine tenths of each leaves a thin gap between
                // them.
                const double bar_top = top + band / 2 - bar + k * bar;
                const double width = plot.width() * values[k] / 100.0;
                painter_.fillRect(QRectF(plot.left(), bar_top, width, bar * 0.9), colours[k]);
                // The value stands just past the end of its bar, in a size capped by the bar's
                // height so that the two figures of an item do not run into each other. A darker
                // shade keeps such small print readable.
                _text(QRectF(plot.left() + width + row_ * 0.15, bar_top, 3 * row_, bar * 0.9),
                      percent(values[k]), std::min(6.5, bar / DOTS_PER_POINT), false,
                      Qt::AlignLeft | Qt::AlignVCenter, colours[k].darker(130));
            }
            // Starts 1.6 rows to the right of the plot, which leaves room for the figure written
            // after a bar that reaches 100 %.
            _text(QRectF(plot.right() + row_ * 1.6, top, count_width - row_ * 1.6, band),
                  QStringLiteral("両方 %1　n=%2")
                      .arg(percent(100.0 * rate.passes / rate.count))
                      .arg(rate.count),
                  7, false, Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

    // A vertical tolerance line, dashed and labelled on the line itself, so that it reads as a
    // limit and not as one more data series.
    void _limit_label(const QPointF& at, const QString& text, const QColor& colour,
                      Qt::Alignment align) {
        // The white box hides the stretch of line behind the text, so the line has to be drawn
        // before its label. The box is centred on the height of the point given; it ends there
        // when aligned right and starts there otherwise.
        const double width = _face(6.5, false).width_of(text) + row_ * 0.2;
        const double x = (align & Qt::AlignRight) ? at.x() - width : at.x();
        painter_.fillRect(QRectF(x, at.y() - row_ * 0.35, width, row_ * 0.7), Qt::white);
        _text(QRectF(x + row_ * 0.1, at.y() - row_ * 0.35, width, row_ * 0.7), text, 6.5, false,
              Qt::AlignLeft | Qt::AlignVCenter, colour);
    }

    void _histogram(const QRectF& area, const std::vector<double>& values,
                    const std::map<double, int>& tolerances, const QString& title,
                    const QString& unit, const QColor& colour) {
        _chart_title(area, QStringLiteral("%1（破線: 許容誤差）").arg(title));
        // The widest tolerance goes into the choice of bins, so the bins reach past both of its
        // lines and the narrower tolerances fall inside as well. It stays zero when none is known.
        double widest = 0;
        for (const auto& [tolerance, rows] : tolerances) {
            widest = std::max(widest, tolerance);
        }
        const ReportModel::Histogram h = ReportModel::histogram(values, widest);
        auto* chart = new QChart;
        style_chart(chart);
        chart->legend()->hide();
        // Each bin adds four points that go up, across and down again. A bin from -2 to -1 with 3
        // rows gives (-2, 0), (-2, 3), (-1, 3), (-1, 0). Joined up, they make touching bars on a
        // true number axis, so the limits can stand at their exact values and not at a bin's name.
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
        const double end = h.start + double(h.counts.size()) * h.bin_width;
        const AxisTicks x_ticks = AxisTicks::fit(h.start, end);
        const AxisTicks y_ticks = count_ticks(highest);
        auto* x = nice_axis(x_ticks, QStringLiteral("誤差 (%1)").arg(unit));
        auto* y = value_axis(y_ticks, QStringLiteral("件数 (件)"));
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        bars->attachAxis(x);
        bars->attachAxis(y);
        const QRectF target = area.adjusted(0, row_, 0, 0);
        // The scene owns the chart once it is added, and the chart owns its series and axes. All
        // of them go when the scene leaves this function, so nothing here is deleted by hand, and
        // the chart may be asked for its plot area until the end.
        QGraphicsScene scene;
        scene.addItem(chart);
        // The chart is laid out at its size in screen pixels and scaled up by 3.125 when rendered:
        // a target 625 dots wide becomes a chart of 200 pixels. Its fonts and margins then come
        // out at their intended size on paper.
        const QSizeF size(target.width() / DOTS_PER_CHART_PIXEL,
                          target.height() / DOTS_PER_CHART_PIXEL);
        chart->resize(size);
        // A layout normally waits for the event loop, which does not run between here and the
        // rendering. Without this the chart would be drawn, and its plot area read, before its
        // parts have their places.
        chart->layout()->activate();
        scene.setSceneRect(QRectF(QPointF(0, 0), size));
        scene.render(&painter_, target, scene.sceneRect());
        _forget_painter_state();
        // Each tolerance rows were judged with, on both sides, labelled at the top.
        const QRectF plot(target.topLeft() + chart->plotArea().topLeft() * DOTS_PER_CHART_PIXEL,
                          chart->plotArea().size() * DOTS_PER_CHART_PIXEL);
        // Counts the tolerances from the widest: the first is dashed, the others dotted, and each
        // label sits 0.8 rows below the one before (0.4, 1.2, 2.0), so labels of close limits do
        // not cover each other.
        int level = 0;
        for (auto it = tolerances.rbegin(); it != tolerances.rend(); ++it, ++level) {
            for (double side : {-1.0, 1.0}) {
                const double value = side * it->first;
                // Repeats the chart's own mapping by hand. It fits because the axis was given
                // exactly the range of x_ticks and the plot area was read after the layout.
                const double px = plot.left() + (value - x_ticks.low) /
                                                    (x_ticks.high - x_ticks.low) * plot.width();
                QPen pen(TOLERANCE_COLOUR, 2.5, level == 0 ? Qt::DashLine : Qt::DotLine);
                _line(QPointF(px, plot.top()), QPointF(px, plot.bottom()), pen);
                // The label on the negative side ends at its line and the one on the positive side
                // begins there, so both point away from the errors within the tolerance.
                _limit_label(QPointF(px, plot.top() + row_ * (0.4 + 0.8 * level)),
                             QStringLiteral("%1%2 %3").arg(
                                 side < 0 ? QStringLiteral("−") : QStringLiteral("+"),
                                 compact(it->first), unit),
                             TOLERANCE_COLOUR, side < 0 ? Qt::AlignRight : Qt::AlignLeft);
            }
        }
    }

    // Needs a student with at least one judged item, as the first and the last entry are read for
    // the period shown. Entries are in time order, so these two are the earliest and the latest.
    // The passes are summed from the exams, which together have to cover the same entries as the
    // total.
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
        // Counted from the top of the head, the curve covers rows 1.2 to 14.7 and the two panels
        // rows 15 to 26.5.
        _learning_curve(student, _rows(y + 1.2 * row_, 13.5));
        const double panels = y + 15 * row_;
        const double third = page_.width() / 3;
        _exam_trend(student, QRectF(0, panels, 2 * third - row_ / 2, 11.5 * row_));
        _item_bias(student, QRectF(2 * third + row_ / 2, panels, third - row_ / 2, 11.5 * row_));
        // The band for insertions exists only for students who have some. draw() moves the tables
        // down by ReportPlan::student_head_rows, so that count has to include the motion rows
        // under the same condition.
        if (student.insertions > 0) {
            const double band = y + ReportPlan::STUDENT_HEAD_ROWS * row_;
            _speed_trend(student, QRectF(0, band, page_.width(),
                                         (ReportPlan::STUDENT_MOTION_ROWS - 0.5) * row_));
        }
    }

    // A value axis of a hand-drawn chart.
    struct PlotAxis {
        AxisTicks ticks;
        QString title;
        QColor colour;
    };

    // A line with a mark at each point.
    struct PlotSeries {
        QList<QPointF> points;
        QString name;
        QColor colour;
        // May be set only when the chart is given a right axis, since _plot reads that axis for
        // such a series without asking.
        bool right_axis = false;
    };

    // The horizontal axis of a hand-drawn chart: its range, its labelled ticks, its title.
    struct PlotXAxis {
        double from = 0;
        double to = 1;
        // Position and label of each tick. The labels are made by the caller, because the axis may
        // stand for dates as well as for numbers of items.
        std::vector<std::pair<double, QString>> ticks;
        QString title;
        bool grid = true;
    };

    // A small chart drawn straight onto the page; returns its plot area. Qt Charts lays every
    // axis out again for each student, with a rich-text item per label: three charts a page that
    // way cost more than all the rest of the report.
    QRectF _plot(const QRectF& target, const PlotXAxis& x_axis, const PlotAxis& left,
                 const std::optional<PlotAxis>& right, const std::vector<PlotSeries>& series,
                 bool legend, bool points_visible = true, double top_room = 0) {
        // These references stay valid while _text adds further faces, as entries of faces_ do not
        // move. The sizes have to match those used for drawing below, since the margins are worked
        // out from them.
        const Face& labels = _face(7, false);
        const Face& titles = _face(7.5, false);
        const Face& names = _face(8, false);  // the legend's, as a chart's legend has it
        const double line = labels.metrics.height();
        // A gap of 4 chart pixels, 12.5 dots, used between all parts of the chart.
        const double pad = 4 * DOTS_PER_CHART_PIXEL;
        const auto value_label = [](const AxisTicks& ticks, double value) {
            return QString::number(value, 'f', step_decimals(ticks));
        };
        const auto widest = [&](const AxisTicks& ticks) {
            double width = 0;
            for (double value : ticks.values()) {
                width = std::max(width, labels.width_of(value_label(ticks, value)));
            }
            return width;
        };
        // Labels are centred on their ticks, so one at the right edge sticks out by half its
        // width. Without a right axis this is the only thing that needs room there.
        const double half_tick =
            x_axis.ticks.empty() ? 0.0 : labels.width_of(x_axis.ticks.back().second) / 2;
        // From the edge inwards: a gap, the title, a gap, the widest label and a last gap. The
        // title is turned on its side, so it takes up its height here and not its width. Fitting
        // this to the labels gives the plot what is left.
        const double left_room = pad + titles.metrics.height() + pad + widest(left.ticks) + pad;
        const double right_room =
            right ? pad + titles.metrics.height() + pad + widest(right->ticks) + pad
                  : pad + half_tick;
        const double bottom_room =
            pad + line + pad + titles.metrics.height() + (legend ? pad + line + pad : 0.0) + pad;
        const double top = pad + line + top_room;
        const QRectF plot(target.left() + left_room, target.top() + top,
                          target.width() - left_room - right_room,
                          target.height() - top - bottom_room);
        // An area too small for its margins draws nothing. The empty rectangle tells the caller
        // so; _speed_trend checks it before adding its whiskers.
        if (plot.width() <= 0 || plot.height() <= 0) {
            return plot;
        }
        // The two ends of the axis have to differ. With a range from 0.5 to 20.5, the position
        // 10.5 falls on the middle of the plot. Callers that draw more on top repeat this mapping
        // with the same range.
        const auto x_of = [&](double at) {
            return plot.left() + (at - x_axis.from) / (x_axis.to - x_axis.from) * plot.width();
        };
        const auto y_of = [&](double value, const AxisTicks& ticks) {
            // Page coordinates grow downwards, so larger values are subtracted from the bottom
            // edge.
            return plot.bottom() - (value - ticks.low) / (ticks.high - ticks.low) * plot.height();
        };
        const QPen grid(RULE_COLOUR, DOTS_PER_CHART_PIXEL);
        const QPen axis_line(Qt::gray, DOTS_PER_CHART_PIXEL);
        // The value axes: grid lines from the left one, labels on both sides.
        for (double value : left.ticks.values()) {
            const double y = y_of(value, left.ticks);
            _line(QPointF(plot.left(), y), QPointF(plot.right(), y), grid);
            _text(QRectF(target.left(), y - line / 2, plot.left() - pad - target.left(), line),
                  value_label(left.ticks, value), 7, false, Qt::AlignRight | Qt::AlignVCenter,
                  left.colour);
        }
        if (right) {
            for (double value : right->ticks.values()) {
                const double y = y_of(value, right->ticks);
                _text(QRectF(plot.right() + pad, y - line / 2, right_room, line),
                      value_label(right->ticks, value), 7, false, Qt::AlignLeft | Qt::AlignVCenter,
                      right->colour);
            }
        }
        for (const auto& [at, label] : x_axis.ticks) {
            const double x = x_of(at);
            if (x_axis.grid) {
                _line(QPointF(x, plot.top()), QPointF(x, plot.bottom()), grid);
            }
            _line(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + pad / 2), axis_line);
            _text(QRectF(x - 3 * line, plot.bottom() + pad, 6 * line, line), label, 7, false,
                  Qt::AlignHCenter | Qt::AlignVCenter, Qt::black);
        }
        _line(plot.bottomLeft(), plot.bottomRight(), axis_line);
        _line(plot.bottomLeft(), plot.topLeft(), axis_line);
        if (right) {
            _line(plot.bottomRight(), plot.topRight(), axis_line);
        }
        _text(QRectF(plot.left(), plot.bottom() + pad + line + pad, plot.width(),
                     titles.metrics.height()),
              x_axis.title, 7.5, false, Qt::AlignHCenter | Qt::AlignVCenter);
        _vertical_title(QPointF(target.left() + pad, plot.center().y()), left.title);
        if (right) {
            _vertical_title(
                QPointF(target.right() - pad - titles.metrics.height(), plot.center().y()),
                right->title);
        }
        // The series, each point marked unless there are too many to tell apart.
        painter_.save();
        // The clip reaches 4 chart pixels beyond the plot, more than the radius of 1.8 that a mark
        // has, so marks of points lying on the edge stay whole.
        painter_.setClipRect(plot.adjusted(-pad, -pad, pad, pad));
        for (const PlotSeries& s : series) {
            const AxisTicks& ticks = s.right_axis ? right->ticks : left.ticks;
            QPolygonF polygon;
            polygon.reserve(s.points.size());
            for (const QPointF& p : s.points) {
                polygon << QPointF(x_of(p.x()), y_of(p.y(), ticks));
            }
            painter_.setPen(QPen(s.colour, 1.5 * DOTS_PER_CHART_PIXEL));
            painter_.setBrush(Qt::NoBrush);
            // A series of one point makes no line, so its mark is all that shows of it.
            painter_.drawPolyline(polygon);
            if (points_visible) {
                painter_.setBrush(s.colour);
                const double radius = 1.8 * DOTS_PER_CHART_PIXEL;
                for (const QPointF& p : polygon) {
                    painter_.drawEllipse(p, radius, radius);
                }
            }
        }
        // Ends the clip as well as the pen and brush. The legend lies below the plot and would be
        // cut off if the clip were still in force.
        painter_.restore();
        _forget_painter_state();
        if (legend) {
            const double y = target.bottom() - pad - line;
            double width = 0;
            for (const PlotSeries& s : series) {
                // The sum has to match, term by term, the steps by which x moves in the drawing
                // loop below; otherwise the legend is no longer centred under the plot.
                width += line + pad + names.width_of(s.name) + 3 * pad;
            }
            double x = plot.center().x() - width / 2;
            for (const PlotSeries& s : series) {
                painter_.fillRect(QRectF(x, y + line * 0.2, line * 0.6, line * 0.6), s.colour);
                x += line + pad;
                _text(QRectF(x, y, names.width_of(s.name) + pad, line), s.name, 8, false,
                      Qt::AlignLeft | Qt::AlignVCenter);
                x += names.width_of(s.name) + 3 * pad;
            }
        }
        return plot;
    }

    // An axis title read from the bottom up, centred on `at` along the axis.
    void _vertical_title(const QPointF& at, const QString& title) {
        const Face& face = _face(7.5, false);
        const double width = face.width_of(title);
        painter_.save();
        // After the turn, the text runs upwards from this point, so starting half its width below
        // the centre puts its middle on the centre. Moving right by the ascent makes the given x
        // the left edge of the turned letters, which is what the margins in _plot count on.
        painter_.translate(at.x() + face.metrics.ascent(), at.y() + width / 2);
        painter_.rotate(-90);
        painter_.setFont(face.font);
        painter_.setPen(Qt::black);
        painter_.drawText(QPointF(0, 0), title);
        painter_.restore();
        _forget_painter_state();
    }

    // Years of a class are a few dozen exams; a wrong file of thousands shows its latest ones,
    // as its tables stop at their cap.
    static std::size_t _first_trend_exam(const ReportModel::Student& student) {
        // The index of the first exam shown: 0 for 40 exams, 30 for 130. The axis and all charts
        // per exam start from it, so that they cover the same exams.
        return student.exams.size() - std::min<std::size_t>(student.exams.size(), MAX_TREND_EXAMS);
    }

    // The time axis of the charts per exam, from the oldest exam shown to the latest.
    static PlotXAxis _exam_axis(const ReportModel::Student& student) {
        // Needs at least one exam. The exams are in time order, so the first one shown and the
        // last one bound the axis.
        const std::size_t shown = student.exams.size() - _first_trend_exam(student);
        const ReportModel::Exam& oldest = student.exams[_first_trend_exam(student)];
        const qint64 first = oldest.start.toMSecsSinceEpoch();
        qint64 last = student.exams.back().start.toMSecsSinceEpoch();
        // A single exam, or several on one day, still get a day of axis.
        const qint64 DAY = qint64(24) * 3600 * 1000;
        if (last - first < DAY) {
            last = first + DAY;
        }
        // A margin of a twentieth of the span on either side keeps the outer points off the edges.
        // A single exam gets a span of one day and so 1.2 hours on each side.
        const qint64 from = first - (last - first) / 20;
        const qint64 to = last + (last - first) / 20;
        // The ticks are spread evenly over the range and do not mark the exams themselves. Two is
        // the least, which also keeps the division by ticks - 1 below from running on zero; more
        // than five would crowd the narrow charts.
        const int ticks = static_cast<int>(std::clamp<std::size_t>(shown, 2, 5));
        PlotXAxis time{double(from),
                       double(to),
                       {},
                       QStringLiteral("試験日 (%1 年〜)").arg(oldest.start.date().year())};
        for (int k = 0; k < ticks; ++k) {
            const double at = double(from) + double(to - from) * k / (ticks - 1);
            time.ticks.emplace_back(at, QDateTime::fromMSecsSinceEpoch(qint64(at), Qt::UTC)
                                            .toString(QStringLiteral("MM-dd")));
        }
        return time;
    }

    QString _student_id(int student) const {
        return model_.students[static_cast<std::size_t>(student)].student_id;
    }

    // The student's insertions per exam on the trend's time axis: the median mean speed with the
    // range of the exam's speeds and the class's median; beside it the hesitations per insertion.
    // Exams without a measured insertion have no point.
    void _speed_trend(const ReportModel::Student& student, const QRectF& area) {
        const double split = area.width() * 2 / 3;
        const QRectF speed_area(area.left(), area.top(), split - row_ / 2, area.height());
        const QRectF hesitation_area(area.left() + split + row_ / 2, area.top(),
                                     area.width() - split - row_ / 2, area.height());
        _chart_title(speed_area,
                     QStringLiteral("試験ごとの刺入速度（平均速度の中央値、縦線は最小〜最大）"));
        _chart_title(hesitation_area, QStringLiteral("試験ごとのためらい（回/刺入）"));
        const std::size_t first_shown = _first_trend_exam(student);
        std::vector<MotionSummary::ExamMotion> exams;
        // Keeps only exams from the first one on the axis, since earlier ones would lie left of
        // the plot. Taking the entries out by move is fine here, because the list they come from
        // is a temporary of this loop.
        for (MotionSummary::ExamMotion& exam : MotionSummary::per_exam(model_, student)) {
            if (static_cast<std::size_t>(exam.exam) >= first_shown) {
                exams.push_back(std::move(exam));
            }
        }
        const PlotXAxis time = _exam_axis(student);
        PlotXAxis speed_time = time;
        speed_time.title +=
            motion_.compared
                ? QStringLiteral("。破線はクラスの中央値 %1 mm/s、刺入の記録のない試験は点なし")
                      .arg(NumberFormat::fixed(motion_.class_speed, 1))
                : QStringLiteral("。刺入の記録のない試験は点なし");
        PlotSeries speed{{}, QStringLiteral("平均速度の中央値 (mm/s)"), SPEED_COLOUR};
        PlotSeries hesitation{{}, QStringLiteral("ためらい (回/刺入)"), HESITATION_COLOUR};
        // Starts at the class's median so that its dashed line stays within the plot even for a
        // student who is slower than that throughout.
        double speed_high = motion_.class_speed;
        // Starts at 1, so a student without any hesitation gets an axis of some height with the
        // points along the bottom.
        double hesitation_high = 1;
        const auto at_of = [&student](const MotionSummary::ExamMotion& exam) {
            return double(
                student.exams[static_cast<std::size_t>(exam.exam)].start.toMSecsSinceEpoch());
        };
        for (const MotionSummary::ExamMotion& exam : exams) {
            speed.points.append(QPointF(at_of(exam), exam.speeds.median));
            hesitation.points.append(QPointF(at_of(exam), exam.hesitations));
            speed_high = std::max(speed_high, exam.speeds.high);
            hesitation_high = std::max(hesitation_high, exam.hesitations);
        }
        const AxisTicks speed_ticks = AxisTicks::fit(0, speed_high * 1.05);
        const QRectF plot =
            _plot(speed_area.adjusted(0, row_, 0, 0), speed_time,
                  PlotAxis{speed_ticks, QStringLiteral("平均刺入速度 (mm/s)"), SPEED_COLOUR},
                  std::nullopt, {speed}, false);
        if (plot.width() > 0 && plot.height() > 0) {
            // The same mapping as in _plot, with the same range and ticks. The whiskers are added
            // after the chart is finished and would miss their points if one of the two were
            // changed alone.
            const auto x_of = [&](double at) {
                return plot.left() + (at - time.from) / (time.to - time.from) * plot.width();
            };
            const auto y_of = [&](double value) {
                return plot.bottom() - (value - speed_ticks.low) /
                                           (speed_ticks.high - speed_ticks.low) * plot.height();
            };
            const QPen whisker(SPEED_COLOUR, 1.2 * DOTS_PER_CHART_PIXEL);
            for (const MotionSummary::ExamMotion& exam : exams) {
                const double x = x_of(at_of(exam));
                const double cap = 2.5 * DOTS_PER_CHART_PIXEL;
                // Where an exam's lowest and highest speed are equal, the whisker shrinks to its
                // two caps lying on each other across the point.
                _line(QPointF(x, y_of(exam.speeds.low)), QPointF(x, y_of(exam.speeds.high)),
                      whisker);
                _line(QPointF(x - cap, y_of(exam.speeds.low)),
                      QPointF(x + cap, y_of(exam.speeds.low)), whisker);
                _line(QPointF(x - cap, y_of(exam.speeds.high)),
                      QPointF(x + cap, y_of(exam.speeds.high)), whisker);
            }
            if (motion_.compared) {
                const double y = y_of(motion_.class_speed);
                _line(QPointF(plot.left(), y), QPointF(plot.right(), y),
                      QPen(Qt::darkGray, 3, Qt::DashLine));
            }
        }
        _plot(hesitation_area.adjusted(0, row_, 0, 0), time,
              PlotAxis{AxisTicks::fit(0, hesitation_high), QStringLiteral("ためらい (回/刺入)"),
                       HESITATION_COLOUR},
              std::nullopt, {hesitation}, false);
    }

    // The class's mean insertion speed per item, drawn by hand like the item chart so that every
    // item is named in full: a box from the lower to the upper quartile, the median across it,
    // whiskers to the slowest and the fastest, the count and the median in figures.
    void _speeds(double y) {
        const QRectF area = _rows(y, ReportPlan::PAGE_ROWS);
        _chart_title(area, QStringLiteral("項目ごとの刺入速度の分布（平均速度、n は刺入を捉えた"
                                          "判定の回数）"));
        _text(QRectF(area.left(), area.top() + row_, area.width(), row_),
              QStringLiteral("箱は四分位、太線は中央値、ひげは最小〜最大、破線はクラスの中央値"
                             "（学生ごとの最新の値の中央値）。刺入の記録のない判定は含みません"),
              7.5, false, Qt::AlignLeft | Qt::AlignVCenter, Qt::darkGray);
        const std::vector<MotionSummary::ItemSpeeds>& items = motion_.items;
        if (items.empty()) {
            return;
        }
        double high = 0;
        for (const MotionSummary::ItemSpeeds& item : items) {
            high = std::max(high, item.speeds.high);
        }
        const AxisTicks ticks = AxisTicks::fit(0, high);
        const double label_width = area.width() * 0.26;
        const double figure_width = area.width() * 0.22;
        // Up to 1.6 rows per item, less when many items have to share the page. The 7 rows held
        // back cover the 3.6 above the plot and, below it, the second row of tick labels, the axis
        // title and the class label, which ends about 2.55 rows under the plot.
        const double band = std::min(
            1.6 * row_, (ReportPlan::PAGE_ROWS - 7) * row_ / static_cast<double>(items.size()));
        const QRectF plot(area.left() + label_width, area.top() + 3.6 * row_,
                          area.width() - label_width - figure_width,
                          band * static_cast<double>(items.size()));
        const auto x_of = [&](double value) {
            return plot.left() + (value - ticks.low) / (ticks.high - ticks.low) * plot.width();
        };
        const QPen grid(RULE_COLOUR, 1.5);
        for (double value : ticks.values()) {
            const double x = x_of(value);
            _line(QPointF(x, plot.top()), QPointF(x, plot.bottom()), grid);
            _text(QRectF(x - row_, plot.top() - 0.9 * row_, 2 * row_, 0.8 * row_),
                  ticks.label(value), 6.5, false, Qt::AlignHCenter | Qt::AlignBottom, Qt::darkGray);
            _text(QRectF(x - row_, plot.bottom() + 0.1 * row_, 2 * row_, 0.8 * row_),
                  ticks.label(value), 6.5, false, Qt::AlignHCenter | Qt::AlignTop, Qt::darkGray);
        }
        _text(QRectF(plot.left(), plot.bottom() + 0.9 * row_, plot.width(), row_),
              QStringLiteral("平均刺入速度 (mm/s)"), 7.5, false,
              Qt::AlignHCenter | Qt::AlignVCenter);
        if (motion_.compared) {
            const double x = x_of(motion_.class_speed);
            _line(QPointF(x, plot.top()), QPointF(x, plot.bottom()),
                  QPen(Qt::darkGray, 3, Qt::DashLine));
        }
        // With the full band of 1.6 rows the cap of 0.7 rows applies; in thinner bands the box
        // takes half the height.
        const double box = std::min(band * 0.5, row_ * 0.7);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const MotionSummary::ItemSpeeds& item = items[i];
            const MotionSummary::Spread& s = item.speeds;
            const double top = plot.top() + band * static_cast<double>(i);
            const double middle = top + band / 2;
            _text(QRectF(area.left(), top, label_width - row_ * 0.3, band),
                  QStringLiteral("項目 %1（%2 mm / %3°）")
                      .arg(item.item)
                      .arg(compact(item.target_depth), compact(item.target_angle)),
                  7.5, false, Qt::AlignRight | Qt::AlignVCenter);
            const QPen whisker(SPEED_COLOUR, 2);
            // The whiskers run from the extremes to the box and leave its inside free, so the half
            // transparent fill stays even.
            _line(QPointF(x_of(s.low), middle), QPointF(x_of(s.q1), middle), whisker);
            _line(QPointF(x_of(s.q3), middle), QPointF(x_of(s.high), middle), whisker);
            for (double end : {s.low, s.high}) {
                _line(QPointF(x_of(end), middle - box / 3), QPointF(x_of(end), middle + box / 3),
                      whisker);
            }
            QColor fill = SPEED_COLOUR;
            fill.setAlpha(90);
            // At least one dot wide, so the box of an item whose quartiles coincide is still
            // filled and not lost.
            const QRectF quartiles(x_of(s.q1), middle - box / 2,
                                   std::max(x_of(s.q3) - x_of(s.q1), 1.0), box);
            painter_.fillRect(quartiles, fill);
            _line(quartiles.topLeft(), quartiles.topRight(), whisker);
            _line(quartiles.bottomLeft(), quartiles.bottomRight(), whisker);
            _line(quartiles.topLeft(), quartiles.bottomLeft(), whisker);
            _line(quartiles.topRight(), quartiles.bottomRight(), whisker);
            _line(QPointF(x_of(s.median), middle - box / 2),
                  QPointF(x_of(s.median), middle + box / 2), QPen(SPEED_COLOUR.darker(150), 5));
            _text(QRectF(plot.right() + row_ * 0.6, top, figure_width - row_ * 0.6, band),
                  QStringLiteral("中央値 %1 mm/s　n=%2")
                      .arg(NumberFormat::fixed(s.median, 1))
                      .arg(s.n),
                  7, false, Qt::AlignLeft | Qt::AlignVCenter);
        }
        if (motion_.compared) {
            // Placed below the axis title, clear of the tick labels, with its left end at the
            // position of the dashed line it names.
            _limit_label(QPointF(x_of(motion_.class_speed), plot.bottom() + 2.2 * row_),
                         QStringLiteral("クラスの中央値 %1 mm/s")
                             .arg(NumberFormat::fixed(motion_.class_speed, 1)),
                         Qt::darkGray, Qt::AlignLeft);
        }
    }

    // Per exam on a time axis: the pass rate, and the mean absolute errors with mm and ° on
    // axes of their own.
    void _exam_trend(const ReportModel::Student& student, const QRectF& area) {
        // The errors' chart has two value axes and a legend: it gets the larger part.
        const double split = area.width() * 0.42;
        const QRectF rate_area(area.left(), area.top(), split - row_ / 4, area.height());
        const QRectF error_area(area.left() + split + row_ / 4, area.top(),
                                area.width() - split - row_ / 4, area.height());
        _chart_title(rate_area,
                     student.exams.size() > MAX_TREND_EXAMS
                         ? QStringLiteral("試験ごとの合格率（最近の %1 回）").arg(MAX_TREND_EXAMS)
                         : QStringLiteral("試験ごとの合格率"));
        _chart_title(error_area, QStringLiteral("試験ごとの誤差の絶対値の平均"));
        const auto exams_begin =
            student.exams.begin() + static_cast<std::ptrdiff_t>(_first_trend_exam(student));
        const PlotXAxis time = _exam_axis(student);
        PlotSeries rate{{}, QStringLiteral("合格率"), PASS_COLOUR};
        PlotSeries depth{{}, QStringLiteral("深度 (mm)"), DEPTH_COLOUR};
        PlotSeries angle{{}, QStringLiteral("角度 (°)"), ANGLE_COLOUR, true};
        double depth_high = 0;
        double angle_high = 0;
        for (auto it = exams_begin; it != student.exams.end(); ++it) {
            const double at = double(it->start.toMSecsSinceEpoch());
            rate.points.append(QPointF(at, Triage::pass_rate(*it)));
            // The mean of the absolute errors, so that errors in opposite directions do not cancel
            // out: +1 and -3 mm give 2 mm here, while their signed mean is -1. An exam has to hold
            // at least one item for the division.
            depth.points.append(QPointF(at, it->depth_abs_sum / it->items));
            angle.points.append(QPointF(at, it->angle_abs_sum / it->items));
            depth_high = std::max(depth_high, depth.points.back().y());
            angle_high = std::max(angle_high, angle.points.back().y());
        }
        // The rate keeps a fixed axis from 0 to 100 in steps of 20 rather than one fitted to the
        // values, so the pages of different students can be compared by eye.
        _plot(rate_area.adjusted(0, row_, 0, 0), time,
              PlotAxis{AxisTicks{0, 100, 20}, QStringLiteral("合格率 (%)"), Qt::black},
              std::nullopt, {rate}, false);
        _plot(error_area.adjusted(0, row_, 0, 0), time,
              PlotAxis{AxisTicks::fit(0, depth_high), QStringLiteral("深度 (mm)"), DEPTH_COLOUR},
              PlotAxis{AxisTicks::fit(0, angle_high), QStringLiteral("角度 (°)"), ANGLE_COLOUR},
              {depth, angle}, true);
    }

    // The student's signed mean error per item: which way each item goes wrong.
    void _item_bias(const ReportModel::Student& student, const QRectF& area) {
        _chart_title(area, QStringLiteral("項目ごとの偏り（平均誤差、＋は深い・大きい）"));
        const std::vector<Triage::ItemBias> biases = Triage::item_bias(model_, student);
        if (biases.empty()) {
            return;
        }
        // A floor of 0.1 keeps the scale finite when all means are zero, and keeps tiny ones from
        // being blown up to full length.
        double reach = 0.1;
        for (const Triage::ItemBias& bias : biases) {
            reach = std::max({reach, std::abs(bias.depth), std::abs(bias.angle)});
        }
        const double label_width = area.width() * 0.36;
        const QRectF plot(area.left() + label_width, area.top() + 1.3 * row_,
                          area.width() - label_width, area.height() - 1.5 * row_);
        const double band = plot.height() / static_cast<double>(biases.size());
        const double bar = std::min(band * 0.4, row_ * 0.4);
        const double centre = plot.center().x();
        // Depth and angle share this scale, so 1 mm and 1° have bars of equal length. The 2.2 rows
        // held back at each end are exactly the figure's width of 2.1 rows and its gap of 0.1, so
        // the figure of the longest bar still fits in the plot.
        const double scale = (plot.width() / 2 - 2.2 * row_) / reach;
        _line(QPointF(centre, plot.top()), QPointF(centre, plot.bottom()), QPen(Qt::gray, 1.5));
        for (std::size_t i = 0; i < biases.size(); ++i) {
            const Triage::ItemBias& bias = biases[i];
            const double top = plot.top() + band * static_cast<double>(i);
            _text(QRectF(area.left(), top, label_width - row_ * 0.2, band),
                  QStringLiteral("%1: %2 mm / %3°")
                      .arg(bias.item)
                      .arg(compact(bias.target_depth), compact(bias.target_angle)),
                  6.5, false, Qt::AlignRight | Qt::AlignVCenter);
            const double values[2] = {bias.depth, bias.angle};
            const QColor colours[2] = {DEPTH_COLOUR, ANGLE_COLOUR};
            const QString units[2] = {QStringLiteral(" mm"), QStringLiteral("°")};
            for (int k = 0; k < 2; ++k) {
                const double bar_top = top + band / 2 - bar + k * bar;
                const double length = values[k] * scale;
                // A rectangle has to start at its left edge. For a negative mean that is the bar's
                // tip, for a positive one the centre line.
                painter_.fillRect(
                    QRectF(std::min(centre, centre + length), bar_top, std::abs(length), bar * 0.9),
                    colours[k]);
                const double end = centre + length;
                const QString text = error_text(values[k]) + units[k];
                const double width = 2.1 * row_;
                // The figure stands beyond the tip, on the side the bar points to, and is aligned
                // towards it, so it neither covers the bar nor crosses the centre.
                _text(values[k] < 0 ? QRectF(end - width - row_ * 0.1, bar_top, width, bar * 0.9)
                                    : QRectF(end + row_ * 0.1, bar_top, width, bar * 0.9),
                      text, std::min(6.0, bar / DOTS_PER_POINT), false,
                      (values[k] < 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                      colours[k].darker(130));
            }
        }
    }

    void _learning_curve(const ReportModel::Student& student, const QRectF& area) {
        const std::size_t points = student.entries.size();
        // Thousands of items are no student's years of exams but a wrong file: the curve shows
        // its outline, without the marks of every point and exam.
        const bool thinned = points > static_cast<std::size_t>(ReportModel::MAX_CURVE_POINTS);
        _chart_title(
            area,
            thinned ? QStringLiteral("学習曲線（誤差の絶対値、%1 項目を間引いて表示）").arg(points)
                    : QStringLiteral("学習曲線（誤差の絶対値、1 点が 1 項目、破線は許容誤差）"));
        std::vector<double> depth_errors(points);
        std::vector<double> angle_errors(points);
        double depth_high = 0;
        double angle_high = 0;
        for (const ReportModel::Exam& exam : student.exams) {
            // The highs start from the tolerances of the student's known exams, so that their
            // dashed lines lie within the axes even when all errors are far smaller. A tolerance
            // that is not given counts as zero and changes nothing.
            if (const ReportModel::ExamInfo* info = model_.info(exam)) {
                depth_high = std::max(depth_high, info->tolerance_depth.value_or(0.0));
                angle_high = std::max(angle_high, info->tolerance_angle.value_or(0.0));
            }
        }
        for (std::size_t i = 0; i < points; ++i) {
            const ReportModel::Row& row = model_.entry(student, i);
            depth_errors[i] = std::abs(row.depth_error);
            angle_errors[i] = std::abs(row.angle_error);
            depth_high = std::max(depth_high, depth_errors[i]);
            angle_high = std::max(angle_high, angle_errors[i]);
        }
        // Item number i is drawn at i, so every item owns the stretch from half a place before it
        // to half a place after. An exam of the first ten items covers 0.5 to 10.5, and the line
        // between two exams falls between their points.
        const double left = 0.5;
        const double right = double(points) + 0.5;
        const AxisTicks depth_ticks = AxisTicks::fit(0, depth_high * 1.05);
        const AxisTicks angle_ticks = AxisTicks::fit(0, angle_high * 1.05);
        PlotXAxis order{left,
                        right,
                        {},
                        QStringLiteral("評価順 (項目、点線は試験の区切り、上は試験の日付)"),
                        false};
        // Aims at about ten ticks: 120 items give a raw step of 12, taken up to 20, with ticks at
        // 1, 21, 41 and so on. The least step of 1 keeps short curves from having ticks between
        // two items.
        const double step = nice_step(double(points) / 10.0, 1.0);
        for (double at = 1; at <= right; at += step) {
            order.ticks.emplace_back(at, QString::number(qRound64(at)));
        }
        // Room above the plot for the exam dates, drawn afterwards.
        const QRectF plot =
            _plot(area.adjusted(0, row_, 0, 0), order,
                  PlotAxis{depth_ticks, QStringLiteral("深度誤差 (mm)"), DEPTH_COLOUR},
                  PlotAxis{angle_ticks, QStringLiteral("角度誤差 (°)"), ANGLE_COLOUR},
                  {PlotSeries{ReportModel::curve(depth_errors),
                              QStringLiteral("深度誤差の絶対値 (mm、左の軸)"), DEPTH_COLOUR},
                   PlotSeries{ReportModel::curve(angle_errors),
                              QStringLiteral("角度誤差の絶対値 (°、右の軸)"), ANGLE_COLOUR, true}},
                  true, !thinned, 12 * DOTS_PER_CHART_PIXEL);
        // A thinned curve ends here: the limits and the borders of exams would be too many to tell
        // apart.
        if (thinned) {
            return;
        }
        const auto x_of = [&](double value) {
            return plot.left() + (value - left) / (right - left) * plot.width();
        };
        const auto y_of = [&](double value, const AxisTicks& ticks) {
            return plot.bottom() - (value - ticks.low) / (ticks.high - ticks.low) * plot.height();
        };
        // Each exam's own tolerances over its points, dashed and labelled on the line: depth at
        // the exam's start, angle at its end, so that equal values stay readable.
        {
            // Walks along the axis by the number of items in each exam. This matches the points
            // only because exams and entries are both in time order and the exams' items add up to
            // the entries.
            double first = left;
            // The value last labelled; NaN when none is, as after an exam of unknown tolerance.
            double shown_depth = std::nan("");
            double shown_angle = std::nan("");
            for (const ReportModel::Exam& exam : student.exams) {
                const double last = first + exam.items;
                const ReportModel::ExamInfo* info = model_.info(exam);
                if (!info) {
                    shown_depth = shown_angle = std::nan("");
                }
                if (info && info->tolerance_depth) {
                    const double y = y_of(*info->tolerance_depth, depth_ticks);
                    _line(QPointF(x_of(first), y), QPointF(x_of(last), y),
                          QPen(DEPTH_COLOUR, 2.5, Qt::DashLine));
                    // A value is labelled only where it changes. With exams of ±3, ±3, unknown and
                    // ±3 mm, the first and the fourth get a label: the unknown one resets the
                    // remembered value to NaN, which equals nothing.
                    if (!(shown_depth == *info->tolerance_depth)) {
                        _limit_label(QPointF(x_of(first), y),
                                     QStringLiteral("±%1 mm").arg(compact(*info->tolerance_depth)),
                                     DEPTH_COLOUR, Qt::AlignLeft);
                    }
                    shown_depth = *info->tolerance_depth;
                }
                if (info && info->tolerance_angle) {
                    const double y = y_of(*info->tolerance_angle, angle_ticks);
                    _line(QPointF(x_of(first), y), QPointF(x_of(last), y),
                          QPen(ANGLE_COLOUR, 2.5, Qt::DotLine));
                    // Labelled at the right end of the first exam of each value, clear of the
                    // depth label at the left when both lines coincide.
                    if (!(shown_angle == *info->tolerance_angle)) {
                        _limit_label(QPointF(x_of(last), y),
                                     QStringLiteral("±%1°").arg(compact(*info->tolerance_angle)),
                                     ANGLE_COLOUR, Qt::AlignRight);
                    }
                    shown_angle = *info->tolerance_angle;
                }
                first = last;
            }
        }

        // The exams: a dotted line between two, each one's date above its points.
        QSet<QString> dates;
        bool dates_repeat = false;
        for (const ReportModel::Exam& exam : student.exams) {
            const QString date = exam.start.toString(QStringLiteral("yyyy-MM-dd"));
            // Two exams on one day would carry the same date, so from the first repeat on all
            // labels of this student also show the time.
            dates_repeat = dates_repeat || dates.contains(date);
            dates.insert(date);
        }
        QString format =
            dates_repeat ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("yyyy-MM-dd");
        // Many short exams leave little room under each: the month and day alone then.
        double narrowest = plot.width();
        for (const ReportModel::Exam& exam : student.exams) {
            // The width in dots of the exam with the fewest items: 5 items of 100 on a plot 2000
            // dots wide have 100 dots.
            narrowest = std::min(narrowest, plot.width() * exam.items / (right - left));
        }
        // The pattern is measured in place of the dates, as it has as many characters. All labels
        // take the format the narrowest exam needs, so they look alike along the curve.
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

    // Draws one stretch of a table and returns the y below it, where the next block starts. It
    // takes one row per entry, one for the column heads and one more for the title if the table
    // begins here.
    double _block(const ReportPlan::Block& block, double y) {
        std::vector<Column> columns;
        QString title;
        const auto left = Qt::AlignLeft | Qt::AlignVCenter;
        const auto right = Qt::AlignRight | Qt::AlignVCenter;
        const auto centre = Qt::AlignHCenter | Qt::AlignVCenter;
        // The columns have to stand in the same order and number as the cells that _cells makes
        // for the same table, since _table_row pairs them by position.
        switch (block.table) {
            case ReportPlan::Table::STUDENTS:
                title = QStringLiteral("支援が必要な学生から（最新の試験の合格率の低い順）");
                columns = {{QStringLiteral("学籍番号"), 0.15, left},
                           {QStringLiteral("最新の試験"), 0.10, left},
                           {QStringLiteral("試験名"), 0.17, left},
                           {QStringLiteral("合格率"), 0.13, right},
                           {QStringLiteral("前回"), 0.06, right},
                           {QStringLiteral("傾向 (点/回)"), 0.12, left},
                           {QStringLiteral("深度の偏り"), 0.14, left},
                           {QStringLiteral("要支援の理由"), 0.13, left}};
                break;
            case ReportPlan::Table::MOTION:
                title = QStringLiteral("刺入が遅い・ためらいの多い学生（クラスと比べて遅い順）");
                columns = {{QStringLiteral("学籍番号"), 0.17, left},
                           {QStringLiteral("刺入の記録がある最新の試験"), 0.22, left},
                           {QStringLiteral("刺入"), 0.07, right},
                           {QStringLiteral("平均速度の中央値"), 0.15, right},
                           {QStringLiteral("クラス比"), 0.10, right},
                           {QStringLiteral("ためらい"), 0.13, right},
                           {QStringLiteral("理由"), 0.16, left}};
                break;
            case ReportPlan::Table::EXAMS:
                title = QStringLiteral("試験ごとの合格率");
                columns = {{QStringLiteral("試験開始"), 0.14, left},
                           {QStringLiteral("試験名"), 0.17, left},
                           {QStringLiteral("許容誤差（深度・角度）"), 0.40, left},
                           {QStringLiteral("項目数"), 0.07, right},
                           {QStringLiteral("深度合格"), 0.11, right},
                           {QStringLiteral("角度合格"), 0.11, right}};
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
        // A block that carries on a table from the page before has no title, but its column heads
        // are repeated, so each page can be read by itself.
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
        // What the index counts depends on the table: places in the ranking, entries of the
        // flagged list, the student's exams or the student's items.
        for (int i = block.first; i < block.first + block.count; ++i) {
            if (block.table == ReportPlan::Table::STUDENTS &&
                triage_[static_cast<std::size_t>(i)].needs_help) {
                // Painted before the row's text, which it would otherwise cover. The table is
                // checked first, because in the other tables the index does not refer to the
                // ranking.
                painter_.fillRect(_rows(y, 1), HELP_FILL);
            }
            _table_row(columns, _cells(block, i), y, false);
            y += row_;
        }
        return y;
    }

    std::vector<Cell> _cells(const ReportPlan::Block& block, int i) const {
        // The marks arrive as the text of the results file. The passing mark is green, and any
        // other text is red.
        const auto mark = [](const QString& text) {
            return Cell{text, text == QStringLiteral("合") ? PASS_COLOUR : FAIL_COLOUR};
        };
        switch (block.table) {
            case ReportPlan::Table::STUDENTS: {
                const Triage::Entry& entry = triage_[static_cast<std::size_t>(i)];
                const ReportModel::Student& student = model_.students[entry.student];
                // The latest exam is the last one, as exams are in time order. The ranking's
                // figures for rate and bias are shown beside its name and date, so a student in
                // this table has to have at least one exam.
                const ReportModel::Exam& latest = student.exams.back();
                const QColor colour = entry.needs_help ? FAIL_COLOUR : QColor(Qt::black);
                const QString trend =
                    entry.trend == Triage::Trend::NONE
                        ? QStringLiteral("－（1 回）")
                        : QStringLiteral("%1 %2").arg(
                              entry.trend == Triage::Trend::IMPROVING ? QStringLiteral("↑改善")
                              : entry.trend == Triage::Trend::WORSE   ? QStringLiteral("↓悪化")
                                                                    : QStringLiteral("→横ばい"),
                              QString::number(qRound(entry.slope)));
                // A bias reaching the dead band in either direction, the limit itself included, is
                // put into words; a smaller one stands as a bare figure.
                const double bias = entry.latest_depth_bias;
                const QString bias_text =
                    error_text(bias) + QStringLiteral("mm") +
                    (bias >= Triage::BIAS_DEAD_BAND_MM    ? QStringLiteral(" 深すぎ")
                     : bias <= -Triage::BIAS_DEAD_BAND_MM ? QStringLiteral(" 浅すぎ")
                                                          : QString());
                // Both reasons may hold at once and are then joined, in this order. The list is
                // shown only for students who need help; the others get a dash.
                QStringList why;
                if (entry.below) {
                    why << QStringLiteral("%1%未満").arg(compact(thresholds_.help_below));
                }
                if (entry.dropped) {
                    why << QStringLiteral("低下");
                }
                return {{student.student_id, colour},
                        {latest.start.toString(QStringLiteral("yyyy-MM-dd")), colour},
                        {latest.known() ? latest.exam_name : QStringLiteral("不明"), colour},
                        {QStringLiteral("%1/%2 (%3)")
                             .arg(latest.passes)
                             .arg(latest.items)
                             .arg(percent(entry.latest_rate)),
                         colour},
                        {entry.previous_rate ? percent(*entry.previous_rate) : QStringLiteral("－"),
                         colour},
                        {trend, entry.trend == Triage::Trend::WORSE ? FAIL_COLOUR : colour},
                        {bias_text, colour},
                        {entry.needs_help ? why.join(u'・') : QStringLiteral("－"), colour}};
            }
            case ReportPlan::Table::MOTION: {
                // As in the overview, the row leads to a place in the summary and from there to
                // the student. The exam shown is the one the summary measured, which need not be
                // the student's latest.
                const MotionSummary::StudentMotion& m = motion_.students[static_cast<std::size_t>(
                    motion_.flagged[static_cast<std::size_t>(i)])];
                const ReportModel::Student& student =
                    model_.students[static_cast<std::size_t>(m.student)];
                const ReportModel::Exam& exam = student.exams[static_cast<std::size_t>(m.exam)];
                QStringList why;
                if (m.slow) {
                    why << QStringLiteral("遅い");
                }
                if (m.hesitant) {
                    why << QStringLiteral("ためらい");
                }
                return {{student.student_id},
                        {exam.start.toString(QStringLiteral("yyyy-MM-dd")) + u' ' +
                         (exam.known() ? exam.exam_name : QStringLiteral("不明"))},
                        {QStringLiteral("%1 件").arg(m.insertions)},
                        {QStringLiteral("%1 mm/s").arg(NumberFormat::fixed(m.speed, 1)),
                         m.slow ? FAIL_COLOUR : QColor(Qt::black)},
                        {percent(100 * m.speed_ratio), m.slow ? FAIL_COLOUR : QColor(Qt::black)},
                        {QStringLiteral("%1 回/刺入").arg(NumberFormat::fixed(m.hesitations, 1)),
                         m.hesitant ? FAIL_COLOUR : QColor(Qt::black)},
                        {why.join(u'・'), FAIL_COLOUR}};
            }
            case ReportPlan::Table::EXAMS: {
                const ReportModel::Exam& exam = model_.students[block.student].exams[i];
                QString tolerance;
                QColor colour = Qt::black;
                if (const ReportModel::ExamInfo* info = model_.info(exam)) {
                    const auto value = [](const std::optional<double>& v, const QString& unit) {
                        return v ? QStringLiteral("±%1%2").arg(compact(*v), unit)
                                 : QStringLiteral("－");
                    };
                    tolerance = value(info->tolerance_depth, QStringLiteral(" mm")) +
                                QStringLiteral("・") +
                                value(info->tolerance_angle, QStringLiteral("°")) +
                                (info->source == ReportModel::ExamInfo::Source::RECORD
                                     ? QStringLiteral("（記録）")
                                     : QStringLiteral("（試験情報）"));
                } else {
                    // With no record or header the tolerance is unknown, so the row shows the
                    // range that the exam's own marks leave open. A dash stands for a depth or
                    // angle whose marks bound nothing.
                    colour = Qt::darkGray;
                    const QString depth =
                        ReportModel::bounds_text(exam.depth_bounds, QStringLiteral("mm"));
                    const QString angle =
                        ReportModel::bounds_text(exam.angle_bounds, QStringLiteral("°"));
                    tolerance = QStringLiteral("不明（合否から 深度 %1・角度 %2）")
                                    .arg(depth.isEmpty() ? QStringLiteral("－") : depth,
                                         angle.isEmpty() ? QStringLiteral("－") : angle);
                }
                return {
                    {exam.start.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
                    {exam.known() ? exam.exam_name : QStringLiteral("不明（記録なし）"), colour},
                    {tolerance, colour},
                    {QString::number(exam.items)},
                    {ratio_text(exam.depth_passes, exam.items)},
                    {ratio_text(exam.angle_passes, exam.items)}};
            }
            case ReportPlan::Table::ITEMS: {
                const ReportModel::Student& student = model_.students[block.student];
                // The row is turned back into a record to get its time and marks as text. The i-th
                // entry is one that counted, as repeated rows are not among the student's entries.
                const ExamResultRecord r =
                    model_.record(model_.entry(student, static_cast<std::size_t>(i)));
                return {{r.timestamp},
                        {QString::number(r.item)},
                        {NumberFormat::fixed(r.target_depth, 1)},
                        {NumberFormat::fixed(r.target_angle, 1)},
                        {NumberFormat::fixed(r.measured_depth, 1)},
                        {NumberFormat::fixed(r.measured_angle, 1)},
                        {error_text(r.depth_error)},
                        {error_text(r.angle_error)},
                        mark(r.depth_pass),
                        mark(r.angle_pass)};
            }
        }
        return {};
    }

    void _table_row(const std::vector<Column>& columns, const std::vector<Cell>& cells, double y,
                    bool head) {
        // A margin of a quarter row on each side keeps right-aligned figures apart from the column
        // after them. The row's height is fixed: a text too long for its cell is wrapped smaller
        // by _text and does not push the rows below down.
        const double pad = row_ * 0.25;
        double x = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const double width = columns[c].width * page_.width();
            _text(QRectF(x + pad, y, width - 2 * pad, row_), cells[c].text, 8, head,
                  columns[c].align, cells[c].colour);
            x += width;
        }
        // Drawn after the cells, at the very bottom of the row, so the fill of a highlighted row
        // does not hide its own rule.
        _line(QPointF(0, y + row_), QPointF(page_.width(), y + row_), QPen(RULE_COLOUR, 2));
    }

    QPainter& painter_;
    const ReportModel& model_;
    Triage::Thresholds thresholds_;
    // The ranking the student table is drawn from. The plan's blocks refer to it by place, and the
    // overview names students in its order.
    std::vector<Triage::Entry> triage_;
    MotionSummary motion_;
    QSizeF page_;
    // The height of one row in dots, the unit of nearly all vertical distances and of many gaps.
    double row_;
    QString made_at_;
    int page_count_;
    std::map<std::pair<double, bool>, Face> faces_;
    const Face* current_face_ = nullptr;
    // The pen colour last set for text. It is invalid at the start and after any other use of the
    // pen, which makes the next text set its own.
    QColor current_colour_;
};

}  // namespace

// Returns nothing on success and otherwise a message to show. The model and the plan have to
// belong together, as the plan's pages refer to students, exams and items by index.
std::optional<QString> ReportPdf::write(const ReportModel& model, const ReportPlan& plan,
                                        const QString& path, const QDateTime& made_at,
                                        const Triage::Thresholds& thresholds) {
    // The PDF engine writes in many small pieces; into memory first, then to the file at once.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // A4 less these margins leaves 180 by 273 mm, which at 300 dots per inch is about 2126 by
        // 3224 dots. Page layout and resolution both have to be set before the width and height
        // are read for the drawer below.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter));
        writer.setResolution(PDF_RESOLUTION);
        writer.setTitle(QStringLiteral("実技試験 成績レポート"));
        writer.setCreator(QStringLiteral("ORVELIN"));
        QPainter painter;
        // Stops before the target path is touched, so a report already there stays as it is.
        if (!painter.begin(&writer)) {
            return QStringLiteral("PDF を書き始められません");
        }
        painter.setRenderHint(QPainter::Antialiasing);
        PageDrawer drawer(painter, model, QSizeF(writer.width(), writer.height()), made_at,
                          static_cast<int>(plan.pages.size()), thresholds);
        for (std::size_t p = 0; p < plan.pages.size(); ++p) {
            // The writer starts out on its first page, so a new one is begun before each page
            // except the first; otherwise the document would open with a blank sheet.
            if (p > 0) {
                writer.newPage();
            }
            drawer.draw(plan.pages[p], static_cast<int>(p) + 1);
        }
        // Completes the document. The closing part of a PDF is written only when painting ends, so
        // the buffer has to be read after this, and the block around it makes sure the writer is
        // gone by then.
        painter.end();
    }
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit. If
    // opening, writing or committing fails, an existing report keeps its old content. A short
    // write counts as a failure too, and the later steps are not tried once one has failed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(buffer.data()) != buffer.data().size() ||
        !file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}
