#pragma once

#include <QDialog>
#include <QFileSystemWatcher>
#include <QString>

class QPlainTextEdit;

// The error log, read-only, for desktops where no application opens text files. It shows the
// end of the log and follows lines appended while it is open; scrolled up, it stays put.
inline const QString TAB_SHOWN = QStringLiteral("  \u2192  ");

class ErrorLogViewer : public QDialog {
    Q_OBJECT
public:
    explicit ErrorLogViewer(QString path, QWidget* parent = nullptr);

    QPlainTextEdit* Text() const { return m_text; }
    // Reads what was appended since the last read; the whole file again when it was replaced
    // or cut shorter.
    void ReadNew();

private:
    void Watch();

    QString m_path;
    QPlainTextEdit* m_text;
    QFileSystemWatcher m_watcher;
    qint64 m_read = 0; // bytes of the file shown, up to the end of its last whole line
};
