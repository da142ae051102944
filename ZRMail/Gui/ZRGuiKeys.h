// The keys of the GUI settings file that the application base reads at
// start, in their read order (after the two place keys
// "ZRMail ZRWinMail Initialization File" and "ZRMail ZRWinMail Skins
// Directory"): the class library's rows (kZRGuiStartupKeys: name, how it
// is read, default; the settings catalogue lists the same rows), each with
// the member of CZRApplication it fills.
#pragma once

#include <cstddef>

#include "ZRGuiSettingsKeys.h"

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

// The start-up rows in read order.
size_t ZRGuiStartupKeyCount();
ZRGuiKey ZRGuiStartupKey(size_t index);
