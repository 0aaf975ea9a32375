// The reasons the certificate prompt is given, as the user reads them.
#pragma once

inline constexpr char kReasonOtherKey[] =
    "Received self signed certificate. Public key doesn't match previously stored certificate's key.";
inline constexpr char kReasonBehindCa[] =
    "Received self signed certificate. Have a previously received certificate which is signed by trusted CA.";
inline constexpr char kReasonIssuer[] = "Server certificate issuer changed.";
