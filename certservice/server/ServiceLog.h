// The service's log: its start-up messages, warnings and errors (never a
// request, a PIN or a key), each line with the local time and the process
// id, in TarvelCertSrv.log in the service's folder (ServiceFolder.h),
// beside its settings. The file is kept to kServiceLogLimit bytes: a full
// log becomes TarvelCertSrv.log.1 and a new one starts. An installed
// service has no terminal: the log is where it says why it stopped. Every
// line also goes to standard error (the service's "listening" line to
// standard output), for a service run from a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

inline constexpr char kServiceLogFileName[] = "TarvelCertSrv.log";
inline constexpr uint64_t kServiceLogLimit = 256 * 1024;

// Where the lines of this process go from now on (the service's folder);
// before, they go to the terminal only.
void OpenServiceLog(const std::string& folder);
// "TarvelCertSrv: <text>" on standard error (toStdout: "TarvelCertSrv
// <text>" on standard output), and the text in the log.
void ServiceLog(const std::string& text, bool toStdout = false);
// The text in the log only (for messages the service writes to the
// terminal in words of their own).
void ServiceLogLine(const std::string& text);
// The TLS library's error queue as ERR_print_errors_fp writes it to
// standard error, each entry also a line of the log; emptied.
void ServiceLogTlsErrors();

}  // namespace zr
