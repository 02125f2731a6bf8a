#pragma once

#include "monitor/RowQuiet.h"

#include "listview/BaseListCtrl.h"
#include "listview/StatusPictures.h"
#include "targets/TargetList.h"

#include <QPixmap>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Row i shows target i of the list it was last refreshed with; cells are made when drawn,
// so only the rows on screen cost anything.
class TargetTableModel : public BaseListModel {
    Q_OBJECT
public:
    using BaseListModel::BaseListModel;

    void Reset(const TargetList* targets, int dateFormat);
    void RowChanged(int row, const TargetInfo& target);
    void SetPictures(std::array<QPixmap, STATUS_PICTURE_COUNT> pictures) {
        m_pictures = std::move(pictures);
    }
    void SetQuietSource(std::function<RowQuiet(const TargetInfo&)> source) {
        m_quiet = std::move(source);
    }
    void SetToolTipSource(std::function<QString(const TargetInfo&)> source) {
        m_toolTip = std::move(source);
    }
    // What the status picture says, in words: "answered", "failed", "checking", "not checked
    // yet", "flapping", for screen readers and for anyone who cannot tell red from green; then
    // what the operator said: "failed, acknowledged", "failed, snoozed until 15:00".
    static QString StatusText(const TargetInfo& target, const RowQuiet& quiet = {});
    // The picture's index: the result's, flapping, or the operator's word on a failure.
    static int PictureIndex(const TargetInfo& target, const RowQuiet& quiet);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const TargetInfo* TargetAt(int row) const;

    const TargetList* m_targets = nullptr;
    int m_rowCount = 0;
    int m_dateFormat = 1;
    // Rows rewritten on their own since the last refresh show the record they were given.
    std::vector<std::pair<int, TargetInfo>> m_rewritten;
    RowQuiet QuietOf(const TargetInfo& target) const;

    std::array<QPixmap, STATUS_PICTURE_COUNT> m_pictures;
    std::function<QString(const TargetInfo&)> m_toolTip;
    std::function<RowQuiet(const TargetInfo&)> m_quiet;
};

class TargetListCtrl : public BaseListCtrl {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 6;

    explicit TargetListCtrl(QWidget* parent = nullptr);

    void SetupColumns();
    void Refresh(const TargetList& targets);
    void UpdateRow(int row, const TargetInfo& target);
    // Takes the widths the user dragged into m_columnWidths; done when the list goes away.
    void CaptureColumnWidths();
    // Where each row's tooltip comes from (every column shows the same).
    void SetToolTipSource(std::function<QString(const TargetInfo&)> source);
    // Where each row learns whether its target is acknowledged or snoozed.
    void SetQuietSource(std::function<RowQuiet(const TargetInfo&)> source);

    // What an empty list shows in its middle.
    static QString EmptyListHint();

    // The Status column's default is wide enough for what it shows (StatusColumnWidth); a width
    // from the settings file is the user's and stays.
    std::vector<int> m_columnWidths{60, 120, 60, 150, 150, 160};
    int StatusColumnWidth() const;
    int m_dateFormat = 1;

    // Where the menu of the selection opens from the keyboard: below the first selected row's
    // status, or at the list's top left without a selection; in global coordinates.
    QPoint KeyboardMenuPosition() const;

signals:
    // A right press, the Menu key or Shift+F10 was handled by the list; the owner shows the
    // context menu at globalPos.
    void ListMenuRequested(QPoint globalPos);
    void DoubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TargetTableModel* Model() const;
};
