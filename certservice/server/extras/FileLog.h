// The plain file logger: appends the local time and a text to
// "d:\tarvelCertSvrLogs.txt" (in the system root), with no separator and no
// line end. Nothing is written when the file cannot be opened (for example
// when drive D does not exist). The running service calls neither routine
// (they are built into zr_certsrv_extras, which only the tests link). Never
// pass it a PIN or key.
#pragma once

namespace zr {

inline constexpr char kFileLogPath[] = "d:\\tarvelCertSvrLogs.txt";

// "2020-5-7 9:3:12:45" and the text.
void LogToFile(const char* text);
// The same, pausing 10 ms after each of its two writes and after closing.
void LogToFileSlow(const char* text);

}  // namespace zr
