// Where the service keeps its settings file and TLS credentials. Never the
// working folder: the installer and the scheduled task start the service
// from anywhere.
#pragma once

#include <string>

namespace zr {

inline constexpr char kServiceFolderVariable[] = "TARVEL_CERTSRV_DIR";
inline constexpr char kSettingsFileName[] = "TarvelCertSrv.conf";
inline constexpr char kServerPemFileName[] = "server.pem";  // certificate and private key
inline constexpr char kChainPemFileName[] = "ca.pem";       // certificate chain

// The folder named by TARVEL_CERTSRV_DIR (./run.sh names its runtime
// folder so), else the folder of the service's own image, where the
// installer puts the files. Empty when neither can be found.
std::string FindServiceFolder();

// "<folder>/<name>".
std::string ServiceFile(const std::string& folder, const char* name);

}  // namespace zr
