// Names shared by every unit that builds project paths or reads the
// project's connection settings.
#pragma once

// The folder of a project's shared scripts and the folder of its conformance
// units' scripts, both in the project directory.
inline constexpr char kxLibraryFolderName[] = "library";
inline constexpr char kxMaintreeFolderName[] = "maintree";

// The project setting keys the address-space browser reads when it connects.
inline constexpr char kxSettingServerUrl[] = "/Server Test/Server URL";
inline constexpr char kxSettingCertificateTrustListLocation[] =
    "/Kx Settings/Certificates/CertificateTrustListLocation";
inline constexpr char kxSettingCertificateRevocationListLocation[] =
    "/Kx Settings/Certificates/CertificateRevocationListLocation";
inline constexpr char kxSettingClientCertificate[] = "/Kx Settings/Certificates/ClientCertificate";
inline constexpr char kxSettingClientPrivateKey[] = "/Kx Settings/Certificates/ClientPrivateKey";
inline constexpr char kxSettingServerCertificate[] = "/Kx Settings/Certificates/ServerCertificate";
inline constexpr char kxSettingDefaultTimeoutHint[] = "/Kx Settings/Session/DefaultTimeoutHint";
inline constexpr char kxSettingMaxResponseMessageSize[] = "/Kx Settings/Session/MaxResponseMessageSize";
inline constexpr char kxSettingRequestedSessionTimeout[] = "/Kx Settings/Session/RequestedSessionTimeout";

// The timeout hint taken, in milliseconds, where the project's setting is
// missing or no number (as the shipped tests' library takes it): never 0,
// which would take the limit away.
inline constexpr unsigned kxFallbackTimeoutHint = 10000;
