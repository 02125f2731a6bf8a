#include "targets/SettingsFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(bytes), size);
    SettingsData data;
    data.columnWidths = {60, 120, 60, 150, 150, 160};
    ParseSettings(content, data, 1700000000);

    // What was loaded is saved as a file that loads back to the same targets.
    const std::string saved = FormatSettings(data);
    SettingsData again;
    again.columnWidths = {60, 120, 60, 150, 150, 160};
    ParseSettings(saved, again, 1700000000);
    if (!(again.targets.size() == data.targets.size())) {
        std::abort();
    }
    return 0;
}
