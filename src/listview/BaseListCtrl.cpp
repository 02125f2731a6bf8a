/*
 * Sets up a flat, read-only list view whose headings come from column specs and whose rows come
 * from a derived model. AddColumn only collects the specs; InsertColumns then hands them to the
 * model and sets the widths, so it has to come after the last AddColumn. The selection helpers
 * work on row numbers.
 */
#include "listview/BaseListCtrl.h"

#include <QHeaderView>

#include <algorithm>

void BaseListModel::SetColumns(const std::vector<ColumnSpec>& columns) {
    // The column count changes, so the views must drop what they hold about the old layout, the
    // selection included.
    beginResetModel();
    m_titles.clear();
    for (const auto& column : columns) {
        m_titles.push_back(QString::fromStdString(column.m_title));
    }
    endResetModel();
}

int BaseListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QVariant BaseListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(m_titles.size())) {
        return m_titles[static_cast<std::size_t>(section)];
    }
    return {};
}

BaseListCtrl::BaseListCtrl(BaseListModel* model, QWidget* parent)
    : QTreeView(parent), m_model(model) {
    // setModel takes no ownership; as a child, the model is deleted with the control, so it must
    // come from new.
    m_model->setParent(this);
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // The view measures one row and uses its height for the others, so rows must not differ in
    // height.
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // The selection stays as visible when the list has no focus.
    QPalette colours = palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    }
    setPalette(colours);
}

void BaseListCtrl::AddColumn(std::string_view title, int width) {
    m_columns.push_back({std::string(title), width});
}

void BaseListCtrl::InsertColumns() {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    m_model->SetColumns(m_columns);
    // Widths come after SetColumns, since the header has no sections to resize until the model
    // reports its columns.
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        header()->resizeSection(static_cast<int>(i), m_columns[i].m_width);
    }
}

int BaseListCtrl::GetFirstSelected() const {
    const auto indices = GetSelectedIndices();
    return indices.empty() ? -1 : indices.front();
}

std::vector<int> BaseListCtrl::GetSelectedIndices() const {
    std::vector<int> rows;
    for (const auto& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    // Ranges come in no fixed row order and may share rows. Sorted, 4 to 5 and 2 become 2, 4, 5,
    // and GetFirstSelected gets the topmost row.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void BaseListCtrl::SelectAndFocus(int row) {
    if (row < 0 || row >= RowCount()) {
        return;
    }
    const QModelIndex index = m_model->index(row, 0);
    // NoUpdate moves the focus without touching the selection; the next call then adds the row to
    // it.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int BaseListCtrl::RowCount() const {
    return m_model->rowCount();
}
