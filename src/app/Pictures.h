#pragma once

#include <QIcon>

// The program's picture: blue in normal state, the same design in red for alerts.
QIcon MakeProgramIcon(bool alert);
