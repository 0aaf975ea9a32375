// The descriptors of every configuration key the components read through the typed getters:
// section, key, default, range for integers, and how reading it is logged.
#pragma once

#include "common/core/Config.h"

extern const StringParam kServerProto;
extern const StringParam kServerHostname;
extern const IntParam kServerPort;
extern const BoolParam kServerSsl;
extern const StringParam kServerSslCn;
extern const BoolParam kServerSslAcceptAnyTrusted;
extern const BoolParam kServerSslAcceptAny;
extern const StringParam kServerSslCaPath;
extern const IntParam kServerReconnect;
extern const BoolParam kServerAuthenticate;
extern const StringParam kServerUsername;
extern const StringParam kServerPassword;
extern const BoolParam kServerHonorTimestamp;
extern const IntParam kStorageMaxDiskBuffer;
extern const StringParam kStorageSyncMode;
extern const IntParam kLoggingDebugLevel;
extern const IntParam kLoggingStatsPeriod;
extern const BoolParam kUpdateAutoUpdate;
extern const StringParam kUpdatePackageType;
extern const StringParam kScriptlogScript;
extern const IntParam kScriptlogLaunchInterval;
extern const StringParam kScriptlogEventMarker;
