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
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QScreen>
#include <QScrollArea>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {
constexpr HistoryRange RANGES[] = {HistoryRange::DAY, HistoryRange::WEEK, HistoryRange::MONTH,
                                   HistoryRange::YEAR};
constexpr const char* RANGE_TEXTS[] = {"24 hours", "7 days", "30 days", "1 year"};
constexpr const char* FIGURE_NAMES[] = {"Uptime", "Checks", "Failures", "Mean response time",
                                        "95th percentile response time"};
const QColor ANSWER_COLOUR(32, 96, 192);
const QColor FAILURE_COLOUR(200, 0, 0);

const QColor UP_COLOUR(46, 160, 67);
const QColor DOWN_COLOUR(210, 40, 40);
const QColor UNKNOWN_COLOUR(190, 190, 190);

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

QString Swatch(const QColor& colour, const QString& text) {
    return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2")
        .arg(colour.name(), text);
}
} // namespace

// Up, down and unknown time as a strip of colour under the chart, aligned with its plot.
class HistoryWindow::StatusStrip : public QWidget {
public:
    explicit StatusStrip(QWidget* parent) : QWidget(parent) {
        setFixedHeight(fontMetrics().height() * 2 / 3 + 4);
        setAccessibleName(QStringLiteral("Up, down and unknown time"));
    }
    void Show(const std::vector<Span>& strip, TimeMs from, TimeMs to) {
        m_strip = strip;
        m_from = from;
        m_to = to;
        TimeMs down = 0;
        TimeMs unknown = 0;
        for (const Span& s : strip) {
            if (s.state == SpanState::DOWN) {
                down += s.endMs - s.startMs;
            } else if (s.state == SpanState::UNKNOWN) {
                unknown += s.endMs - s.startMs;
            }
        }
        setAccessibleDescription(
            QStringLiteral("Columns with failures span %1; not observed %2")
                .arg(ToQt(DescribeDuration(down)), ToQt(DescribeDuration(unknown))));
        update();
    }
    void SetPlot(qreal left, qreal width) {
        m_left = left;
        m_width = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_to <= m_from || m_width <= 0) {
            return;
        }
        QPainter painter(this);
        const qreal perMs = m_width / qreal(m_to - m_from);
        for (const Span& s : m_strip) {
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

HistoryWindow::HistoryWindow(HistoryStore& store, std::string address, std::string port, Clock now,
                             std::function<int()> dateFormat, QWidget* parent, HistoryRange range)
    : QDialog(parent), m_store(store), m_address(std::move(address)), m_port(std::move(port)),
      m_now(std::move(now)), m_dateFormat(std::move(dateFormat)), m_range(range) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("History - ") + ToQt(m_address) + ':' + ToQt(m_port));

