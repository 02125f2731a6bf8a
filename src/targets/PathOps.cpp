#include "targets/PathOps.h"

#include "platform/ModulePath.h"

std::string GetProgramFolder() {
    return GetFolderPart(GetModulePath());
}

std::string GetSettingsPath(std::string_view programFolder) {
    return JoinPath(programFolder, "Settings.txt");
}
