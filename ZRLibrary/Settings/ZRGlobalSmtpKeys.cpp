// The key rows of ZRGlobalSmtp, expanded from ZRGlobalSmtpKeys.def.
#include "ZRGlobalSmtp.h"

namespace {

// What the settings editor says of the outbound mailer's time-outs.
constexpr const char* kMailerReceiveHelp =
    "Seconds the outbound mailer waits for each reply of a server, where this is longer than RFC 5321 4.5.3.2 "
    "asks (its waits are the floor: 5 minutes for the greeting, EHLO, MAIL and RCPT, 2 for DATA, 10 for the "
    "reply to the final dot); at most 600 counts";
constexpr const char* kMailerSendHelp =
    "Seconds the outbound mailer waits for a connection to open (15 to 600), and for each block of a message "
    "to leave where this is longer than the 3 minutes RFC 5321 4.5.3.2 asks (the floor)";

// Names the class the rows belong to while the list is expanded; it is undefined after the table
// so that the name is free again.
#define ZR_SETTINGS_OWNER ZRGlobalSmtp
#include "ZRSettingsRows.inc"
// The class header expands the same .def into fields, so a key added there gains its field and its
// row together.
const ZRSettingsKey kRows[] = {
#include "ZRGlobalSmtpKeys.def"
};
#include "ZRSettingsUndef.inc"
#undef ZR_SETTINGS_OWNER

}  // namespace

const ZRSettingsKey* ZRGlobalSmtp::Keys(size_t* count) {
  // The count is optional: a caller that wants only the rows may pass null.
  if (count) *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

std::vector<std::pair<std::string, std::string>> ZRGlobalSmtp::MailFolders() const {
  // This list is kept by hand: a new setting for a folder that holds mail must be added here, or a
  // purge will not know to keep that folder. The values are copies, so the fields stay unchanged.
  std::vector<std::pair<std::string, std::string>> folders = {
      {"Pop3 Directory", m_Pop3Directory},
      {"SmtpDone Directory", m_SmtpDoneDirectory},
      {"Spam Directory", m_SpamDirectory},
      {"Spam Reply Directory", m_SpamReplyDirectory},
      {"Spam Assassin Directory", m_SpamAssassinDirectory},
      {"Spam Assassin Reply Directory", m_SpamAssassinReplyDirectory},
      {"Virus Reply Directory", m_VirusReplyDirectory},
      {"Refused Messages Directory", m_RefusedMessagesDirectory},
      {"Banned Directory", m_BannedDirectory},
      {"Archive Directory", m_ArchiveDirectory},
  };
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [key, value] : folders) {
    if (value.empty()) continue;
    // "D:\Spam\In" becomes "D:/Spam/In". Two keys that name the same folder both stay in the
    // result.
    for (char& c : value) {
      if (c == '\\') c = '/';
    }
    kept.emplace_back(key, value);
  }
  return kept;
}
