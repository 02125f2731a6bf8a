/*
 * Shows one target's stored checks over a chosen range as a response time chart, a strip of up,
 * down and unknown time, a row of figures and a list of outages, and exports that range as CSV.
 * The constructor builds the widgets and ends in Refresh, which SetRange calls again for another
 * range. Refresh makes one report from the store, keeps it in m_report and has Draw, ShowFigures
 * and ShowOutages read it, so what they show comes from the same data. The strip learns its
 * horizontal place from the chart, whose plot area moves with its labels and margins.
 */
#include "app/HistoryWindow.h"

#include "history/ChartScale.h"
#include "history/HistoryText.h"
#include "platform/AtomicFile.h"
#include "targets/TimeText.h"

#include <QAreaSeries>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMoveEvent>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {
// A new target's first hours are more than a few pixels in the short ones.
constexpr HistoryRange RANGES[] = {HistoryRange::HOUR, HistoryRange::SIX_HOURS,
                                   HistoryRange::DAY,  HistoryRange::WEEK,
                                   HistoryRange::MONTH, HistoryRange::YEAR};
// In the order of RANGES, as are the button texts. DescribeChart looks a text up by the numeric
// value of the HistoryRange, not by searching RANGES, so the enumerators' values must be the
// positions here as well: a range added in the middle has to go into the enumeration and the three
// tables at the same place.
constexpr const char* RANGE_TEXTS[] = {"1 hour",  "6 hours", "24 hours",
                                       "7 days", "30 days", "1 year"};
// Each with an access key of its own: Alt+1, Alt+6, Alt+2, Alt+7, Alt+3, Alt+Y.
constexpr const char* RANGE_BUTTONS[] = {"&1 hour", "&6 hours", "&24 hours",
                                         "&7 days", "&30 days", "1 &year"};
// In the order in which ShowFigures lists its values. The name at an index captions the value at
// that index, on the screen and in the accessible name, so there must be at least as many names as
// m_figures has labels.
constexpr const char* FIGURE_NAMES[] = {"Uptime", "Checks", "Failures", "Mean response time",
                                        "95th percentile response time"};
// The line of medians and, made translucent, the band behind it share this colour, which shows
// that they belong to the same answers.
const QColor ANSWER_COLOUR(32, 96, 192);
const QColor FAILURE_COLOUR(200, 0, 0);
const QColor ABOVE_COLOUR(120, 70, 0);

// How long after showing the window manager may still add its frame.
constexpr int FRAME_SETTLE_MS = 2000;

// Used for both the strip and the legend below it, so those two stay alike when a colour changes.
// The legend's accessible name says green, red and grey in words and has to be changed by hand.
const QColor UP_COLOUR(46, 160, 67);
const QColor DOWN_COLOUR(210, 40, 40);
const QColor UNKNOWN_COLOUR(190, 190, 190);

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

// A coloured square followed by its text, as rich text for a QLabel. The text goes in unescaped,
// so it must hold no markup characters of its own. UP_COLOUR, for instance, gives the colour
// #2ea043.
QString Swatch(const QColor& colour, const QString& text) {
    return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2")
        .arg(colour.name(), text);
}

QString Ms(int ms) {
    return QString::number(ms) + QStringLiteral(" ms");
}

// The mark of a series nearest to x.
template <typename Marks> auto Nearest(const Marks& marks, qreal x) {
    // Of two marks equally far away the earlier in the list wins, as min_element keeps the first.
    // An empty list gives its end, which must not be dereferenced: the hover handlers test for
    // that first. The iterator points into the caller's list, which has to outlive it.
    return std::min_element(marks.begin(), marks.end(), [x](const auto& a, const auto& b) {
        return std::abs(qreal(a.first) - x) < std::abs(qreal(b.first) - x);
    });
}
} // namespace

