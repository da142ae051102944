// libZRLibPrf.so: resource tracking.
//
// The class library reports each tracked resource here when it comes into
// being (Add) and again just before it goes away (Remove): heap blocks of
// strings and buffers, kernel-object handles, file streams, sockets,
// heap-created objects and threads. Callers never look at the results.
//
// Tracking is off unless the process is started with ZR_PRF=1 and the
// program switches it on with PurifyActivate(1) (the services do so when
// their body starts); while off every call returns at once. While on, each
// kind keeps a live count and a record of every live resource with the
// source file and line that added it; PurifyListReference writes the counts
// and the records still alive to standard error (the service's journal),
// which is where a leak shows up at service stop.
//
// Every function is thread-safe. A Remove of a resource that was never added
// is counted as unmatched and otherwise ignored.
#pragma once

#include "ZRExport.h"

extern "C" {

ZR_EXPORT int PurifyAddPointer(const void* block, const char* file, int line);
ZR_EXPORT int PurifyRemovePointer(const void* block, const char* file, int line);
ZR_EXPORT int PurifyAddHandle(const void* handle, const char* file, int line);
ZR_EXPORT int PurifyRemoveHandle(const void* handle, const char* file, int line);
ZR_EXPORT int PurifyAddFile(const void* stream, const char* file, int line);
ZR_EXPORT int PurifyRemoveFile(const void* stream, const char* file, int line);
ZR_EXPORT int PurifyAddSocket(int socket, const char* file, int line);
ZR_EXPORT int PurifyRemoveSocket(int socket, const char* file, int line);
ZR_EXPORT int PurifyAddReference(const void* object, const char* file, int line);
ZR_EXPORT int PurifyRemoveReference(const void* object, const char* file, int line);
ZR_EXPORT int PurifyAddThread(const void* thread, const char* file, int line);
ZR_EXPORT int PurifyRemoveThread(const void* thread, const char* file, int line);

// Switches tracking on (non-zero, and only when ZR_PRF=1) or off (0).
// Returns whether tracking is on afterwards.
ZR_EXPORT int PurifyActivate(int on);

// Writes the live counts and the live records; returns the number of live
// resources (0 while tracking is off).
ZR_EXPORT int PurifyListReference();

}  // extern "C"
