// The two desktop programs' profiles (see ZRProgramProfile.h).
#include "ZRProgramProfile.h"

#include <algorithm>

#include "ZRGuiText.h"

extern const ZRStringEntry kZRMailStrings[];
extern const size_t kZRMailStringCount;
extern const ZRMenuResource kZRMailMenus[];
extern const size_t kZRMailMenuCount;
extern const ZRStringEntry kZRWinMailStrings[];
extern const size_t kZRWinMailStringCount;

const ZRProgramProfile kZRProfileMail = {
    ZRProgramKind::Mail,
    "ZRMail",
    ":/zrmail",
    102,
    145,
    130,
    199,
    213,
    211,
    {154, 155, 156},
    15,
    16,
    "ZROva - ZRMail Program Stopper",
    "ZRMail - Running",
    kZRMailStrings,
    kZRMailStringCount,
    kZRMailMenus,
    kZRMailMenuCount,
};

const ZRProgramProfile kZRProfileWinMail = {
    ZRProgramKind::WinMail,
    "ZRWinMail",
    ":/zrwinmail",
    101,
    103,
    131,
    199,
    236,
    238,
    {105, 106, 107},
    16,
    22,
    "ZROva - ZRWinMail Program Stopper",
    "ZRWinMail - Running",
    kZRWinMailStrings,
    kZRWinMailStringCount,
    nullptr,
    0,
};

const ZRProgramProfile& ZRProfileForIdentity() {
  return ZRGetProgramIdentity().kind == ZRProgramKind::WinMail ? kZRProfileWinMail : kZRProfileMail;
}

QString ZRLoadString(const ZRProgramProfile& profile, int id) {
  const ZRStringEntry* first = profile.strings;
  const ZRStringEntry* last = profile.strings + profile.stringCount;
  const ZRStringEntry* found =
      std::lower_bound(first, last, id, [](const ZRStringEntry& row, int key) { return row.id < key; });
  if (found == last || found->id != id) return QString();
  return ZRQ(found->text);
}
