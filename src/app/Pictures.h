#pragma once

#include <QIcon>
#include <QImage>

#include <string>

// The program's picture, a screen on a stand showing a heartbeat: blue in normal state, the
// same design in red for alerts. One design, drawn at any size or written as SVG.
QIcon MakeProgramIcon(bool alert);
// Grey, with two bars for the heartbeat: checks are paused.
QIcon MakePausedIcon();
QImage DrawProgramPicture(int size, bool alert);
std::string ProgramPictureSvg(bool alert);
