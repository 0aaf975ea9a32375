// The folders the program keeps its data in and names in its usage text, as this platform
// places them: the user's data folder after the XDG base-directory rules, and /opt for
// programs installed beside the system's own.
//
// Contract: read from the environment at each call; nothing is created or checked on disk.
//
//     std::string data;
//     if (!platform::GetLocalAppDataFolder(data)) ...;   // neither XDG_DATA_HOME nor HOME
//     data += "/Tenvar/Orvane Importer";
#pragma once

#include <string>

namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when HOME is set and not
// empty (an empty or relative XDG_DATA_HOME is ignored, as the XDG rules say). False when
// neither gives a folder.
bool GetLocalAppDataFolder(std::string& folder);

// The folder programs are installed under: "/opt".
std::string GetProgramFilesFolder();

}  // namespace platform
