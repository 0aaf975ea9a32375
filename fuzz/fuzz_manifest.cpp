// A manifest: parsed into the configuration tree, then every filelog section's settings are
// completed, checked and turned into its file-name and directory matchers, which are asked about
// every value written in the manifest (and that value with a folder before it). The matchers
// must answer for any pattern and any name.
#include "common/core/Config.h"
#include "common/flatlog/FLogConfig.h"
#include "fuzz/FuzzSupport.h"

#include <boost/regex.hpp>

#include <vector>

namespace {

void CollectValues(const Config::Tree& tree, std::vector<std::wstring>& values) {
    for (const auto& child : tree) {
        values.push_back(child.second.data());
        CollectValues(child.second, values);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Config config(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::wstring> names;
    CollectValues(config.GetTree(), names);
    const Config::Tree* filelogs = Config::FindChild(config.GetTree(), L"filelog");
    if (filelogs == nullptr) return 0;
    for (const auto& section : *filelogs) {
        FLogConfig settings(section.first, section.second);
        settings.Normalize();
        try {
            settings.Validate();
        } catch (const boost::regex_error&) {
        } catch (const std::runtime_error&) {
        }
        const FileNameFilter files(settings.GetInclude(), settings.GetExclude());
        const DirectoryFilter folders(settings.GetDirectory());
        for (const std::wstring& name : names) {
            files.Matches(name);
            folders.Matches(name);
            folders.Matches(L"/bundle/" + name);
        }
        CreateCharsetLocale(settings.GetCharset());
    }
    return 0;
}
