#include "app/ErrorLogViewer.h"

#include "app/AccessKeys.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

ErrorLogViewer::ErrorLogViewer(QString path, QWidget* parent)
    : QDialog(parent), m_path(std::move(path)), m_text(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("Error log - ") + QFileInfo(m_path).fileName());
    setAttribute(Qt::WA_DeleteOnClose);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setPlaceholderText(QStringLiteral("No failure has been logged yet."));
    m_text->setAccessibleName(QStringLiteral("Error log"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    GiveAccessKeys(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    resize(720, 420);

    // The file may not exist yet, and a save may replace it: watch the folder as well.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ErrorLogViewer::ReadNew);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ErrorLogViewer::ReadNew);
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    ReadNew();
}

void ErrorLogViewer::Watch() {
    if (QFileInfo::exists(m_path) && !m_watcher.files().contains(m_path)) {
        m_watcher.addPath(m_path);
    }
}

void ErrorLogViewer::ReadNew() {
    Watch();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (m_read > 0) {
            m_text->clear();
            m_read = 0;
        }
        return;
    }
    if (file.size() < m_read) {
        m_text->clear();
        m_read = 0;
    }
    if (!file.seek(m_read)) {
        return;
    }
    const QByteArray more = file.readAll();
    // Only whole lines: a line still being written, or a character cut in two, waits.
    const qsizetype end = more.lastIndexOf('\n');
    if (end < 0) {
        return;
    }
    QScrollBar* bar = m_text->verticalScrollBar();
    const bool atEnd = m_read == 0 || bar->value() == bar->maximum();
    const int kept = bar->value();
    QString text = QString::fromUtf8(more.left(end));
    text.remove(QLatin1Char('\r'));
    // The fields' TABs, seen: a tab stop may fall right after a note, which then runs into the
    // reason that follows it.
    text.replace(QLatin1Char('\t'), TAB_SHOWN);
    m_text->appendPlainText(text);
    m_read += end + 1;
    bar->setValue(atEnd ? bar->maximum() : kept);
}
