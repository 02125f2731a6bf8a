#include "listview/TargetListCtrl.h"

#include "listview/StatusPictures.h"
#include "targets/TextServices.h"
#include "targets/TimeText.h"

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace {
enum Column { COL_STATUS, COL_ADDRESS, COL_PORT, COL_UPDATE_TIME, COL_NEXT_UPDATE, COL_NOTE };

constexpr unsigned FIRST_TITLE_ID = 103;

QString CellText(int column, const TargetInfo& target, int dateFormat) {
    switch (column) {
    case COL_ADDRESS:
        return QString::fromStdString(target.m_address);
    case COL_PORT:
        return QString::fromStdString(target.m_port);
    case COL_UPDATE_TIME:
        return QString::fromStdString(GetUpdateTimeText(dateFormat, target));
    case COL_NEXT_UPDATE:
        return QString::fromStdString(GetNextUpdateText(dateFormat, target));
    case COL_NOTE:
        return QString::fromStdString(target.m_note);
    default:
        return {};
    }
}
} // namespace

void TargetTableModel::Reset(const TargetList* targets, int dateFormat) {
    beginResetModel();
    m_targets = targets;
    m_rowCount = targets ? static_cast<int>(targets->size()) : 0;
    m_dateFormat = dateFormat;
    m_rewritten.clear();
    endResetModel();
}

void TargetTableModel::RowChanged(int row, const TargetInfo& target) {
    if (row < 0 || row >= m_rowCount) {
        return;
    }
    const TargetInfo* own = TargetAt(row);
    if (own != &target) {
        std::erase_if(m_rewritten, [row](const auto& entry) { return entry.first == row; });
        m_rewritten.emplace_back(row, target);
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

const TargetInfo* TargetTableModel::TargetAt(int row) const {
    for (const auto& [rewrittenRow, target] : m_rewritten) {
        if (rewrittenRow == row) {
            return &target;
        }
    }
    // A list shortened since the last refresh shows blank rows until the next one.
    if (!m_targets || row < 0 || static_cast<std::size_t>(row) >= m_targets->size()) {
        return nullptr;
    }
    return &(*m_targets)[static_cast<std::size_t>(row)];
}

int TargetTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

QVariant TargetTableModel::data(const QModelIndex& index, int role) const {
    const TargetInfo* target = TargetAt(index.row());
    if (!target) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        if (index.column() == COL_STATUS) {
            // A snooze shows its end beside the picture; a state with a word, the word (grey
            // alone would not say why).
            const RowQuiet quiet = QuietOf(*target);
            if (quiet.snoozedUntilMs) {
                return QString::fromStdString(quiet.snoozedUntil);
            }
            const char* word =
                STATUS_LOOKS[static_cast<std::size_t>(PictureIndex(*target, quiet))].word;
            return word ? QString::fromUtf8(word) : QString();
        }
        return CellText(index.column(), *target, m_dateFormat);
    }
    if (role == Qt::DecorationRole && index.column() == COL_STATUS) {
        return m_pictures[static_cast<std::size_t>(PictureIndex(*target, QuietOf(*target)))];
    }
    if (role == Qt::AccessibleTextRole && index.column() == COL_STATUS) {
        return StatusText(*target, QuietOf(*target));
    }
    if (role == Qt::ToolTipRole && m_toolTip) {
        return m_toolTip(*target);
    }
    return {};
}

RowQuiet TargetTableModel::QuietOf(const TargetInfo& target) const {
    return m_quiet ? m_quiet(target) : RowQuiet{};
}

int TargetTableModel::PictureIndex(const TargetInfo& target, const RowQuiet& quiet) {
    const int result = target.GetStatusImage();
    if (quiet.flapping && !quiet.acknowledged && !quiet.snoozedUntilMs && result != IMAGE_OFFLINE) {
        return IMAGE_FLAPPING; // whatever its last check said: neither is to be trusted
    }
    if (result == IMAGE_OK && !quiet.warning.empty()) {
        return IMAGE_WARNING;
    }
    if (result != IMAGE_NG) {
        return result;
    }
    if (quiet.acknowledged) {
        return IMAGE_ACKNOWLEDGED;
    }
    return quiet.snoozedUntilMs ? IMAGE_SNOOZED : result;
}

QString TargetTableModel::StatusText(const TargetInfo& target, const RowQuiet& quiet) {
    QString text;
    // A running check leaves the target pending with no next update.
    if (target.m_status == STATUS_PENDING && target.m_nextUpdate == TIME_NEVER) {
        text = QStringLiteral("checking");
    } else if (PictureIndex(target, quiet) == IMAGE_FLAPPING) {
        text = QStringLiteral("flapping");
    } else {
        switch (target.GetStatusImage()) {
        case IMAGE_OK:
            text = QStringLiteral("answered");
            if (!quiet.warning.empty()) {
                text += QStringLiteral(", warning: ") + QString::fromStdString(quiet.warning);
            }
            break;
        case IMAGE_NG:
            text = QStringLiteral("failed");
            if (!quiet.failure.empty()) { // where the eye is; cut to fit, whole in the tooltip
                text += QStringLiteral(": ") + QString::fromStdString(quiet.failure);
            }
            break;
        case IMAGE_OFFLINE:
            // Not checked for another reason than the network: the engine's words for it.
            text = target.Unread() && !quiet.warning.empty()
                       ? QString::fromStdString(quiet.warning)
                       : QStringLiteral("offline");
            break;
        default:
            text = QStringLiteral("not checked yet");
        }
    }
    if (quiet.acknowledged) {
        text += QStringLiteral(", acknowledged");
    }
    if (quiet.snoozedUntilMs) {
        text += QStringLiteral(", snoozed until ") + QString::fromStdString(quiet.snoozedUntil);
    }
    return text;
}

TargetListCtrl::TargetListCtrl(QWidget* parent) : BaseListCtrl(new TargetTableModel, parent) {
    setContextMenuPolicy(Qt::NoContextMenu); // the owner opens its menu after the press
    setIconSize(QSize(STATUS_PICTURE_WIDTH, STATUS_PICTURE_HEIGHT));
    m_columnWidths[COL_STATUS] = StatusColumnWidth();
}

// Wide enough for the picture and the longest text beside it, a snooze's end or a state's word,
// in this list's font and style.
int TargetListCtrl::StatusColumnWidth() const {
    QStringList texts = {QStringLiteral("00:00")}; // ClockText's form
    for (const StatusLook& look : STATUS_LOOKS) {
        if (look.word) {
            texts << QString::fromUtf8(look.word);
        }
    }
    int widest = 0;
    for (const QString& text : texts) {
        QStyleOptionViewItem option;
        option.initFrom(this);
        option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        option.decorationSize = iconSize();
        option.text = text;
        widest = std::max(
            widest, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, {}, this).width());
    }
    return widest + 2; // the grid's line
}