// Up, down and unknown time as a strip of colour under the chart, aligned with its plot.
class HistoryWindow::StatusStrip : public QWidget {
public:
    explicit StatusStrip(QWidget* parent) : QWidget(parent) {
        // The height follows the font, so the strip grows with larger text: a font 18 pixels high
        // gives 18 * 2 / 3 + 4 = 16 pixels.
        setFixedHeight(fontMetrics().height() * 2 / 3 + 4);
        setAccessibleName(QStringLiteral("Up, down and unknown time"));
    }
    // The description says the time as it was seen, not the columns' widths: one failed check
    // colours a whole column of a year's strip.
    void Show(const HistoryReport& report) {
        // The spans are copied, so painting does not depend on the report still being there. The
        // range comes from the report and not from the first and last span, which keeps the strip
        // on the same time axis as the chart.
        m_strip = report.strip;
        m_from = report.fromMs;
        m_to = report.toMs;
        const auto duration = [](TimeMs ms) {
            return ms > 0 ? ToQt(DescribeDuration(ms)) : QStringLiteral("none");
        };
        setAccessibleDescription(
            report.unavailable.empty()
                ? QStringLiteral("Seen up: %1; seen down: %2; not observed: %3")
                      .arg(duration(report.availability.upMs), duration(report.availability.downMs),
                           duration(report.UnobservedMs()))
                : QStringLiteral("Not known"));
        update();
    }
    // Takes the plot's left edge in the strip's own coordinates, already converted by the caller.
    // It may come before or after Show: each stores its half and asks for a repaint, and
    // paintEvent draws nothing until both are there.
    void SetPlot(qreal left, qreal width) {
        m_left = left;
        m_width = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Before the first report the range is empty, and before the chart is laid out the width
        // is zero. Returning here also keeps the division below from dividing by zero.
        if (m_to <= m_from || m_width <= 0) {
            return;
        }
        QPainter painter(this);
        // Pixels for each millisecond. With a plot 720 pixels wide over one hour, 3,600,000 ms,
        // this is 0.0002, so a span that starts ten minutes into the range begins 120 pixels right
        // of the plot's left edge.
        const qreal perMs = m_width / qreal(m_to - m_from);
        for (const Span& s : m_strip) {
            // Whatever is neither up nor down is painted as unknown, so a further span state would
            // turn up grey here and not be taken for uptime.
            const QColor& colour = s.state == SpanState::UP     ? UP_COLOUR
                                   : s.state == SpanState::DOWN ? DOWN_COLOUR
                                                                : UNKNOWN_COLOUR;
            const qreal x = m_left + qreal(s.startMs - m_from) * perMs;
            // A down column is never thinner than a pixel, however short.
            const qreal w = std::max<qreal>(s.state == SpanState::DOWN ? 2 : 0,
                                            qreal(s.endMs - s.startMs) * perMs);
            painter.fillRect(QRectF(x, 0, w, height()), colour);
        }
    }

private:
    std::vector<Span> m_strip;
    TimeMs m_from = 0;
    TimeMs m_to = 0;
    qreal m_left = 0;
    qreal m_width = 0;
};

