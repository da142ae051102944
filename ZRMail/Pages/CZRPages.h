// Every page of the configuration tool's sheet.
#pragma once

#include "CZRAbout.h"
#include "CZRPage01.h"
#include "CZRPage04.h"
#include "CZRPage09.h"
#include "CZRPage0D.h"
#include "CZRSettingsPages.h"
#include "CZRTablePage.h"
#include "CZRWhoIsSearch.h"
