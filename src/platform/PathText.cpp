/*
 * Splits a path at its last separator, of either kind, or joins two parts with the native one,
 * working on the text alone without looking at the disk.
 */
#include "platform/PathText.h"

#include "platform/ModulePath.h"

namespace {
std::string_view::size_type LastSeparator(std::string_view path) {
    return path.find_last_of("\\/");
}
} // namespace

std::string GetFolderPart(std::string_view path) {
    const auto at = LastSeparator(path);
    return at == std::string_view::npos ? std::string(".") : std::string(path.substr(0, at));
}

std::string GetFileNamePart(std::string_view path) {
    const auto at = LastSeparator(path);
    // A path that ends in a separator gives an empty name.
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    path += NATIVE_SEPARATOR;
    path += name;
    return path;
}
