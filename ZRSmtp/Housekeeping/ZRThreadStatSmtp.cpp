// The SMTP statistics thread (see ZRThreadStatSmtp.h).
#include "ZRThreadStatSmtp.h"

#include <array>

#include "ZRGlobalSmtp.h"

namespace {

using Value = ZRStatisticsFile::Value;
using Column = ZRStatisticsFile::Column;

constexpr int32_t kFamily = ZR_SHARE_FAMILY_SMTP;

// The order here is the order of the joined columns. One counter can fill several of them:
// ZR_SHARE_SMTP appears as a current value, a maximum and a total, told apart only by the Value
// kind.
constexpr auto kCounterColumns = ZRStatisticsFile::Join(
    ZRStatisticsFile::ResourceColumns(kFamily),
    std::array<Column, 2>{{{"Smtp;", ZR_SHARE_SMTP, Value::kCurrent}, {"Ldap;", ZR_SHARE_LDAP, Value::kCurrent}}},
    ZRStatisticsFile::ThreadColumns(kFamily),
    std::array<Column, 4>{{{"Smtp Maximum;", ZR_SHARE_SMTP, Value::kMaximum},
                           {"Ldap Maximum;", ZR_SHARE_LDAP, Value::kMaximum},
                           {"Smtp Total;", ZR_SHARE_SMTP, Value::kTotal},
                           {"Ldap Total;", ZR_SHARE_LDAP, Value::kTotal}}},
    ZRStatisticsFile::SocketFigures(kFamily),
    std::array<Column, 4>{{{"Smtp Tried;", ZR_SHARE_MAIL_TRIED, Value::kTotal},
                           {"Smtp Sent;", ZR_SHARE_MAIL_DONE, Value::kTotal},
                           {"Retrieve Attempted;", ZR_SHARE_RETR_TRIED, Value::kTotal},
                           {"Retrieve Messages;", ZR_SHARE_RETR_DONE, Value::kTotal}}});
// The 2 + 4 + 4 columns written out above leave 15 for the three library groups; 25 plus the date
// gives 26. Adding or removing a column without changing kColumns stops the build.
static_assert(kCounterColumns.size() + 1 == ZRThreadStatSmtp::kColumns, "the date and 25 counters");

}  // namespace

// The thread number is accepted but not used.
ZRThreadStatSmtp::ZRThreadStatSmtp(int, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThreadStatistics({"ZRThreadStatSmtp", "SMTP", "STATSMTP", kCounterColumns}, name, manager, autoDelete) {}

ZREvent& ZRThreadStatSmtp::StopEvent() { return ZRGlobalSmtp::GetInstance()->m_EventStopThreads; }

ZREvent& ZRThreadStatSmtp::WakeEvent() { return ZRGlobalSmtp::GetInstance()->m_EventStatistic; }

// Read from the settings at each call, so a changed value counts from the next call on.
int32_t ZRThreadStatSmtp::LoopSeconds() { return ZRGlobalSmtp::GetInstance()->m_StatisticLoop; }