// Order matters in here: the strip exists before the chart's signal is connected to it, and the
// layout is installed before Refresh, which reads the layout's margins. The window is complete,
// with its first report drawn, when the constructor returns, though not yet shown.
HistoryWindow::HistoryWindow(HistoryStore& store, std::string address, std::string port, Clock now,
                             std::function<int()> dateFormat, QWidget* parent, HistoryRange range)
    : QDialog(parent), m_store(store), m_address(std::move(address)), m_port(std::move(port)),
      m_now(std::move(now)), m_dateFormat(std::move(dateFormat)), m_range(range) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // Closing deletes the window, so it has to be created with new, and whoever keeps a pointer to
    // it must notice its end, for example with a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("History - ") + ToQt(m_address) + ':' + ToQt(m_port));

    auto* ranges = new QHBoxLayout;
    // A button group is exclusive unless told otherwise: checking one of its buttons unchecks the
    // one before. That is why SetRange only has to check the new button.
    auto* group = new QButtonGroup(this);
    for (std::size_t i = 0; i < std::size(RANGES); ++i) {
        auto* button = new QPushButton(QString::fromUtf8(RANGE_BUTTONS[i]), this);
        button->setCheckable(true);
        button->setAccessibleName(QStringLiteral("Range: ") + RANGE_TEXTS[i]);
        group->addButton(button);
        ranges->addWidget(button);
        const HistoryRange range = RANGES[i];
        // The signal is clicked and not toggled: setChecked in SetRange does not emit clicked, so
        // choosing a range from code does not come back here and build the report twice.
        connect(button, &QPushButton::clicked, this, [this, range] { SetRange(range); });
        // Stored by position in RANGES but fetched in RangeButton by the range's numeric value;
        // the two agree only while the enumeration has the same order.
        m_rangeButtons[i] = button;
    }
    ranges->addStretch();
    m_export = new QPushButton(QStringLiteral("&Export CSV..."), this);
    ranges->addWidget(m_export);
    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::OnExport);
    // What the export did, under its button, where the eye is after pressing it.
    m_exportNote = new QLabel(this);
    m_exportNote->setWordWrap(true);
    m_exportNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_exportNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until the first export, so that an empty line takes no room in the layout. ExportCsv
    // shows it and nothing hides it again.
    m_exportNote->setVisible(false);

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_chart->setMargins(QMargins(4, 0, 4, 0));
    // The view takes ownership of the chart, which is why the chart is made without a parent.
    m_chartView = new QChartView(m_chart, this);
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumSize(420, 170);
    m_chartView->setAccessibleName(QStringLiteral("Response times"));
    m_strip = new StatusStrip(this);
    // The plot area is given in the chart's coordinates. Adding the view's x and taking off the
    // strip's turns it into the strip's, both being children of this window: a plot starting at 62
    // with both widgets at x 9 starts at 62 in the strip. Connected before the first Refresh, so
    // the first layout of the chart already reaches the strip.
    connect(m_chart, &QChart::plotAreaChanged, this, [this](const QRectF& plot) {
        m_strip->SetPlot(plot.left() + m_chartView->x() - m_strip->x(), plot.width());
    });
    auto* stripLegend =
        new QLabel(Swatch(UP_COLOUR, QStringLiteral("up")) + QStringLiteral("&nbsp;&nbsp; ") +
                       Swatch(DOWN_COLOUR, QStringLiteral("down (failed checks)")) +
                       QStringLiteral("&nbsp;&nbsp; ") +
                       Swatch(UNKNOWN_COLOUR, QStringLiteral("not observed")),
                   this);
    stripLegend->setAccessibleName(
        QStringLiteral("Strip under the chart: green up, red down, grey not observed"));

    // The figures in two rows of three: the window's height goes to the chart and the outages.
    auto* figures = new QGridLayout;
    figures->setHorizontalSpacing(fontMetrics().averageCharWidth() * 2);
    for (std::size_t i = 0; i < m_figures.size(); ++i) {
        auto* name = new QLabel(QString::fromUtf8(FIGURE_NAMES[i]) + ':', this);
        m_figures[i] = new QLabel(this);
        m_figures[i]->setAccessibleName(QString::fromUtf8(FIGURE_NAMES[i]));
        m_figures[i]->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
        name->setBuddy(m_figures[i]);
        // Each figure takes two grid columns, its name and its value. The fifth, at index 4, goes
        // to row 1 with its name in column 2 and its value in column 3.
        const int row = static_cast<int>(i / 3);
        const int column = static_cast<int>(i % 3) * 2;
        figures->addWidget(name, row, column);
        figures->addWidget(m_figures[i], row, column + 1);
    }
    // The value columns take the spare width, so each value stays next to its name and the three
    // pairs spread over the window.
    for (int column : {1, 3, 5}) {
        figures->setColumnStretch(column, 1);
    }
    m_problem = new QLabel(this);
    m_problem->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_problem->setWordWrap(true);
    m_problem->setVisible(false);

    m_outages = new QTreeWidget(this);
    m_outages->setAccessibleName(QStringLiteral("Outages"));
    m_outages->setRootIsDecorated(false);
    m_outages->setHeaderLabels({QStringLiteral("Start"), QStringLiteral("End"),
                                QStringLiteral("Duration"), QStringLiteral("Reason"),
                                QStringLiteral("Journal")});
    // Widths from one sample row: fitting every row of a long list to its contents would
    // measure them all whenever the window is laid out. What a cell cannot show whole, its
    // tooltip does.
    m_outages->setUniformRowHeights(true);
    const QString sampleTime = QStringLiteral("2026/12/15 09:05'02 ");
    // The 16 extra pixels leave room for the cell's own padding. A date format that writes longer
    // times than the sample needs a longer sample here.
    const int timeWidth = m_outages->fontMetrics().horizontalAdvance(sampleTime) + 16;
    m_outages->header()->resizeSection(0, timeWidth);
    m_outages->header()->resizeSection(1, timeWidth);
    // The rest shared by duration, reason and journal, so that nothing scrolls sideways.
    for (int column : {2, 3, 4}) {
        m_outages->header()->setSectionResizeMode(column, QHeaderView::Stretch);
    }
    // Keeps about five lines of text, the header among them, when the window is made small.
    m_outages->setMinimumHeight(m_outages->fontMetrics().height() * 5);
    auto* outagesLabel = new QLabel(QStringLiteral("&Outages"), this);
    outagesLabel->setBuddy(m_outages);

    // No scroll area around it all: the chart gives up height first, down to its least.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->addLayout(ranges);
    layout->addWidget(m_exportNote);
    layout->addWidget(m_problem);
    layout->addWidget(m_chartView, 3);
    layout->addWidget(m_strip);
    layout->addWidget(stripLegend);
    layout->addLayout(figures);
    layout->addWidget(outagesLabel);
    layout->addWidget(m_outages, 1);
    resize(820, 640);

    // Held in a function object so that a caller can put another way of choosing the path in place
    // of the dialog. An empty path, which the dialog returns when it is cancelled, means no
    // export.
    chooseExportPath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                            ToQt(m_address + "_" + m_port + "_history.csv"),
                                            QStringLiteral("CSV files (*.csv)"));
    };
    // Checking the button from code does not emit clicked, so the first report has to be asked for
    // separately.
    RangeButton(m_range)->setChecked(true);
    Refresh();
}

