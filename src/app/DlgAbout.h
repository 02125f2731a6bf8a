#pragma once

#include <QDialog>

class QIcon;

// "Version": the program's picture, name and version, and OK.
class DlgAbout : public QDialog {
    Q_OBJECT
public:
    DlgAbout(const QIcon& icon, QWidget* parent = nullptr);
};
