// How the main window follows its list: command states, the double click, the context menu.
#include "app/Commands.h"
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"

#include <QAction>
#include <QMenu>

void DlgMain::UpdateButtons() {
    const bool selected = m_listCtrl->GetFirstSelected() != -1;
    // Acknowledge is offered while a selected target fails unacknowledged; the first one found
    // settles it.
    const bool failingSelected =
        selected && m_engine->AnyUnacknowledgedFailure(m_listCtrl->GetSelectedIndices());
    for (QAction* snooze : m_snoozeMenus) {
        snooze->setEnabled(selected);
    }
    for (const auto& row : CommandTable()) {
        if (row.enabling == Enabling::WITH_SELECTION) {
            Action(row.id)->setEnabled(selected && row.handler);
        } else if (row.enabling == Enabling::WITH_FAILING_SELECTION) {
            Action(row.id)->setEnabled(failingSelected && row.handler);
        }
    }
}

void DlgMain::OnListDoubleClick() {
    if (m_listCtrl->GetFirstSelected() != -1) {
        PostCommand(ID_MODIFY);
    }
}

void DlgMain::OnListMenu(QPoint globalPos) {
    m_listMenu->exec(globalPos);
}
