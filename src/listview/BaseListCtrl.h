#pragma once

#include <QAbstractTableModel>
#include <QTreeView>

#include <string>
#include <string_view>
#include <vector>

struct ColumnSpec {
    std::string m_title;
    int m_width = 0;
};

// Rows and cells come from the derived model; the column headings from the control.
class BaseListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void SetColumns(const std::vector<ColumnSpec>& columns);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<QString> m_titles;
};

// A report-style list: columns set up from titles and widths, full-row selection of
// several rows, and selection helpers by row index.
class BaseListCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit BaseListCtrl(BaseListModel* model, QWidget* parent = nullptr);

    void AddColumn(std::string_view title, int width);
    void InsertColumns();

    int GetFirstSelected() const;
    std::vector<int> GetSelectedIndices() const;
    // Selects and focuses one row, leaving the others as they are; -1 or a row past the end
    // changes nothing.
    void SelectAndFocus(int row);

    int RowCount() const;

protected:
    std::vector<ColumnSpec> m_columns;
    BaseListModel* m_model;
};
