#include "common/core/ConfigParams.h"

namespace {
constexpr ParamLogMode Verbose = ParamLogMode::Verbose;
constexpr ParamLogMode Quiet = ParamLogMode::Quiet;
constexpr ParamLogMode Secret = ParamLogMode::Secret;
}  // namespace

const StringParam kServerProto{L"server", L"proto", L"cfapi", Verbose};
const StringParam kServerHostname{L"server", L"hostname", L"localhost", Verbose};
const IntParam kServerPort{L"server", L"port", 0, 1, 65535, Quiet};
const BoolParam kServerSsl{L"server", L"ssl", true, Verbose};
const StringParam kServerSslCn{L"server", L"ssl_cn", L"", Quiet};
const BoolParam kServerSslAcceptAnyTrusted{L"server", L"ssl_accept_any_trusted", false, Quiet};
const BoolParam kServerSslAcceptAny{L"server", L"ssl_accept_any", false, Quiet};
const StringParam kServerSslCaPath{L"server", L"ssl_ca_path", L"", Quiet};
const IntParam kServerReconnect{L"server", L"reconnect", 30, 1, 2147483647, Verbose};
const BoolParam kServerAuthenticate{L"server", L"authenticate", false, Quiet};
const StringParam kServerUsername{L"server", L"username", L"", Secret};
const StringParam kServerPassword{L"server", L"password", L"", Secret};
const BoolParam kServerHonorTimestamp{L"server", L"honor_timestamp", false, Quiet};
const IntParam kStorageMaxDiskBuffer{L"storage", L"max_disk_buffer", 200, 100, 2000, Quiet};
const StringParam kStorageSyncMode{L"storage", L"sync_mode", L"off", Quiet};
const IntParam kLoggingDebugLevel{L"logging", L"debug_level", 0, 0, 2, Quiet};
const IntParam kLoggingStatsPeriod{L"logging", L"stats_period", 15, 1, 1440, Quiet};
const BoolParam kUpdateAutoUpdate{L"update", L"auto_update", false, Verbose};
const StringParam kUpdatePackageType{L"update", L"package_type", L"UNKNOWN", Quiet};
const StringParam kScriptlogScript{L"scriptlog", L"script", L"", Secret};
const IntParam kScriptlogLaunchInterval{L"scriptlog", L"launch_interval", 60, 1, 2000000000, Secret};
const StringParam kScriptlogEventMarker{L"scriptlog", L"event_marker", L"^", Secret};
