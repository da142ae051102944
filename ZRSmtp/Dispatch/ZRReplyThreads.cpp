// The reply threads (see ZRReplyThreads.h).
#include "ZRReplyThreads.h"

#include <climits>
#include <strings.h>
#include <vector>

#include "ZRDirList.h"
#include "ZREmail.h"
#include "ZRFileSys.h"
#include "ZRInternicRanges.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRMailStore.h"
#include "ZRPlainTables.h"
#include "ZRReplyWhoIs.h"
#include "ZRSmtpSpool.h"
#include "ZRTableRegistry.h"

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

using G = ZRGlobalSmtp;

}  // namespace

const ZRReplyKind ZRReplySpam::kKind = {
    "ZRReplySpam", &G::m_SpamReplyMethod, &G::m_SpamDirectory, &G::m_EventReplySpam, "REPLYSPAM", true,
    &G::m_SpamSendAutoMethod, &G::m_SpamReplyDirectory, &G::m_SpamReplyTemplate, "RSP: ",
    "RSP: Reply Spam Thread ", "RSP: Terminating Anti Spam Thread..."};
const ZRReplyKind ZRReplySpamSA::kKind = {
    "ZRReplySpamSA", &G::m_SpamAssassinReplyMethod, &G::m_SpamAssassinDirectory, &G::m_EventReplySpamSA,
    "REPLYSPAMSA", true, &G::m_SpamAssassinSendAutoMethod, &G::m_SpamAssassinReplyDirectory,
    &G::m_SpamReplyTemplate, "RSP: ", "RSP: Reply Spam SA Thread ", "RSP: Terminating Anti Spam Thread..."};
const ZRReplyKind ZRReplyVirus::kKind = {
    "ZRReplyVirus", &G::m_VirusReplyMethod, &G::m_VirusReplyDirectory, &G::m_EventReplyVirus, "REPLYVIRUS", false,
    nullptr, nullptr, &G::m_VirusReplyTemplate, "RVI: ", "RVI: Reply Virus Thread ",
    "RVI: Terminating Anti Virus Thread..."};
const ZRReplyKind ZRReplyDangerous::kKind = {
    "ZRReplyDangerous", &G::m_ReplyToDangerous, &G::m_RefusedMessagesDirectory, &G::m_EventReplyDangerous,
    "REPLYDANGER", false, nullptr, nullptr, &G::m_RefusedReplyTemplate, "RDG: ",
    "RDG: Reply Refused Files Thread ", "RDG: Terminating Dangerous Files Thread..."};

ZRReplyThread::ZRReplyThread(const ZRReplyKind& kind, int identifier, const char* name, ZRThreadManager* manager,
                             bool autoDelete)
    : ZRSmtpSpoolThread(identifier, name, manager, autoDelete), m_Kind(kind) {}

ZRReplyThread::~ZRReplyThread() {
  WriteLogDll(__FILE__, __LINE__, m_Kind.className, "%s", m_Kind.farewell);
}

void ZRReplyThread::Say(const std::string& text) const {
  WriteLogDll(__FILE__, __LINE__, m_Kind.className, "%s%s", m_Kind.tag, text.c_str());
}

ZRSmtpSpoolThread::Rhythm ZRReplyThread::GetRhythm() const {
  return {m_Kind.treatment, m_Kind.logText, &(Smtp().*m_Kind.event)};
}

int32_t ZRReplyThread::DefaultPeriod() const {
  int64_t period = int64_t(Smtp().m_DispatcherTimer) * 2;
  return period > INT32_MAX ? INT32_MAX : int32_t(period);
}

bool ZRReplyThread::Enabled() const { return Smtp().*m_Kind.enabled != 0; }

bool ZRReplyThread::Unanswered(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string type = name.substr(dot + 1);
  return strcasecmp(type.c_str(), "in") == 0 || strcasecmp(type.c_str(), "in_") == 0;
}

