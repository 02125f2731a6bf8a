#pragma once

#include <string>

// Where a program of ours keeps its files (settings, logs, exchange files). The executable's
// own folder when this user may write there, so that a folder holding the program is a whole
// installation; otherwise (installed for everyone, under /usr) the user's data folder for
// Quorvil, normally ~/.local/share/Quorvil, made on first use. Quorvil and Postvane follow
// the same rule and so find the same folder. A question to the running program (make false)
// leaves nothing behind: the data folder is named, not made.
std::string ResolveProgramFolder(const std::string& executableFolder, bool make = true);

// The user's data folder for Quorvil.
std::string UserDataFolder();
