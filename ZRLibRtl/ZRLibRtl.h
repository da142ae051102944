// libZRLibRtl.so: the run-time support library of the suite, a flat
// extern "C" API under undecorated names that calls nothing else of the
// suite. Each family has its own header; this one gathers them.
#pragma once

#include "ZRSys.h"
#include "ZRRtlText.h"
#if __has_include("ZRRtlEdit.h")
#include "ZRRtlEdit.h"
#endif
#if __has_include("ZRRtlCharset.h")
#include "ZRRtlCharset.h"
#endif
#if __has_include("ZRRtlEncode.h")
#include "ZRRtlEncode.h"
#endif
#if __has_include("ZRRtlDate.h")
#include "ZRRtlDate.h"
#endif
#if __has_include("ZRRtlCounter.h")
#include "ZRRtlCounter.h"
#endif
#if __has_include("ZRRtlNet.h")
#include "ZRRtlNet.h"
#endif
#if __has_include("ZRRtlFile.h")
#include "ZRRtlFile.h"
#endif
#if __has_include("ZRRtlMd5.h")
#include "ZRRtlMd5.h"
#endif
#if __has_include("ZRRtlCrypt.h")
#include "ZRRtlCrypt.h"
#endif
