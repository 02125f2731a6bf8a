/*
 * Sets the texts of the listed standard buttons in every button box below the dialog, so it has to
 * run after the boxes are filled; a button that a box lacks is passed over.
 */
#include "app/AccessKeys.h"

#include <QDialogButtonBox>
#include <QPushButton>

void GiveAccessKeys(QWidget* dialog) {
    static const std::pair<QDialogButtonBox::StandardButton, const char*> TEXTS[] = {
        {QDialogButtonBox::Ok, "&OK"},
        {QDialogButtonBox::Cancel, "&Cancel"},
        {QDialogButtonBox::Close, "&Close"},
        {QDialogButtonBox::Save, "&Save"},
        {QDialogButtonBox::Discard, "&Discard"}};
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        for (const auto& [which, text] : TEXTS) {
            if (QPushButton* button = box->button(which)) {
                button->setText(QString::fromUtf8(text));
            }
        }
    }
}
