// The keys of the GUI settings file that the application base reads at
// start are the class library's rows kZRGuiStartupKeys (name, how it is
// read, default, in read order after the two place keys "ZRMail ZRWinMail
// Initialization File" and "ZRMail ZRWinMail Skins Directory"; the
// settings catalogue lists the same rows). This is the other half: the
// member of CZRApplication that each row fills.
#pragma once

#include <cstddef>

#include "ZRGuiSettingsKeys.h"

class CZRApplication;

// The member that row index of kZRGuiStartupKeys fills.
int& ZRGuiStartupField(CZRApplication& app, size_t index);
