#pragma once

#include "platform/PathText.h"

#include <string>

// The folder where every file of the program lives: the executable's own when it may be
// written, else the user's data folder (see ResolveProgramFolder), made unless make is false.
std::string GetProgramFolder(bool make = true);

// The settings file of a program folder.
std::string GetSettingsPath(std::string_view programFolder);
