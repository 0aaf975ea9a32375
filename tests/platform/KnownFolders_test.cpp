#include "common/platform/KnownFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or removes one environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (_old) {
            ::setenv(_name, _old->c_str(), 1);
        } else {
            ::unsetenv(_name);
        }
    }

private:
    const char* _name;
    std::optional<std::string> _old;
};

TEST(KnownFoldersTest, DataFolderFollowsTheXdgRules) {
    struct Case {
        const char* name;
        const char* xdgDataHome;
        const char* home;
        bool found;
        std::string folder;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME wins", "/x/data", "/home/u", true, "/x/data"},
        {"unset XDG_DATA_HOME", nullptr, "/home/u", true, "/home/u/.local/share"},
        {"empty XDG_DATA_HOME", "", "/home/u", true, "/home/u/.local/share"},
        {"relative XDG_DATA_HOME ignored", "data", "/home/u", true, "/home/u/.local/share"},
        {"HOME with a trailing slash", nullptr, "/home/u/", true, "/home/u/.local/share"},
        {"HOME is the root", nullptr, "/", true, "/.local/share"},
        {"neither", nullptr, nullptr, false, ""},
        {"empty HOME", "", "", false, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
        ScopedEnv home("HOME", c.home);
        std::string folder;
        EXPECT_EQ(platform::GetLocalAppDataFolder(folder), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(folder, c.folder) << c.name;
        }
    }
}

}  // namespace
