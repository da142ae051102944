// The installer's four diagnostics: who may use the files and objects the
// suite makes, in one line each,
//   Security Descriptor : 'O:<owner> G:<group> M:<mode>[ A:<acl entries>]'
// (owner and group by name where the system knows them, the mode in octal,
// the POSIX access list when the file has one) or
// "Security Descriptor Not Retrieved" when there is nothing to print.
//
//   /FileSecurity    the installer's program file
//   /ObjectSecurity  the installer's own process: user, group, groups and
//                    its effective capabilities
//   /EventSecurity   the object file of the event "ZROva - Test Event"
//                    (opened, else created)
//   /Security        the records the suite creates objects with, then the
//                    eight kernel-object strings of ACL.ini each converted,
//                    or "Security Descriptor <n> is NULL (<built-in text>)"
//
// Each prints on stdout and gives exit code 0; a descriptor that cannot be
// read prints "File Security Descriptor Not Retrieved" and the error.
#pragma once

#include <optional>
#include <string>

#include "ZRSimpleSecurityAttributes.h"

namespace zr::inst {

// The diagnostic a first argument names, or -1 when it names none.
int DiagnosticIndex(const char* argument);
// Runs diagnostic 0 to 3 (in the order above); the exit code.
int RunDiagnostic(int index);
// Whether the diagnostic opens or reads what the suite's group can write
// (/EventSecurity, /Security): root runs it as the service account.
bool NeedsGroupPlaces(int index);

// The descriptor text of a file or folder (nullopt with LastError()).
std::optional<std::string> DescribeFile(const std::string& path);
// The descriptor text of the running process.
std::optional<std::string> DescribeProcess();
// The descriptor text of a security record (null: nullopt).
std::optional<std::string> DescribeRecord(const ZRSecurityRecord* record);

// "Security Descriptor : '<text>'" or "Security Descriptor Not Retrieved".
void PrintSecurityDescriptor(const std::optional<std::string>& descriptor);

}  // namespace zr::inst
