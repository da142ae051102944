// Security attributes of named objects (see ZRSecurityAttributes.h).
#include "ZRSecurityAttributes.h"

#include <grp.h>
#include <vector>

namespace {

// The suite's group id, or -1 (the process's own) when the machine has none.
gid_t SuiteGroup() {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  if (getgrnam_r(ZRSecurityAttributes::kSuiteGroup, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found)
    return gid_t(-1);
  return found->gr_gid;
}

}  // namespace

ZRSecurityAttributes::ZRSecurityAttributes(bool /*fileSet*/, bool inheritable)
    : m_bInheritable(inheritable) {
  static const gid_t group = SuiteGroup();
  m_Attributes.mode = 0660;
  m_Attributes.group = group;
  m_bValid = true;
}
