// The event log: where a service records what happened to it, for the
// administrator. Each event goes to syslog (facility daemon, under the
// program's source name) and, because containers and sandboxes often have no
// /dev/log, also as one line to the event file LogDir()/"Application.log".
//
// An event is (type, category, event id, insertion strings). The event ids
// and their texts are compiled in here (EventMessageText); the line written
// is "[0x%08X] " followed by the insertion strings joined with ": ", and the
// id's text when the last string is empty. Control characters become '?'.
//
// Thread-safe. Failures return false with LastError() set; an event that
// reached only one of the two sinks still counts as written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRExport.h"

namespace zr::sys {

inline constexpr uint16_t kEventLogErrorType = 0x0001;
inline constexpr uint16_t kEventLogWarningType = 0x0002;
inline constexpr uint16_t kEventLogInformationType = 0x0004;
// A record that says what root runs (a service record, the data server's
// activation record) was refused: its strings name the record and why.
inline constexpr uint32_t kEventRecordRefused = 0xC002001B;
// A program started by root could not become the service account and did
// nothing: its strings name the program and why.
inline constexpr uint32_t kEventRootRefused = 0xC002001C;
// A file of the run folder that this process mapped shared was cut short,
// replaced or turned into something else by another process: the process
// goes on with a private copy. Its string names the file and what happened.
inline constexpr uint32_t kEventSharedSectionDropped = 0x8002001D;

// Opens syslog under the given source name, once per process (later calls
// do nothing and return false).
ZR_EXPORT bool OpenEventLog(const std::string& source);

// Writes one event. The source names the program in the event file.
ZR_EXPORT bool ReportEvent(const std::string& source, uint16_t type, uint16_t category,
                           uint32_t eventId, const std::vector<std::string>& strings);

// The event file.
ZR_EXPORT std::string EventLogPath();

// The text of an event id ("" when the id is unknown).
ZR_EXPORT const char* EventMessageText(uint32_t eventId);

// The system's text for an error number: the service manager's errors by
// their own texts, others by strerror ("" for 0).
ZR_EXPORT std::string ErrorText(uint32_t code);

}  // namespace zr::sys
