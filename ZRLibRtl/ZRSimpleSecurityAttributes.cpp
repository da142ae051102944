/*
 * Turns SDDL-style access strings into Unix modes, owners and groups, and keeps the results for
 * the whole process. A string goes from BuildRecords to ConvertSddl, which strips the owner and
 * group parts and lets ParseDacl and ParseAce add up read, write and execute bits for the three
 * mode classes. Parsing is strict: one unknown code or SID rejects the whole string, and
 * BuildRecords goes on to the next. GetInstance builds the shared object once under a lock; the
 * static accessors return pointers into it, so callers must not free them.
 */
#include "ZRSimpleSecurityAttributes.h"

#include <cstring>
#include <sys/stat.h>

#include "ZRAccessControlList.h"
#include "ZRFileSys.h"
#include "ZRSimpleCriticalSection.h"

namespace {

// The first three values index classBits. kUnknown is 3, one past the end of that array, so it has
// to be rejected before the class is used as an index.
enum Class { kOwner, kGroup, kOther, kUnknown };

struct SidRow {
  const char* sid;
  Class cls;
};

constexpr SidRow kSids[] = {
    {"SY", kOwner}, {"BA", kOwner}, {"LA", kOwner}, {"LS", kGroup}, {"NS", kGroup},
    {"SU", kGroup}, {"CO", kGroup}, {"WD", kOther}, {"AU", kOther},
};

struct RightRow {
  const char* code;
  unsigned bits;  // r=4 w=2 x=1
};

constexpr RightRow kRights[] = {
    {"GA", 7}, {"FA", 7}, {"GR", 4}, {"FR", 4}, {"GW", 2}, {"FW", 2}, {"GX", 1}, {"FX", 1},
};

constexpr const char* kAceFlags[] = {"OI", "CI", "NP", "IO", "ID"};

Class SidClass(const std::string& sid) {
  for (const auto& row : kSids) {
    if (sid == row.sid) return row.cls;
  }
  return kUnknown;
}

// Splits a text made of two-letter codes; false on anything else.
template <typename Accept>
bool ForEachPair(const std::string& text, Accept accept) {
  // Empty text has no pairs and passes, which suits the optional flags; ParseRights turns it away
  // itself.
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    if (!accept(text.substr(i, 2))) return false;
  }
  return true;
}

bool ParseRights(const std::string& text, unsigned& bits) {
  bits = 0;
  if (text.empty()) return false;
  // Codes add up: "GRGW" gives 4 | 2 = 6, and a repeated code changes nothing. A numeric mask
  // matches no row and fails.
  return ForEachPair(text, [&](const std::string& code) {
    for (const auto& row : kRights) {
      if (code == row.code) {
        bits |= row.bits;
        return true;
      }
    }
    return false;
  });
}

// Flags are only checked against the list; nothing of them reaches the record.
bool ParseAceFlags(const std::string& text) {
  return ForEachPair(text, [](const std::string& code) {
    for (const char* flag : kAceFlags) {
      if (code == flag) return true;
    }
    return false;
  });
}

// "(A;flags;rights;;;SID)" without the parentheses.
bool ParseAce(const std::string& ace, unsigned classBits[3], bool& systemOwner) {
  std::string fields[6];
  size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    size_t semi = ace.find(';', start);
    // The first five fields must end in a semicolon and the sixth must not contain one, so four or
    // six semicolons both fail here.
    if ((semi == std::string::npos) != (i == 5)) return false;
    fields[i] = ace.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    start = semi + 1;
  }
  unsigned bits;
  if (fields[0] != "A" || !ParseAceFlags(fields[1]) || !ParseRights(fields[2], bits)) return false;
  if (!fields[3].empty() || !fields[4].empty()) return false;  // object and inherited-object GUIDs
  Class cls = SidClass(fields[5]);
  if (cls == kUnknown) return false;
  // Entries of one class accumulate: GR for BA and GW for SY together give the owner 4 | 2 = 6.
  classBits[cls] |= bits;
  if (fields[5] == "SY") systemOwner = true;
  return true;
}

bool ParseDacl(const std::string& text, unsigned classBits[3], bool& systemOwner) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] != '(') {
    // DACL flags: protected, auto-inherit request, auto-inherited.
    if (text.compare(pos, 2, "AI") == 0 || text.compare(pos, 2, "AR") == 0) {
      pos += 2;
    } else if (text[pos] == 'P') {
      ++pos;
    } else {
      return false;
    }
  }
  if (pos >= text.size()) return false;  // an empty DACL grants nothing
  while (pos < text.size()) {
    if (text[pos] != '(') return false;
    size_t close = text.find(')', pos);
    if (close == std::string::npos) return false;
    if (!ParseAce(text.substr(pos + 1, close - pos - 1), classBits, systemOwner)) return false;
    pos = close + 1;
  }
  return true;
}