// StatusStrip is defined in this source file alone, so callers elsewhere get it as a plain
// QWidget. The definition has to stay below the class: the conversion to its base needs the
// complete type.
QWidget* HistoryWindow::Strip() const {
    return m_strip;
}

// Fitted with a guess of its frame as it shows, and again once the window manager has framed
// it (which need not move it); from then on where the window is is the user's affair.
void HistoryWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, as when the user restores a minimised
    // window. Fitting then would move a window that the user has already placed.
    if (event->spontaneous()) {
        return;
    }
    m_fitting = true;
    KeepOnScreen();
    // Several tries, because the moment at which the frame appears is not known. The first that
    // finds a frame ends the fitting and the later ones do nothing; the last fits the window even
    // if no frame was ever reported. With this window as their context, timers still waiting when
    // it is deleted do not fire.
    for (int ms : {50, 250, 1000, FRAME_SETTLE_MS}) {
        QTimer::singleShot(ms, this, [this, ms] {
            if (m_fitting && (frameGeometry() != geometry() || ms == FRAME_SETTLE_MS)) {
                m_fitting = false;
                KeepOnScreen();
            }
        });
    }
}

void HistoryWindow::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (m_fitting && frameGeometry() != geometry()) {
        // Cleared before KeepOnScreen, whose own move can bring another move event: with the flag
        // still set that event would start the fitting again from within itself.
        m_fitting = false;
        KeepOnScreen();
    }
}

// Shrinks and moves the window so that it lies with its frame inside the part of the screen that
// panels leave free. The frame's widths come from the window itself, else from the parent's window
// when that is visible and has a frame, else from an estimate.
void HistoryWindow::KeepOnScreen() {
    const QScreen* screen = this->screen();
    if (!screen) {
        return;
    }
    const auto frameOf = [](const QWidget* window) {
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    };
    QMargins frame = frameOf(this);
    // Until the window manager has framed this window its outer and inner rectangles are equal and
    // the margins all zero. The parent's window probably has the same kind of frame.
    if (frame.isNull() && parentWidget() && parentWidget()->window()->isVisible()) {
        frame = frameOf(parentWidget()->window());
    }
    if (frame.isNull()) {
        frame = QMargins(4, fontMetrics().height() * 2, 4, 4); // about what window managers draw
    }
    const QRect room = screen->availableGeometry();
    // The frame is taken off the room first, because resize sets the size without the frame. A
    // window that already fits keeps its size.
    resize(size().boundedTo(room.size().shrunkBy(frame)));
    QRect outer(pos(), size().grownBy(frame));
    // QRect's right() is left plus width minus one, hence the + 1. In a room from 0 to 999 a
    // window 400 wide at 700 is moved to 600. The left edge is applied last, so a window wider
    // than the room, say 1100, goes to 0 and not to -100. The same holds for the top, which keeps
    // the title bar within reach.
    outer.moveLeft(std::max(room.left(), std::min(outer.left(), room.right() + 1 - outer.width())));
    outer.moveTop(std::max(room.top(), std::min(outer.top(), room.bottom() + 1 - outer.height())));
    move(outer.topLeft());
}

