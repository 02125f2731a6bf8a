// File > Export for Prometheus: the window's targets as files for Prometheus and its blackbox
// exporter.
#include "app/AccessKeys.h"
#include "app/DlgMain.h"
#include "export/PrometheusExport.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>

namespace {
// Half a minute, in the milliseconds that showMessage takes.
constexpr int STATUS_MESSAGE_MS = 30000;
} // namespace

void DlgMain::OnExportPrometheus() {
    const std::string folder =
        m_services.chooseExportFolder
            ? m_services.chooseExportFolder()
            : QFileDialog::getExistingDirectory(this, QStringLiteral("Export for Prometheus"))
                  .toStdString();
    // A cancelled choice gives an empty path from either chooser, and the export then ends without
    // a message.
    if (folder.empty()) {
        return;
    }
    // What the checks themselves follow, read again if it changed.
    const ExportResult result =
        WritePrometheusExport(folder, m_engine->m_targets, LoadExportMailSettings(ProgramFolder()),
                              m_engine->AllExpectations());
    if (result.ok) {
        // The count is filled in first and the folder last, so a folder name that itself contains
        // %1 is shown unchanged.
        m_statusBar->showMessage(QStringLiteral("Exported %1 target(s) for Prometheus to %2")
                                     .arg(m_engine->m_targets.size())
                                     .arg(QString::fromStdString(folder)),
                                 STATUS_MESSAGE_MS);
        return;
    }
    const QString reason = QString::fromStdString(result.reason);
    // Failure is told twice: the status bar line lapses after its time, while the box stays until
    // it is answered. The line is set first because the box holds up this method. The box has only
    // OK, so its result is ignored.
    m_statusBar->showMessage(QStringLiteral("Export for Prometheus failed: ") + reason,
                             STATUS_MESSAGE_MS);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Export for Prometheus"),
                    QStringLiteral("The export for Prometheus failed:\n") + reason, QMessageBox::Ok,
                    this);
    GiveAccessKeys(&box);
    RunPropertyDialog(box);
}
