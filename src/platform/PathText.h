#pragma once

#include <string>
#include <string_view>

// Text before the last "\" or "/", whichever comes later; "." when there is neither.
std::string GetFolderPart(std::string_view path);

// Text after the last "\" or "/"; the whole text when there is neither.
std::string GetFileNamePart(std::string_view path);

// folder + the native separator + name.
std::string JoinPath(std::string_view folder, std::string_view name);