QPushButton* HistoryWindow::RangeButton(HistoryRange range) const {
    return m_rangeButtons[static_cast<std::size_t>(range)];
}

// The button is checked here too, and not left to the click, since the range may also be set from
// code. Setting the same range again simply brings the window up to date.
void HistoryWindow::SetRange(HistoryRange range) {
    m_range = range;
    RangeButton(range)->setChecked(true);
    Refresh();
}

void HistoryWindow::Refresh() {
    // Columns a few pixels wide: enough answers in each for a median to mean something. Before
    // the window is first laid out the chart's width is not known yet: it spans the window.
    const QMargins margins = layout()->contentsMargins();
    // With 9 pixel margins the first report, made in the constructor at a width of 820, counts on
    // 802 pixels, and (802 - 80) / 3 gives 240 columns. A narrow chart still gets 60.
    const int chartWidth =
        isVisible() ? m_chartView->width() : width() - margins.left() - margins.right();
    const int columns = std::max(60, (chartWidth - 80) / 3);
    // Replaces the whole report, so it has to come before Draw, ShowFigures and ShowOutages. The
    // range's end is the clock's time at this moment; nothing in this class moves it on until the
    // next Refresh.
    m_report = MakeHistoryReport(m_store, m_address, m_port, m_range, m_now(), columns);
    QString problem;
    // One message at a time, the gravest first: this report could not be made, then the store has
    // a problem though the report was made, then the store's note. With none of them the text is
    // empty and its line is hidden.
    if (!m_report.unavailable.empty()) {
        problem = ToQt(HistoryTrouble(m_report.busy, m_report.unavailable));
    } else if (!m_store.Problem().empty()) {
        problem = ToQt(HistoryTrouble(m_store.Busy(), m_store.Problem()));
    } else {
        problem = ToQt(m_store.SetAsideNote());
    }
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    Draw();
    ShowFigures();
    ShowOutages();
}

// Drops the milliseconds and asks for the date format at each call, so a tooltip follows a changed
// format at once, while texts already drawn keep the old one until the next Refresh.
QString HistoryWindow::TimeText(TimeMs t) const {
    return ToQt(FormatTime(m_dateFormat(), t / MS_PER_SECOND));
}

