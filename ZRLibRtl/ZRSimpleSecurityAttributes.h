// ZRSimpleSecurityAttributes: the process-wide security records with which
// the suite creates its named kernel objects, files and folders, built from
// the strings of ZRAccessControlList.
//
// A security string is a subset of SDDL: an optional "O:" owner and "G:"
// group, then "D:" with optional flags (P, AI, AR) and allow entries
// "(A;flags;rights;;;SID)". Rights are GA, GR, GW, GX, FA, FR, FW, FX; the
// SIDs map onto the three classes of a Unix mode:
//   SY                 the owner, and root as the owner where possible
//   BA, LA             the owner (root or the service user administers)
//   LS, NS, SU, CO     the suite's group ("quillmere", else our own gid)
//   WD, AU             others
// Anything else (deny entries, other SIDs, bad syntax, an empty string) does
// not convert, so the next lower index is tried, from 7 down to 0; when none
// converts the record is absent (null) and callers use default security.
//
// Built once (GetInstance), never destroyed, read-only afterwards: every
// accessor is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "ZRExport.h"
#include "ZRKernelObjects.h"
#include "ZRObject.h"

class ZRAccessControlList;

// One security record: who may use what the suite creates with it.
struct ZRSecurityRecord {
  uint32_t length = sizeof(ZRSecurityRecord);
  // Mode, owner and group of kernel objects and files (no execute bits).
  zr::sys::ObjectAttributes attributes;
  // Mode of folders: execute where read is granted, setgid when the group
  // has rights so that files inside keep the suite's group.
  mode_t directoryMode = 0700;
  // Handles may pass to child processes (not close-on-exec).
  bool inheritHandle = false;
  // The index of the string it was built from.
  int sourceIndex = -1;
};

class ZR_EXPORT ZRSimpleSecurityAttributes : public ZRObject {
 public:
  // Records in order: kernel objects, files, inheritable kernel objects,
  // inheritable files.
  enum Which { kHandles = 0, kFiles = 1, kInheritableHandles = 2, kInheritableFiles = 3 };

  static ZRSimpleSecurityAttributes* GetInstance();
  // Kernel objects, not inheritable; null when no string converted.
  static const ZRSecurityRecord* GetHandleAttributes();
  // Files and folders, inheritable; null when no string converted.
  static const ZRSecurityRecord* GetInheritableFileAttributes();

  // Builds the records from a table (GetInstance uses the process-wide one).
  explicit ZRSimpleSecurityAttributes(const ZRAccessControlList& acl);

  const ZRSecurityRecord* Record(Which which) const;

  // Converts one security string; false when it does not convert.
  static bool ConvertSddl(const char* sddl, ZRSecurityRecord& record);

 private:
  ZRSecurityRecord records_[4];
  bool present_[4] = {false, false, false, false};
};
