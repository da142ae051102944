// The mail-access statistics thread (see ZRThreadStatPop3.h).
#include "ZRThreadStatPop3.h"

#include <array>

#include "ZRGlobalPop3.h"

namespace {

using Value = ZRStatisticsFile::Value;
using Column = ZRStatisticsFile::Column;

constexpr int32_t kFamily = ZR_SHARE_FAMILY_POP3;

constexpr auto kCounterColumns = ZRStatisticsFile::Join(
    ZRStatisticsFile::ResourceColumns(kFamily),
    std::array<Column, 4>{{{"Pop3;", ZR_SHARE_POP3, Value::kCurrent},
                           {"Imap;", ZR_SHARE_IMAP, Value::kCurrent},
                           {"Http;", ZR_SHARE_HTTP, Value::kCurrent},
                           {"News;", ZR_SHARE_NEWS, Value::kCurrent}}},
    ZRStatisticsFile::ThreadColumns(kFamily),
    std::array<Column, 8>{{{"Pop3 Maximum;", ZR_SHARE_POP3, Value::kMaximum},
                           {"Imap Maximum;", ZR_SHARE_IMAP, Value::kMaximum},
                           {"Http Maximum;", ZR_SHARE_HTTP, Value::kMaximum},
                           {"News Maximum;", ZR_SHARE_NEWS, Value::kMaximum},
                           {"Pop3 Total;", ZR_SHARE_POP3, Value::kTotal},
                           {"Imap Total;", ZR_SHARE_IMAP, Value::kTotal},
                           {"Http Total;", ZR_SHARE_HTTP, Value::kTotal},
                           {"News Total;", ZR_SHARE_NEWS, Value::kTotal}}},
    ZRStatisticsFile::SocketFigures(kFamily));
static_assert(kCounterColumns.size() + 1 == ZRThreadStatPop3::kColumns, "the date and 27 counters");

}  // namespace

ZRThreadStatPop3::ZRThreadStatPop3(int, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThreadStatistics({"ZRThreadStatPop3", "POP3", "STATPOP3", kCounterColumns}, name, manager, autoDelete) {}

ZREvent& ZRThreadStatPop3::StopEvent() { return ZRGlobalPop3::GetInstance()->m_EventStopThreads; }

ZREvent& ZRThreadStatPop3::WakeEvent() { return ZRGlobalPop3::GetInstance()->m_EventStatistic; }

int32_t ZRThreadStatPop3::LoopSeconds() { return ZRGlobalPop3::GetInstance()->m_StatisticLoop; }
