/*
 * Builds a small dialog with the given icon, the version and one line about the program; its OK
 * button closes it as accepted.
 */
#include "app/DlgAbout.h"

#include "app/AccessKeys.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

DlgAbout::DlgAbout(const QIcon& icon, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Version"));
    auto* picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(32, 32));
    picture->setAlignment(Qt::AlignTop);
    auto* name = new QLabel(QStringLiteral("Quorvil Version 1.20"), this);
    auto* line =
        new QLabel(QStringLiteral("Watches network services and tells you when one fails."), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setCenterButtons(true);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Comes after the button box is made, because the box is found as a child of the dialog.
    GiveAccessKeys(this);

    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    // The icon spans both text rows.
    layout->addWidget(picture, 0, 0, 2, 1);
    layout->addWidget(name, 0, 1);
    layout->addWidget(line, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    // Holds the dialog at the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