    auto* ranges = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    for (std::size_t i = 0; i < std::size(RANGES); ++i) {
        auto* button = new QPushButton(QString::fromUtf8(RANGE_TEXTS[i]));
        button->setCheckable(true);
        button->setAccessibleName(QStringLiteral("Range: ") + RANGE_TEXTS[i]);
        group->addButton(button);
        ranges->addWidget(button);
        const HistoryRange range = RANGES[i];
        connect(button, &QPushButton::clicked, this, [this, range] { SetRange(range); });
        m_rangeButtons[i] = button;
    }
    ranges->addStretch();
    m_export = new QPushButton(QStringLiteral("Export CSV..."));
    ranges->addWidget(m_export);
    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::OnExport);

    // Everything in a scroll area: on a small screen the window still fits, the chart shrinks
    // to its least and what is left scrolls.
    auto* content = new QWidget;
    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_chart->setMargins(QMargins(4, 0, 4, 0));
    m_chartView = new QChartView(m_chart, content);
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumSize(420, 200);
    m_chartView->setAccessibleName(QStringLiteral("Response times"));
    m_strip = new StatusStrip(content);
    connect(m_chart, &QChart::plotAreaChanged, this, [this](const QRectF& plot) {
        const QPoint origin = m_chartView->mapTo(m_strip->parentWidget(), QPoint(0, 0));
        m_strip->SetPlot(plot.left() + origin.x() - m_strip->x(), plot.width());
    });
    auto* stripLegend =
        new QLabel(Swatch(UP_COLOUR, QStringLiteral("up")) + QStringLiteral("&nbsp;&nbsp; ") +
                       Swatch(DOWN_COLOUR, QStringLiteral("down (failed checks)")) +
                       QStringLiteral("&nbsp;&nbsp; ") +
                       Swatch(UNKNOWN_COLOUR, QStringLiteral("not observed")),
                   content);
    stripLegend->setAccessibleName(
        QStringLiteral("Strip under the chart: green up, red down, grey not observed"));

    auto* figures = new QGridLayout;
    for (std::size_t i = 0; i < m_figures.size(); ++i) {
        auto* name = new QLabel(QString::fromUtf8(FIGURE_NAMES[i]) + ':', content);
        m_figures[i] = new QLabel(content);
        m_figures[i]->setAccessibleName(QString::fromUtf8(FIGURE_NAMES[i]));
        m_figures[i]->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
        name->setBuddy(m_figures[i]);
        // Two columns of figures: the window's height goes to the chart.
        const int row = static_cast<int>(i % 3);
        const int column = static_cast<int>(i / 3) * 2;
        figures->addWidget(name, row, column);
        figures->addWidget(m_figures[i], row, column + 1);
    }
    figures->setColumnStretch(1, 1);
    figures->setColumnStretch(3, 1);
    m_problem = new QLabel(content);
    m_problem->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_problem->setVisible(false);
    m_exportNote = new QLabel(content);
    m_exportNote->setWordWrap(true);
    m_exportNote->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    m_outages = new QTreeWidget(content);
    m_outages->setAccessibleName(QStringLiteral("Outages"));
    m_outages->setRootIsDecorated(false);
    m_outages->setHeaderLabels({QStringLiteral("Start"), QStringLiteral("End"),
                                QStringLiteral("Duration"), QStringLiteral("Reason"),
                                QStringLiteral("Journal")});
    // Widths from one sample row: fitting every row of a long list to its contents would
    // measure them all whenever the window is laid out.
    m_outages->setUniformRowHeights(true);
    const QString sampleTime = QStringLiteral("2026/12/15 09:05'02 ");
    const int timeWidth = m_outages->fontMetrics().horizontalAdvance(sampleTime) + 16;
    m_outages->header()->resizeSection(0, timeWidth);
    m_outages->header()->resizeSection(1, timeWidth);
    m_outages->header()->resizeSection(2, m_outages->fontMetrics().horizontalAdvance(QStringLiteral(
                                              "23 h 59 min, 23 h of it not observed ")) +
                                              16);
    m_outages->header()->setStretchLastSection(true);
    m_outages->setMinimumHeight(90);
    auto* outagesLabel = new QLabel(QStringLiteral("&Outages"), content);
    outagesLabel->setBuddy(m_outages);

    auto* layout = new QVBoxLayout(content);
    layout->addLayout(ranges);
    layout->addWidget(m_problem);
    layout->addWidget(m_chartView, 1);
    layout->addWidget(m_strip);
    layout->addWidget(stripLegend);
    layout->addLayout(figures);
    layout->addWidget(outagesLabel);
    layout->addWidget(m_outages);
    layout->addWidget(m_exportNote);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // As large as is pleasant, never larger than the screen it opens on.
    QSize size(820, 640);
    if (const QScreen* screen = this->screen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    resize(size);

    chooseExportPath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"),
                                            ToQt(m_address + "_" + m_port + "_history.csv"),
                                            QStringLiteral("CSV files (*.csv)"));
    };
    RangeButton(m_range)->setChecked(true);
    Refresh();
}

QPushButton* HistoryWindow::RangeButton(HistoryRange range) const {
    return m_rangeButtons[static_cast<std::size_t>(range)];
}

void HistoryWindow::SetRange(HistoryRange range) {
    m_range = range;
    RangeButton(range)->setChecked(true);
    Refresh();
}

