// Every page of the configuration tool's sheet.
#pragma once

#include "CZREmptyPage.h"
#include "CZRPage09.h"
#include "CZRTablePage.h"
