#pragma once

#include "platform/PathText.h"

#include <string>

// The folder of the running executable, where every file of the program lives.
std::string GetProgramFolder();

// The settings file of a program folder.
std::string GetSettingsPath(std::string_view programFolder);