TargetTableModel* TargetListCtrl::Model() const {
    return static_cast<TargetTableModel*>(m_model);
}

void TargetListCtrl::SetupColumns() {
    Model()->SetPictures(MakeStatusPictures());
    for (int i = 0; i < COLUMN_COUNT; ++i) {
        const int width = i < static_cast<int>(m_columnWidths.size())
                              ? m_columnWidths[static_cast<std::size_t>(i)]
                              : 100;
        AddColumn(LoadResString(FIRST_TITLE_ID + static_cast<unsigned>(i)), width);
    }
    InsertColumns();
}

void TargetListCtrl::Refresh(const TargetList& targets) {
    const int remembered = GetFirstSelected();
    Model()->Reset(&targets, m_dateFormat);
    SelectAndFocus(remembered);
    viewport()->update();
}

void TargetListCtrl::UpdateRow(int row, const TargetInfo& target) {
    Model()->RowChanged(row, target);
}

void TargetListCtrl::SetQuietSource(std::function<RowQuiet(const TargetInfo&)> source) {
    Model()->SetQuietSource(std::move(source));
}

void TargetListCtrl::SetToolTipSource(std::function<QString(const TargetInfo&)> source) {
    Model()->SetToolTipSource(std::move(source));
}

void TargetListCtrl::CaptureColumnWidths() {
    std::vector<int> widths;
    for (int i = 0; i < header()->count(); ++i) {
        widths.push_back(header()->sectionSize(i));
    }
    if (!widths.empty()) { // a list whose columns were never set up keeps the widths it has
        m_columnWidths = std::move(widths);
    }
}

void TargetListCtrl::mousePressEvent(QMouseEvent* event) {
    BaseListCtrl::mousePressEvent(event);
    if (event->button() == Qt::RightButton) {
        // The view clears the selection only when the button comes up, and a held button's
        // release goes to the menu: below the rows, the press itself clears it, so the menu
        // never offers Delete for rows the user clicked away from.
        if (!indexAt(event->position().toPoint()).isValid()) {
            clearSelection();
        }
        const QPoint at = event->globalPosition().toPoint();
        QMetaObject::invokeMethod(
            this, [this, at] { emit ListMenuRequested(at); }, Qt::QueuedConnection);
    }
}

// The keyboard's ways to the menu a right click opens: the Menu key and Shift+F10.
void TargetListCtrl::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        event->accept();
        const QPoint at = KeyboardMenuPosition();
        QMetaObject::invokeMethod(
            this, [this, at] { emit ListMenuRequested(at); }, Qt::QueuedConnection);
        return;
    }
    BaseListCtrl::keyPressEvent(event);
}

QPoint TargetListCtrl::KeyboardMenuPosition() const {
    const int row = GetFirstSelected();
    if (row < 0) {
        return viewport()->mapToGlobal(QPoint(0, 0));
    }
    const QRect cell = visualRect(m_model->index(row, 0));
    return viewport()->mapToGlobal(QPoint(cell.left() + cell.width() / 2, cell.bottom()));
}

void TargetListCtrl::paintEvent(QPaintEvent* event) {
    BaseListCtrl::paintEvent(event);
    if (RowCount() == 0) {
        // A first start shows the way instead of an empty white field.
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
                         Qt::AlignCenter | Qt::TextWordWrap, EmptyListHint());
    }
}

QString TargetListCtrl::EmptyListHint() {
    return QStringLiteral("No targets yet. Edit > Add (Insert) adds the first one.");
}

void TargetListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    BaseListCtrl::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit DoubleClicked();
    }
}
