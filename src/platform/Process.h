#pragma once

#include <string>
#include <vector>

// Starts program with the arguments as a list (no shell) in folder and does not wait for it.
// False when it could not be started (missing, not executable).
bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& folder);
