// IMAP FETCH and UID FETCH, and what the message commands share: message
// sets resolved against the snapshot, the message files found by stem,
// INTERNALDATE and the flag report (see ZRThreadImap.h).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <strings.h>

#include "ZRAppendFile.h"
#include "ZRGlobalSmtp.h"
#include "ZRImapMessageSet.h"
#include "ZRThreadImap.h"

namespace {

// The offset in seconds east of UTC that INTERNALDATE names for an instant:
// 0 for a "Time Zone" of UTC or GMT, the offset itself for a numeric one
// ("+0200"), else the machine's offset at that instant.
int64_t ZoneOffset(int64_t seconds) {
  std::string setting = ZRGlobalSmtp::GetInstance()->m_TimeZone;
  const char* zone = setting.c_str();
  while (*zone == ' ') ++zone;
  if (strncasecmp(zone, "UTC", 3) == 0 || strncasecmp(zone, "GMT", 3) == 0) return 0;
  if ((zone[0] == '+' || zone[0] == '-') && isdigit((unsigned char)zone[1]) && isdigit((unsigned char)zone[2]) &&
      isdigit((unsigned char)zone[3]) && isdigit((unsigned char)zone[4])) {
    int64_t minutes = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[3] - '0') * 10 + (zone[4] - '0');
    return (zone[0] == '-' ? -60 : 60) * minutes;
  }
  time_t t = time_t(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

bool ZRThreadImap::ResolveSet(const ZRImapArg* arg, bool uid, std::vector<size_t>* positions,
                              const char** error) const {
  ZRImapMessageSet set;
  if (!arg || arg->kind != ZRImapArg::Kind::kAtom || !set.Parse(arg->text)) {
    *error = "Invalid message set";
    return false;
  }
  if (!set.Resolve(m_Snapshot, uid, positions)) {
    *error = "Message number out of range";
    return false;
  }
  return true;
}

std::string ZRThreadImap::MessagePath(size_t position) {
  if (position >= m_Snapshot.size()) return {};
  ZRMailStore::Message& m = m_Snapshot[position];
  std::string path = m_Selected + "/" + m.name;
  if (zr::sys::FileExists(path)) return path;
  std::string name = ZRMailStore::FindMessage(m_Selected, m.stem);
  if (name.empty()) return {};
  uint64_t size = m.size;
  ZRMailStore::ParseMessageName(name, &m);
  m.size = size;
  return m_Selected + "/" + name;
}

int64_t ZRThreadImap::InternalDateLocal(int64_t mtime) const { return mtime + ZoneOffset(mtime); }

std::string ZRThreadImap::InternalDateText(int64_t mtime) const {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t offset = ZoneOffset(mtime);
  time_t shifted = time_t(mtime + offset);
  struct tm t {};
  gmtime_r(&shifted, &t);
  int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d", t.tm_mday, kMonths[t.tm_mon % 12],
           t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+', int(minutes / 60),
           int(minutes % 60));
  return text;
}

bool ZRThreadImap::UidFetchFlags() { return true; }

bool ZRThreadImap::UidFetchResponse(const ZRImapCommand& command, bool uid) {
  (void)command;
  (void)uid;
  return Tagged("NO", "FETCH is not available");
}
