// How the main window follows its list: command states and the double click.
#include "app/Commands.h"
#include "app/DlgMain.h"
#include "listview/TargetListCtrl.h"

#include <QAction>

void DlgMain::UpdateButtons() {
    const bool selected = m_listCtrl->GetFirstSelected() != -1;
    for (int id : {ID_DELETE, ID_MODIFY, ID_RUN}) {
        Action(id)->setEnabled(selected);
    }
}

void DlgMain::OnListDoubleClick() {
    if (m_listCtrl->GetFirstSelected() != -1) {
        PostCommand(ID_MODIFY);
    }
}