void HistoryWindow::Draw() {
    // Deletes the old series, and with them their hover connections. They go before the axes they
    // are attached to.
    m_chart->removeAllSeries();
    // removeAxis hands the axis back to the caller, so without the delete each Refresh would leave
    // two axes behind.
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        delete axis;
    }
    // Ticks at round times, labelled as the user writes dates.
    auto* time = new QCategoryAxis;
    // A category axis normally writes its label in the middle between two ticks; here the label
    // names the tick's own time and has to stand on it.
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    time->setRange(qreal(m_report.fromMs), qreal(m_report.toMs));
    time->setStartValue(qreal(m_report.fromMs));
    int widest = 0;
    const QFontMetrics labels(time->labelsFont());
    for (const TimeTick& tick : TimeTicks(m_report.fromMs, m_report.toMs, m_dateFormat(), 8)) {
        // The axis takes a category only when its label is new and its value lies above the one
        // before, so the ticks have to come in rising order with labels that differ.
        time->append(ToQt(tick.label), qreal(tick.timeMs));
        widest = std::max(widest, labels.horizontalAdvance(ToQt(tick.label)));
    }
    const ValueScale& scale = m_report.scale;
    auto* ms = new QValueAxis;
    ms->setTitleText(QStringLiteral("ms"));
    ms->setRange(0, scale.top);
    // One tick more than there are steps: a top of 200 with a step of 50 gives 4 + 1 = 5 ticks,
    // from 0 to 200. Rounded and not cut off, since a quotient such as 0.3 / 0.1 comes out just
    // under 3 and would lose a tick.
    ms->setTickCount(static_cast<int>(std::lround(scale.top / scale.step)) + 1);
    ms->setLabelFormat(QStringLiteral("%.") + QString::number(scale.decimals) +
                       QStringLiteral("f"));
    m_chart->addAxis(time, Qt::AlignBottom);
    m_chart->addAxis(ms, Qt::AlignLeft);
    // A label stands centred on its tick: the margins leave room for half the widest at either
    // end, so that one on the range's first or last pixel is never cut (the value axis' labels
    // and title already lie left of the plot).
    const int half = widest / 2 + 2;
    const int valueLabels =
        labels.horizontalAdvance(QString::number(scale.top, 'f', scale.decimals)) + labels.height();
    // For a widest label of 100 pixels half is 52. If the value labels and title take 44, the left
    // margin is 8 and the right one 52. Neither falls below 4.
    m_chart->setMargins(QMargins(std::max(4, half - valueLabels), 0, std::max(4, half), 0));

    // The series has to be in the chart before the axes can be attached to it, and its legend
    // markers exist only from then on.
    const auto attach = [&](QAbstractSeries* series, bool inLegend) {
        m_chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(ms);
        for (QLegendMarker* marker : m_chart->legend()->markers(series)) {
            marker->setVisible(inLegend);
        }
    };
    // The medians come as several separate lines, each a series of its own with the same name.
    // Only the first band and the first line keep their legend entry, or the legend would repeat
    // them for each piece.
    bool firstBand = true;
    bool firstLine = true;
    for (const auto& line : m_report.lines) {
        // The spread as a light band where a column has enough answers for one, the median as
        // the line over it.
        const bool banded =
            std::any_of(line.begin(), line.end(), [](const ChartPoint& p) { return p.Banded(); });
        if (banded) {
            auto* low = new QLineSeries(m_chart);
            auto* high = new QLineSeries(m_chart);
            for (const ChartPoint& p : line) {
                low->append(qreal(p.timeMs), p.lowMs);
                high->append(qreal(p.timeMs), p.highMs);
            }
            auto* band = new QAreaSeries(high, low);
            band->setName(QStringLiteral("Middle 80 % of answers"));
            QColor light = ANSWER_COLOUR;
            light.setAlpha(60);
            band->setBrush(light);
            band->setPen(Qt::NoPen);
            // Added before the median's series, so that the line is drawn over the band.
            attach(band, firstBand);
            firstBand = false;
        }
        auto* typical = new QLineSeries;
        for (const ChartPoint& p : line) {
            typical->append(qreal(p.timeMs), p.typicalMs);
        }
        typical->setName(QStringLiteral("Median response time"));
        QPen pen(ANSWER_COLOUR);
        pen.setWidthF(1.5);
        typical->setPen(pen);
        // A line through a single point has no length and would not be seen, so the point itself
        // is drawn.
        if (line.size() == 1) {
            typical->setPointsVisible(true);
        }
        attach(typical, firstLine);
        firstLine = false;
        // The handler holds a copy of the line: Refresh replaces m_report before Draw deletes the
        // old series, so a reference into the report could outlive what it points to.
        connect(
            typical, &QLineSeries::hovered, this, [this, line](const QPointF& point, bool state) {
                if (!state) {
                    return;
                }
                // The hovered point may lie between two columns, so the tooltip tells of the
                // column nearest in time. The x value is in the axis' milliseconds and can be
                // compared directly.
                const ChartPoint& p = *std::min_element(
                    line.begin(), line.end(), [&](const ChartPoint& a, const ChartPoint& b) {
                        return std::abs(qreal(a.timeMs) - point.x()) <
                               std::abs(qreal(b.timeMs) - point.x());
                    });
                QString text = TimeText(p.timeMs) + QStringLiteral("\nmedian ") + Ms(p.typicalMs);
                if (p.Banded()) {
                    text += QStringLiteral(", middle 80 % ") + QString::number(p.lowMs) +
                            QStringLiteral("-") + Ms(p.highMs);
                }
                text += QStringLiteral("\n%1 answers, the slowest %2")
                            .arg(p.answers)
                            .arg(Ms(p.slowestMs));
                QToolTip::showText(QCursor::pos(), text);
            });
    }
    DrawAboveScale(ms, time);
    if (!m_report.failures.empty()) {
        // A mark of its own for each column with failures, on the chart's floor.
        auto* failures = new QScatterSeries;
        failures->setName(QStringLiteral("Failed checks"));
        failures->setColor(FAILURE_COLOUR);
        failures->setBorderColor(FAILURE_COLOUR);
        failures->setMarkerSize(7);
        // The height carries no meaning: one failure and twenty give the same mark at zero, and
        // the count is told on hover.
        for (const auto& [t, count] : m_report.failures) {
            failures->append(qreal(t), 0);
        }
        attach(failures, true);
        const auto marks = m_report.failures;
        connect(failures, &QScatterSeries::hovered, this,
                [this, marks](const QPointF& point, bool state) {
                    if (!state || marks.empty()) {
                        return;
                    }
                    const auto nearest = Nearest(marks, point.x());
                    QToolTip::showText(QCursor::pos(),
                                       TimeText(nearest->first) + QStringLiteral("\n") +
                                           QString::number(nearest->second) +
                                           (nearest->second == 1
                                                ? QStringLiteral(" failed check")
                                                : QStringLiteral(" failed checks")));
                });
    }
    m_strip->Show(m_report);
    DescribeChart();
}

