// How the main window follows its list: command states, the double click, the context menu.
#include "app/Commands.h"
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

void DlgMain::UpdateButtons() {
    const bool selected = m_listCtrl->GetFirstSelected() != -1;
    for (const auto& row : CommandTable()) {
        if (row.enabling == Enabling::WITH_SELECTION) {
            Action(row.id)->setEnabled(selected && row.handler);
        }
    }
}

void DlgMain::OnListDoubleClick() {
    if (m_listCtrl->GetFirstSelected() != -1) {
        PostCommand(ID_MODIFY);
    }
}

void DlgMain::OnListMenu() {
    m_listMenu->exec(QCursor::pos());
}
