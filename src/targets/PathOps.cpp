/*
 * Finds the program's folder from the running module's path, and names the settings file within a
 * folder.
 */
#include "targets/PathOps.h"

#include "platform/ModulePath.h"
#include "platform/ProgramFolder.h"

std::string GetProgramFolder(bool make) {
    return ResolveProgramFolder(GetFolderPart(GetModulePath()), make);
}

std::string GetSettingsPath(std::string_view programFolder) {
    return JoinPath(programFolder, "Settings.txt");
}