// Answers slower than the scale holds, as marks on its top edge that tell their time on hover.
void HistoryWindow::DrawAboveScale(QValueAxis* ms, QCategoryAxis* time) {
    if (m_report.aboveScale.empty()) {
        return;
    }
    auto* above = new QScatterSeries;
    above->setName(QStringLiteral("Slower, above the scale"));
    above->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    above->setMarkerSize(7);
    above->setColor(ABOVE_COLOUR);
    above->setBorderColor(ABOVE_COLOUR);
    for (const auto& [t, slowest] : m_report.aboveScale) {
        above->append(qreal(t), m_report.scale.top);
    }
    // Both axes already belong to the chart when Draw calls this, which attaching needs. The
    // series keeps its legend entry, as there is at most one of it.
    m_chart->addSeries(above);
    above->attachAxis(time);
    above->attachAxis(ms);
    const auto marks = m_report.aboveScale;
    connect(above, &QScatterSeries::hovered, this, [this, marks](const QPointF& point, bool state) {
        if (state && !marks.empty()) {
            const auto nearest = Nearest(marks, point.x());
            QToolTip::showText(QCursor::pos(), TimeText(nearest->first) +
                                                   QStringLiteral("\nslowest answer ") +
                                                   Ms(nearest->second));
        }
    });
}

