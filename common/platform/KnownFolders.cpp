#include "common/platform/KnownFolders.h"

#include <cstdlib>

namespace platform {

bool GetLocalAppDataFolder(std::string& folder) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        folder = dataHome;
        return true;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return false;
    folder = home;
    if (folder.back() != '/') folder += '/';
    folder += ".local/share";
    return true;
}

std::string GetProgramFilesFolder() { return "/opt"; }

}  // namespace platform
