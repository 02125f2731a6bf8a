#pragma once

#include <string>
#include <string_view>

// Creates a new empty file named prefix (first three characters) + hex digits + ".tmp" in
// folder, never reusing an existing name, and returns its path. Empty when folder is empty
// or no file could be created.
std::string MakeTempFile(std::string_view folder, std::string_view prefix);

// True for names of the form "tmp*.tmp": the files MakeTempFile leaves behind.
bool IsLeftOverTempName(std::string_view name);

// Deletes every "tmp*.tmp" file of folder. Names are collected first and deleted after the
// listing is closed; failures are skipped.
void SweepTempFiles(std::string_view folder);
