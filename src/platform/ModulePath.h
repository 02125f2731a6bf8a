#pragma once

#include <string>

#ifdef _WIN32
inline constexpr char NATIVE_SEPARATOR = '\\';
#else
inline constexpr char NATIVE_SEPARATOR = '/';
#endif

// Full path of the running executable; empty when it cannot be read.
std::string GetModulePath();