void ZRReplyThread::PassBeforeMutex() {
  if (m_Kind.spam) {
    // The blind copies of the complaints go to this user: never spam.
    ZRGenericHandlerContext context;
    auto& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
    int32_t row = users.FindI(&context, 0, Smtp().m_AntiSpamEmail.c_str());
    if (row >= 0) users.Set(&context, row, 4, "1");
  }
  TreatDirectory(zrsmtp::SettingPath(Smtp().*m_Kind.directory));
}

void ZRReplyThread::TreatDirectory(const std::string& directory) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(directory, "*.in*", &entries);
  for (const zr::sys::ListedEntry& e : entries) {
    if (!(e.attributes & zr::sys::kAttributeDirectory) && e.name[0] != '.' && Unanswered(e.name))
      TreatOneFile(directory + "/" + e.name);
    if (Stopping()) return;
  }
}

void ZRReplyThread::TreatOneFile(const std::string& path) {
  ZRGlobalSmtp& smtp = Smtp();
  ZRGenericHandlerContext context;
  ZRReplyWhoIs whois;
  bool found = whois.Search(&context, path.c_str(), m_Kind.spam, false);
  std::string address = whois.GetMessageAddress();
  bool complain = found;
  if (found && m_Kind.spam) {
    if (ZRCheckPrivateNetworkA(address.c_str())) {
      Say("IP Address " + address + " : Private Network");
      complain = false;
    } else if (ZRTableRegistry::Get<ZRInternicRanges>().CheckAddress(&context, address.c_str(), 'N')) {
      Say("IP Address " + address + " : Spam Reply No Action");
      complain = false;
    }
  }
  std::string abuse = whois.GetAbuseAddresses();
  std::string copy = whois.GetOtherAddresses();
  if (abuse.empty()) abuse.swap(copy);
  if (complain && abuse.empty()) {
    Say("No Contact Address for " + address);
    complain = false;
  }
  if (complain) {
    const std::string& sender = m_Kind.spam ? smtp.m_AntiSpamEmail : smtp.m_NotifyEmail;
    ZREmail mail;
    mail.SetTemplate((smtp.*m_Kind.templateName).c_str());
    mail.SetAttach(path.c_str());
    if (m_Kind.spam) {
      mail.SetSPAMIP(address.c_str());
      mail.SetAntiSpam(smtp.m_AntiSpamEmail.c_str());
    } else if (m_Kind.enabled == &G::m_VirusReplyMethod) {
      mail.SetVirusIP(address.c_str());
    } else {
      mail.SetRefusedIP(address.c_str());
    }
    mail.SetWhoIs(whois.GetResultFile());
    mail.SetNotify(smtp.m_NotifyEmail.c_str());
    mail.SetFROM(sender.c_str());
    mail.SetRCPT(abuse.c_str());
    mail.SetEmail(abuse.c_str(), copy.c_str(), sender.c_str());
    if (m_Kind.spam && smtp.*m_Kind.sendAuto == 0) {
      // Held for review: written into the REPLY folder, never queued.
      std::string review = zrsmtp::SettingPath(smtp.*m_Kind.reviewDirectory);
      zr::sys::MakeSharedFolder(review);
      mail.SetDirectory(review.c_str());
      mail.SetRCPT();
    }
    // An answer that could not be written waits for the next pass: the
    // message stays unanswered.
    if (!mail.SendEmail(false, false, nullptr)) {
      Say(std::string("Unable to Queue the Answer for ") + ZRFindFileName(path.c_str()));
      return;
    }
  }
  MarkAnswered(path);
}

void ZRReplyThread::MarkAnswered(const std::string& path) {
  std::string target = path.substr(0, path.rfind('.')) + ".in_w";
  if (zr::sys::RenameNoReplace(path, target)) {
    // The sessions that keep the folder's state look again.
    ZRMailStore::NoteChange(path.substr(0, path.rfind('/')));
    return;
  }
  Say("Unable to move file " + path);
  Say("            to file " + target);
}