// The two-letter SID after "O:" or "G:", which must be one we know.
bool SkipOwnerPart(std::string& text, char tag) {
  // A missing part is no error and leaves the text as it is. "O:SYG:BAD:..." becomes "G:BAD:..."
  // and then "D:...", so the owner must be skipped before the group. The SID is checked and
  // dropped; root ownership comes only from an SY entry in the list.
  if (text.size() < 2 || text[0] != tag || text[1] != ':') return true;
  if (text.size() < 4 || SidClass(text.substr(2, 2)) == kUnknown) return false;
  text = text.substr(4);
  return true;
}

void BuildRecords(const ZRAccessControlList& acl, bool files, bool inherit, ZRSecurityRecord& record,
                  bool& present) {
  for (int index = ZRAccessControlList::kCount - 1; index >= 0; --index) {
    const char* sddl = files ? acl.FileAcl(index) : acl.HandleAcl(index);
    ZRSecurityRecord candidate;
    if (!ZRSimpleSecurityAttributes::ConvertSddl(sddl, candidate)) continue;
    // Set after the conversion, because ConvertSddl resets the whole record to its defaults.
    candidate.inheritHandle = inherit;
    candidate.sourceIndex = index;
    record = candidate;
    present = true;
    return;
  }
}

}  // namespace

bool ZRSimpleSecurityAttributes::ConvertSddl(const char* sddl, ZRSecurityRecord& record) {
  if (!sddl || !*sddl) return false;
  std::string text = sddl;
  if (!SkipOwnerPart(text, 'O') || !SkipOwnerPart(text, 'G')) return false;
  if (text.compare(0, 2, "D:") != 0) return false;
  unsigned classBits[3] = {0, 0, 0};
  bool systemOwner = false;
  if (!ParseDacl(text.substr(2), classBits, systemOwner)) return false;

  auto fileBits = [](unsigned bits) { return bits & 6u; };
  auto folderBits = [](unsigned bits) { return (bits & 4u) ? (bits | 1u) : bits; };
  // Example: "D:(A;;GA;;;SY)(A;;GRGW;;;SU)(A;;GR;;;WD)" collects 7, 6 and 4. Files drop execute
  // and get 0664; folders add execute to each class that may read and get 0775, then setgid below
  // makes it 02775.
  mode_t mode = mode_t(fileBits(classBits[kOwner]) << 6 | fileBits(classBits[kGroup]) << 3 |
                       fileBits(classBits[kOther]));
  mode_t folder = mode_t(folderBits(classBits[kOwner]) << 6 | folderBits(classBits[kGroup]) << 3 |
                         folderBits(classBits[kOther]));
  bool groupHasRights = classBits[kGroup] != 0;
  record = ZRSecurityRecord();
  record.attributes.mode = mode;
  // An id of -1 is what chown takes as "leave unchanged".
  record.attributes.owner = systemOwner ? 0 : uid_t(-1);
  record.attributes.group = groupHasRights ? zr::sys::SuiteGroup() : gid_t(-1);
  record.directoryMode = folder | (groupHasRights ? S_ISGID : 0);
  return true;
}

ZRSimpleSecurityAttributes* ZRSimpleSecurityAttributes::GetInstance() {
  // The guard is a function-local static, which C++ initialises once even when threads race, and
  // it is never deleted.
  static ZRSimpleCriticalSection* guard = new ZRSimpleCriticalSection;
  static ZRSimpleSecurityAttributes* instance = nullptr;
  guard->Lock(__FILE__, __LINE__);
  if (!instance) instance = new ZRSimpleSecurityAttributes(*ZRAccessControlList::GetInstance());
  guard->UnLock();
  return instance;
}

const ZRSecurityRecord* ZRSimpleSecurityAttributes::GetHandleAttributes() {
  return GetInstance()->Record(kHandles);
}

const ZRSecurityRecord* ZRSimpleSecurityAttributes::GetInheritableFileAttributes() {
  return GetInstance()->Record(kInheritableFiles);
}

ZRSimpleSecurityAttributes::ZRSimpleSecurityAttributes(const ZRAccessControlList& acl) {
  // Each pair of records comes from the same strings and differs only in inheritHandle.
  BuildRecords(acl, false, false, records_[kHandles], present_[kHandles]);
  BuildRecords(acl, false, true, records_[kInheritableHandles], present_[kInheritableHandles]);
  BuildRecords(acl, true, false, records_[kFiles], present_[kFiles]);
  BuildRecords(acl, true, true, records_[kInheritableFiles], present_[kInheritableFiles]);
}

const ZRSecurityRecord* ZRSimpleSecurityAttributes::Record(Which which) const {
  if (which < kHandles || which > kInheritableFiles || !present_[which]) return nullptr;
  return &records_[which];
}
