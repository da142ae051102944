// The keys of the GUI settings file that the application base reads at
// start, as data, in their read order (after the two place keys
// "ZRMail ZRWinMail Initialization File" and "ZRMail ZRWinMail Skins
// Directory"). Each row names its key, how it is read, its default and the
// member of CZRApplication it fills. The settings catalogue and the tests
// read the same rows.
#pragma once

#include <cstddef>

class CZRApplication;

enum class ZRGuiKeyKind {
  Number,  // ReadGuiNumber: empty default, hexadecimal forms accepted
  Int,     // ReadGuiInt with the row's default
};

struct ZRGuiKey {
  const char* name;
  ZRGuiKeyKind kind;
  int defaultValue;
  int& (*field)(CZRApplication& app);
};

inline constexpr const char* kZRGuiSection = "ZRMailGui";
inline constexpr const char* kZRGuiFileName = "ZRMailGui.ini";
inline constexpr const char* kZRGuiInitFileKey = "ZRMail ZRWinMail Initialization File";
inline constexpr const char* kZRGuiSkinsKey = "ZRMail ZRWinMail Skins Directory";

// The rows in read order.
const ZRGuiKey* ZRGuiKeys(size_t* count);
