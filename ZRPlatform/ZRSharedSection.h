// A block of memory that every process of the installation sees at once:
// one fixed-size file in RunDir() mapped MAP_SHARED.
//
// Lifetime: the block lives while any process is attached. Each attached
// process holds a shared open-file-description lock on the file (the kernel
// drops it when the process exits or crashes); the first process to attach
// while nobody holds one gets the exclusive lock, zeroes the file and then
// downgrades, so values left by processes that all went away never linger.
// A later attacher waits for its shared hold at most 10 s: a file held
// exclusively longer (a member of the group may keep such a lock) is given
// up, its holder named in the event log, and the process counts alone.
//
// The mapping and its descriptor are never released (the block is used by
// singletons until the process ends). The descriptor is close-on-exec, so
// commands the suite starts do not keep the block alive.
//
// The file is checked before and after mapping (a regular file, not a link,
// of at least the size) and the mapping is guarded (ZRSharedMapGuard.h): a
// file that another member of the group cuts short, replaces or turns
// into something else never ends the process; the block becomes a private
// copy at the same address and the event log says so. Callers that must
// know whether they still share the block ask CheckSharedMapping.
//
// Thread-safe. Failure: a null result; a file of the wrong kind or size is
// named in the event log.
#pragma once

#include <cstddef>
#include <string>

#include "ZRExport.h"

namespace zr::sys {

// Attaches the section file RunDir()/name of the given size (the run folder
// is created when missing). *fresh (when not null) becomes true when this
// process found nobody attached and zeroed the block.
ZR_EXPORT void* AttachSharedSection(const std::string& name, size_t size, bool* fresh);

}  // namespace zr::sys
