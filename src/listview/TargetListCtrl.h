#pragma once

#include "listview/BaseListCtrl.h"
#include "listview/StatusPictures.h"
#include "targets/TargetList.h"

#include <QPixmap>

#include <array>
#include <functional>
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
    void SetToolTipSource(std::function<QString(const TargetInfo&)> source) {
        m_toolTip = std::move(source);
    }
    // What the status picture says, in words: "answered", "failed", "checking", "not checked
    // yet", for screen readers and for anyone who cannot tell red from green.
    static QString StatusText(const TargetInfo& target);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const TargetInfo* TargetAt(int row) const;

    const TargetList* m_targets = nullptr;
    int m_rowCount = 0;
    int m_dateFormat = 1;
    // Rows rewritten on their own since the last refresh show the record they were given.
    std::vector<std::pair<int, TargetInfo>> m_rewritten;
    std::array<QPixmap, STATUS_PICTURE_COUNT> m_pictures;
    std::function<QString(const TargetInfo&)> m_toolTip;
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

    // What an empty list shows in its middle.
    static QString EmptyListHint();

    std::vector<int> m_columnWidths{60, 120, 60, 150, 150, 160};
    int m_dateFormat = 1;

signals:
    // A right press was handled by the list; the owner shows the context menu.
    void ListMenuRequested();
    void DoubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TargetTableModel* Model() const;
};