// What the chart shows, for a screen reader: the range's median and how the answers spread.
void HistoryWindow::DescribeChart() {
    const HistoryReport& r = m_report;
    const QString range = QString::fromUtf8(RANGE_TEXTS[static_cast<std::size_t>(m_range)]);
    QString text;
    if (!r.unavailable.empty()) {
        text = QStringLiteral("Not known");
    } else if (r.checks == r.failed) {
        text = QStringLiteral("No answers in %1").arg(range);
    } else {
        const QString about = r.p95Approximate ? QStringLiteral("about ") : QString();
        // All four arguments go in together, so %2 can serve twice: both values get "about" or
        // neither does. It reads, for example, "Median response time over 24 hours: about 120 ms;
        // 95th percentile about 310 ms".
        text = QStringLiteral("Median response time over %1: %2%3; 95th percentile %2%4")
                   .arg(range, about, Ms(r.medianMs), Ms(r.p95Ms));
        if (!r.aboveScale.empty()) {
            const auto slowest =
                std::max_element(r.aboveScale.begin(), r.aboveScale.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            text += QStringLiteral("; slower answers above the scale of %1, the slowest %2")
                        .arg(Ms(int(r.scale.top)), Ms(slowest->second));
        }
    }
    if (r.failed > 0) {
        text += QStringLiteral("; %1 failed checks").arg(r.failed);
    }
    m_chartView->setAccessibleDescription(text);
}

void HistoryWindow::ShowFigures() {
    const HistoryReport& r = m_report;
    // A report that could not be made says nothing about the target, so dashes are shown and not
    // zeros, which would read as a measured result.
    if (!r.unavailable.empty()) {
        for (std::size_t i = 0; i < m_figures.size(); ++i) {
            SetFigure(i, QStringLiteral("-"));
        }
        return;
    }
    const QString approx = r.p95Approximate ? QStringLiteral("about ") : QString();
    // In the order of FIGURE_NAMES. The mean and the percentile need at least one answer: with 5
    // checks and 5 failures both show a dash, while the counts stay.
    const QString texts[] = {
        ToQt(DescribeUptime(r.availability)) +
            (r.availability.Known() ? QStringLiteral(" of the observed time") : QString()),
        QString::number(r.checks), QString::number(r.failed),
        r.checks > r.failed ? QString::number(r.meanMs) + QStringLiteral(" ms")
                            : QStringLiteral("-"),
        r.checks > r.failed ? approx + QString::number(r.p95Ms) + QStringLiteral(" ms")
                            : QStringLiteral("-")};
    for (std::size_t i = 0; i < m_figures.size(); ++i) {
        SetFigure(i, texts[i]);
    }
}

// The value in the accessible name too: a screen reader reads a label's name, not its text.
void HistoryWindow::SetFigure(std::size_t i, const QString& text) {
    m_figures[i]->setText(text);
    m_figures[i]->setAccessibleName(QString::fromUtf8(FIGURE_NAMES[i]) + QStringLiteral(": ") +
                                    (text == QStringLiteral("-") ? QStringLiteral("none") : text));
}

// Read back from the labels, so it gives the texts as shown, in the order of FIGURE_NAMES.
QStringList HistoryWindow::Figures() const {
    QStringList texts;
    for (const QLabel* label : m_figures) {
        texts << label->text();
    }
    return texts;
}

QString HistoryWindow::ProblemText() const {
    return m_problem->text();
}

void HistoryWindow::ShowOutages() {
    m_outages->clear();
    const TimeMs now = m_now();
    for (const Outage& o : m_report.outages) {
        // An outage that has not ended is measured up to now, so its length grows from one Refresh
        // to the next, and notes made up to this moment belong to it.
        const TimeMs end = o.endMs.value_or(now);
        auto* item = new QTreeWidgetItem(m_outages);
        item->setText(0, TimeText(o.startMs));
        item->setText(1, o.endMs ? TimeText(*o.endMs) : QStringLiteral("ongoing"));
        item->setText(2, ToQt(DescribeOutageLength(end - o.startMs, o.unobservedMs)));
        item->setToolTip(2, item->text(2));
        item->setText(3, ToQt(DescribeReason(o.reason, o.curlCode)));
        item->setToolTip(3, item->text(3));
        // Who knew what and when: the notes made while it lasted.
        QStringList notes;
        for (const JournalNote& note : m_report.notes) {
            // Both ends count, so a note made in the very millisecond an outage starts or ends is
            // listed with it.
            if (note.atMs >= o.startMs && note.atMs <= end) {
                notes << TimeText(note.atMs) + QStringLiteral(" ") + ToQt(note.text);
            }
        }
        // The cell has one line, as the rows are of uniform height, so the notes are strung
        // together there; the tooltip gives each a line of its own.
        item->setText(4, notes.join(QStringLiteral("; ")));
        item->setToolTip(4, notes.join(QStringLiteral("\n")));
    }
    if (m_report.outages.empty()) {
        auto* none = new QTreeWidgetItem(m_outages);
        none->setText(0, QStringLiteral("none in this range"));
        // Without flags the row is greyed and cannot be selected, so it is not taken for an
        // outage.
        none->setFlags(Qt::NoItemFlags);
    }
}

// Returns true when the file was written. Whatever happens, the note under the button says it, and
// a failure to read the history ends the export before the file is touched.
bool HistoryWindow::ExportCsv(const QString& path) {
    m_exportNote->setVisible(true);
    // Uses the range of the report on show and not one counted from the present, so the file
    // covers the same time as the chart, however long the window has been open.
    const HistoryCsvText csv =
        HistoryCsv(m_store, m_address, m_port, m_report.fromMs, m_report.toMs);
    if (!csv.unavailable.empty()) {
        m_exportNote->setText(QStringLiteral("Nothing exported. ") +
                              ToQt(HistoryTrouble(csv.busy, csv.unavailable)));
        return false;
    }
    if (!WriteFileAtomically(path.toStdString(), csv.text)) {
        m_exportNote->setText(QStringLiteral("Could not write ") + path);
        return false;
    }
    m_exportNote->setText(
        csv.hourlyRows == 0
            ? QStringLiteral("Exported %1 results.").arg(csv.rawRows)
            : QStringLiteral("Exported %1 results and, before %2, whose results are no longer "
                             "kept, %3 hourly summaries (rows marked \"hourly\").")
                  .arg(csv.rawRows)
                  .arg(TimeText(csv.rawFromMs))
                  .arg(csv.hourlyRows));
    return true;
}

QString HistoryWindow::ExportNote() const {
    return m_exportNote->text();
}

void HistoryWindow::OnExport() {
    // An unset function counts like a cancelled dialog: nothing is written, and the note of an
    // earlier export stays as it is.
    const QString path = chooseExportPath ? chooseExportPath() : QString();
    if (!path.isEmpty()) {
        ExportCsv(path);
    }
}
