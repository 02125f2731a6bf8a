#include "app/HistoryWindow.h"

#include "history/HistoryText.h"
#include "platform/AtomicFile.h"
#include "targets/TimeText.h"

#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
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

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}
} // namespace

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
        auto* button = new QPushButton(QString::fromUtf8(RANGE_TEXTS[i]), this);
        button->setCheckable(true);
        button->setAccessibleName(QStringLiteral("Range: ") + RANGE_TEXTS[i]);
        group->addButton(button);
        ranges->addWidget(button);
        const HistoryRange range = RANGES[i];
        connect(button, &QPushButton::clicked, this, [this, range] { SetRange(range); });
        m_rangeButtons[i] = button;
    }
    ranges->addStretch();
    m_export = new QPushButton(QStringLiteral("Export CSV..."), this);
    ranges->addWidget(m_export);
    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::OnExport);

    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_chartView = new QChartView(m_chart, this);
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setMinimumSize(640, 260);
    m_chartView->setAccessibleName(QStringLiteral("Response times"));

    auto* figures = new QGridLayout;
    for (std::size_t i = 0; i < m_figures.size(); ++i) {
        auto* name = new QLabel(QString::fromUtf8(FIGURE_NAMES[i]) + ':', this);
        m_figures[i] = new QLabel(this);
        m_figures[i]->setAccessibleName(QString::fromUtf8(FIGURE_NAMES[i]));
        m_figures[i]->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
        name->setBuddy(m_figures[i]);
        figures->addWidget(name, static_cast<int>(i), 0);
        figures->addWidget(m_figures[i], static_cast<int>(i), 1);
    }
    figures->setColumnStretch(1, 1);
    m_problem = new QLabel(this);
    m_problem->setStyleSheet(QStringLiteral("color: #b00020;"));
    m_problem->setVisible(false);
    m_exportNote = new QLabel(this);
    m_exportNote->setWordWrap(true);
    m_exportNote->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    m_outages = new QTreeWidget(this);
    m_outages->setAccessibleName(QStringLiteral("Outages"));
    m_outages->setRootIsDecorated(false);
    m_outages->setHeaderLabels({QStringLiteral("Start"), QStringLiteral("End"),
                                QStringLiteral("Duration"), QStringLiteral("Reason")});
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
    m_outages->setMinimumHeight(120);
    auto* outagesLabel = new QLabel(QStringLiteral("&Outages"), this);
    outagesLabel->setBuddy(m_outages);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(ranges);
    layout->addWidget(m_problem);
    layout->addWidget(m_chartView, 1);
    layout->addLayout(figures);
    layout->addWidget(outagesLabel);
    layout->addWidget(m_outages);
    layout->addWidget(m_exportNote);
    resize(820, 640);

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
    const int columns = std::max(100, m_chartView->width() - 80);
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
    auto* time = new QDateTimeAxis;
    time->setFormat(m_range == HistoryRange::DAY ? QStringLiteral("HH:mm")
                                                 : QStringLiteral("MM/dd"));
    time->setRange(QDateTime::fromMSecsSinceEpoch(m_report.fromMs),
                   QDateTime::fromMSecsSinceEpoch(m_report.toMs));
    time->setTickCount(7);
    auto* ms = new QValueAxis;
    ms->setTitleText(QStringLiteral("ms"));
    ms->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(time, Qt::AlignBottom);
    m_chart->addAxis(ms, Qt::AlignLeft);

    int slowest = 1;
    for (const auto& line : m_report.lines) {
        auto* series = new QLineSeries;
        series->setColor(ANSWER_COLOUR);
        for (const ChartPoint& p : line) {
            // Fastest then slowest in each pixel column: a column's spread as a short stroke.
            series->append(qreal(p.timeMs), p.fastestMs);
            if (p.slowestMs != p.fastestMs) {
                series->append(qreal(p.timeMs), p.slowestMs);
            }
            slowest = std::max(slowest, p.slowestMs);
        }
        if (line.size() == 1) {
            series->setPointsVisible(true);
        }
        m_chart->addSeries(series);
        series->attachAxis(time);
        series->attachAxis(ms);
        connect(series, &QLineSeries::hovered, this, [this](const QPointF& point, bool state) {
            if (state) {
                QToolTip::showText(QCursor::pos(),
                                   TimeText(TimeMs(point.x())) + QStringLiteral("\n") +
                                       QString::number(qRound(point.y())) + QStringLiteral(" ms"));
            }
        });
    }
    if (!m_report.failures.empty()) {
        // A red tick on the floor for each column with failures: one path, however many.
        auto* failures = new QLineSeries;
        failures->setName(QStringLiteral("Failures"));
        QPen pen(FAILURE_COLOUR);
        pen.setWidth(2);
        failures->setPen(pen);
        const qreal tick = std::max(2.0, slowest * 0.06);
        for (const auto& [t, count] : m_report.failures) {
            failures->append(qreal(t), 0);
            failures->append(qreal(t), tick);
            failures->append(qreal(t), 0);
        }
        m_chart->addSeries(failures);
        failures->attachAxis(time);
        failures->attachAxis(ms);
        const auto marks = m_report.failures;
        connect(
            failures, &QLineSeries::hovered, this, [this, marks](const QPointF& point, bool state) {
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
    ms->setRange(0, slowest * 1.1);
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
