// The service's own part of its installation, run by the product's
// installer in the folder the service is installed in (the service's
// folder, ServiceFolder.h):
//   install    writes the settings with credentials of this machine's own
//              (a file that is there already is kept), and TLS credentials
//              made on this machine, kept while they are good for more than
//              kRenewWithinDays; new ones replace this machine's old CA in
//              the root store. The CA certificate is written last, to
//              kCaCertFileName, for the installer to add to the root store.
//   uninstall  takes this machine's CA out of the root store, removes the
//              files install made, and the vendor's registry key when no
//              other product of the vendor has anything left in it.
#pragma once

#include <string>

namespace zr {

inline constexpr char kCaCertFileName[] = "TarvelCertSrvCA.der";
inline constexpr int kCredentialDays = 3650;
inline constexpr int kRenewWithinDays = 90;
// The product's registry key (the 32-bit view) and the vendor's above it.
inline constexpr char kProductRegKey[] = "SOFTWARE\\Vexmira\\TarvelCertSrv";
inline constexpr char kVendorRegKey[] = "SOFTWARE\\Vexmira";

// Settings for a new installation: random device credentials, no web
// origins, the default time limit.
std::string NewInstallationSettings();

// False with the reason (naming the file) in *error.
bool InstallServiceFiles(const std::string& folder, std::string* error);
bool UninstallServiceFiles(const std::string& folder, std::string* error);

}  // namespace zr
