#pragma once

#include "history/HistoryReport.h"

#include <QDialog>

#include <array>
#include <functional>
#include <string>

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QTreeWidget;

// One target's history over a chosen range, as a status page shows it: the median answer time
// over a band of the middle 80 %, failed checks as marks, a strip of up, down and not observed
// time, its figures (named with their values, for screen readers), its outages, and its results
// as CSV. Not modal; it follows new results while it is open. It fits the screen it opens on,
// its frame included, without scrolling as a whole.
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    using Clock = std::function<TimeMs()>;
    HistoryWindow(HistoryStore& store, std::string address, std::string port, Clock now,
                  std::function<int()> dateFormat, QWidget* parent = nullptr,
                  HistoryRange range = HistoryRange::DAY);

    const std::string& Address() const { return m_address; }
    const std::string& Port() const { return m_port; }

    void SetRange(HistoryRange range);
    HistoryRange Range() const { return m_range; }
    // Reads the history again and draws it.
    void Refresh();
    const HistoryReport& Report() const { return m_report; }

    // Writes the range's results (hourly summaries where the raw ones are no longer kept) and
    // says what it wrote; false when the history could not be read or the file not written.
    bool ExportCsv(const QString& path);
    QString ExportNote() const;
    // Where Export CSV... writes; by default the desktop's file dialog (empty: cancelled).
    std::function<QString()> chooseExportPath;

    QPushButton* RangeButton(HistoryRange range) const;
    QPushButton* ExportButton() const { return m_export; }
    QTreeWidget* OutageList() const { return m_outages; }
    QChart* Chart() const { return m_chart; }
    QChartView* ChartView() const { return m_chartView; }
    QWidget* Strip() const;
    // The figures as shown: uptime, checks, failures, mean, 95th percentile.
    QStringList Figures() const;
    QString ProblemText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void Draw();
    void DrawAboveScale(class QValueAxis* ms, class QCategoryAxis* time);
    void DescribeChart();
    // Sizes and moves the window so that it lies whole on its screen, frame included; before
    // the window manager has framed it, its frame is taken to be as large as the parent's.
    void KeepOnScreen();
    void ShowFigures();
    void SetFigure(std::size_t i, const QString& text);
    void ShowOutages();
    void OnExport();
    QString TimeText(TimeMs t) const;

    HistoryStore& m_store;
    std::string m_address;
    std::string m_port;
    Clock m_now;
    std::function<int()> m_dateFormat;
    HistoryRange m_range = HistoryRange::DAY;
    HistoryReport m_report;

    class StatusStrip;
    StatusStrip* m_strip = nullptr;
    QChart* m_chart = nullptr;
    QChartView* m_chartView = nullptr;
    std::array<QPushButton*, 6> m_rangeButtons{};
    std::array<QLabel*, 5> m_figures{};
    QLabel* m_problem = nullptr;
    QTreeWidget* m_outages = nullptr;
    QPushButton* m_export = nullptr;
    QLabel* m_exportNote = nullptr;
    bool m_fitting = false; // until the window manager has framed it
};
