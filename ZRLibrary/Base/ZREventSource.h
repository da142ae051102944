// ZREventSource: the process's source of event-log entries, which every
// class of the library reports its failures through (ZRLibOutput) and the
// service shell its states and controls (ZRService).
//
// The source is the program's service while one is built (ZRService names
// itself here: its name keys the source's registration, its service name
// heads each entry, and with its no-SCM flag set no entry is written);
// without one it is "Quillmere", and the daily log says "Unable to Get
// Service Instance (Defaulting to Ova)" each time that default is taken.
//
// Register (once per process, or again after a new service named itself)
// creates the registry key EventLog\Application\<source> with the message
// file <installation>\ZRLibEvent.dll, the installation being the registry's
// "InstallDir" (one trailing separator removed) or the program's folder.
// Report writes one entry (type, category, id, and the strings: the
// source, "Error: <code>" when the code is not 0, and the text) and keeps
// the caller's last error.
//
// Thread-safe. Failures are log lines ("Unable to Register Event Source",
// "Could not ..." for the registry values); nothing throws.
#pragma once

#include <cstdint>

namespace ZREventSource {

// The service that names the source from now on; owner identifies it for
// Forget. A new service registers the source afresh.
void Name(const void* owner, const char* name, const char* serviceName, bool noScm);
// The owner's service is gone: the default source again.
void Forget(const void* owner);

void Register();
void Report(uint16_t type, uint16_t category, uint32_t eventId, uint32_t errorCode, const char* text);
// The installation folder Register found ("" before it ran).
const char* InstallDirectory();

}  // namespace ZREventSource