void HistoryWindow::Refresh() {
    // Columns a few pixels wide: enough answers in each for a median to mean something.
    const int columns = std::max(60, (m_chartView->width() - 80) / 3);
    m_report = MakeHistoryReport(m_store, m_address, m_port, m_range, m_now(), columns);
    QString problem;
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

QString HistoryWindow::TimeText(TimeMs t) const {
    return ToQt(FormatTime(m_dateFormat(), t / MS_PER_SECOND));
}

void HistoryWindow::Draw() {
    m_chart->removeAllSeries();
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        delete axis;
    }
    // Ticks at round times, labelled as the user writes dates.
    auto* time = new QCategoryAxis;
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    time->setRange(qreal(m_report.fromMs), qreal(m_report.toMs));
    time->setStartValue(qreal(m_report.fromMs));
    for (const TimeTick& tick : TimeTicks(m_report.fromMs, m_report.toMs, m_dateFormat(), 8)) {
        time->append(ToQt(tick.label), qreal(tick.timeMs));
    }
    int highest = 0;
    for (const auto& line : m_report.lines) {
        for (const ChartPoint& p : line) {
            highest = std::max(highest, p.highMs);
        }
    }
    const ValueScale scale = ScaleFor(std::max(highest, 1) * 1.05);
    auto* ms = new QValueAxis;
    ms->setTitleText(QStringLiteral("ms"));
    ms->setRange(0, scale.top);
    ms->setTickCount(static_cast<int>(std::lround(scale.top / scale.step)) + 1);
    ms->setLabelFormat(QStringLiteral("%.") + QString::number(scale.decimals) +
                       QStringLiteral("f"));
    m_chart->addAxis(time, Qt::AlignBottom);
    m_chart->addAxis(ms, Qt::AlignLeft);

    const auto attach = [&](QAbstractSeries* series, bool inLegend) {
        m_chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(ms);
        for (QLegendMarker* marker : m_chart->legend()->markers(series)) {
            marker->setVisible(inLegend);
        }
    };
    bool first = true;
    for (const auto& line : m_report.lines) {
        // The spread as a light band, the median as the line over it.
        auto* low = new QLineSeries(m_chart);
        auto* high = new QLineSeries(m_chart);
        auto* typical = new QLineSeries;
        for (const ChartPoint& p : line) {
            low->append(qreal(p.timeMs), p.lowMs);
            high->append(qreal(p.timeMs), p.highMs);
            typical->append(qreal(p.timeMs), p.typicalMs);
        }
        auto* band = new QAreaSeries(high, low);
        band->setName(QStringLiteral("Middle 80 % of answers"));
        QColor light = ANSWER_COLOUR;
        light.setAlpha(60);
        band->setBrush(light);
        band->setPen(Qt::NoPen);
        attach(band, first);
        typical->setName(QStringLiteral("Median response time"));
        QPen pen(ANSWER_COLOUR);
        pen.setWidthF(1.5);
        typical->setPen(pen);
        if (line.size() == 1) {
            typical->setPointsVisible(true);
        }
        attach(typical, first);
        connect(typical, &QLineSeries::hovered, this, [this](const QPointF& point, bool state) {
            if (state) {
                QToolTip::showText(QCursor::pos(),
                                   TimeText(TimeMs(point.x())) + QStringLiteral("\nmedian ") +
                                       QString::number(qRound(point.y())) + QStringLiteral(" ms"));
            }
        });
        first = false;
    }
    if (!m_report.failures.empty()) {
        // A mark of its own for each column with failures, on the chart's floor.
        auto* failures = new QScatterSeries;
        failures->setName(QStringLiteral("Failed checks"));
        failures->setColor(FAILURE_COLOUR);
        failures->setBorderColor(FAILURE_COLOUR);
        failures->setMarkerSize(7);
        for (const auto& [t, count] : m_report.failures) {
            failures->append(qreal(t), 0);
        }
        attach(failures, true);
        const auto marks = m_report.failures;
        connect(
            failures, &QScatterSeries::hovered, this,
            [this, marks](const QPointF& point, bool state) {
                if (!state || marks.empty()) {
                    return;
                }
                const auto nearest =
                    std::min_element(marks.begin(), marks.end(), [&](const auto& a, const auto& b) {
                        return std::abs(qreal(a.first) - point.x()) <
                               std::abs(qreal(b.first) - point.x());
                    });
                QToolTip::showText(QCursor::pos(),
                                   TimeText(nearest->first) + QStringLiteral("\n") +
                                       QString::number(nearest->second) +
                                       (nearest->second == 1 ? QStringLiteral(" failed check")
                                                             : QStringLiteral(" failed checks")));
            });
    }
    m_strip->Show(m_report.strip, m_report.fromMs, m_report.toMs);
}

void HistoryWindow::ShowFigures() {
    const HistoryReport& r = m_report;
    if (!r.unavailable.empty()) {
        for (std::size_t i = 0; i < m_figures.size(); ++i) {
            SetFigure(i, QStringLiteral("-"));
        }
        return;
    }
    const QString approx = r.p95Approximate ? QStringLiteral("about ") : QString();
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
        const TimeMs end = o.endMs.value_or(now);
        auto* item = new QTreeWidgetItem(m_outages);
        item->setText(0, TimeText(o.startMs));
        item->setText(1, o.endMs ? TimeText(*o.endMs) : QStringLiteral("ongoing"));
        item->setText(2, ToQt(DescribeOutageLength(end - o.startMs, o.unobservedMs)));
        item->setToolTip(2, item->text(2));
        item->setText(3, ToQt(DescribeReason(o.reason, o.curlCode)));
        // Who knew what and when: the notes made while it lasted.
        QStringList notes;
        for (const JournalNote& note : m_report.notes) {
            if (note.atMs >= o.startMs && note.atMs <= end) {
                notes << TimeText(note.atMs) + QStringLiteral(" ") + ToQt(note.text);
            }
        }
        item->setText(4, notes.join(QStringLiteral("; ")));
        item->setToolTip(4, notes.join(QStringLiteral("\n")));
    }
    if (m_report.outages.empty()) {
        auto* none = new QTreeWidgetItem(m_outages);
        none->setText(0, QStringLiteral("none in this range"));
        none->setFlags(Qt::NoItemFlags);
    }
}

bool HistoryWindow::ExportCsv(const QString& path) {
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
    const QString path = chooseExportPath ? chooseExportPath() : QString();
    if (!path.isEmpty()) {
        ExportCsv(path);
    }
}
