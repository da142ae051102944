// The program entry of ZRSmtp (see ZRSmtpCommandLine.h).
#include "ZRSmtpCommandLine.h"

#include <cstdio>

#include "ServiceSmtp.h"
#include "ZRConsoleLookups.h"
#include "ZRDataClient.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRRuleProgram.h"
#include "ZRShare.h"
#include "ZRSmtpFileTools.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpNetTools.h"
#include "ZRSmtpUserSettings.h"

namespace {

constexpr int kLoadEverything = 1;

// --- console tools -------------------------------------------------------------------------

int Resequence(int, char** argv) { return ZRSmtpFileTools::ResequenceFolderOf(argv[2]); }
int ResequenceAll(int, char**) { return ZRSmtpFileTools::ResequenceAll(); }
int UserSettings(int argc, char** argv) {
  // A tool never hangs on the data server: every wait ends in time.
  ZRDataClient::Instance().SetBound(ZRDataClient::kConsoleToolBoundMs);
  // A call that fails while the tables load counts against the action.
  uint64_t since = ZRDataClient::Instance().Breaks();
  ZRSmtpCommandLine::LoadEverything();
  return ZRSmtpUserSettings::Run(argc, argv, since);
}

int Compile(int, char** argv) {
  ZRRuleProgram program;
  if (!program.Compile(argv[2])) {
    std::string reason = *program.GetStatus() ? program.GetErrorText() : program.GetFailure();
    fprintf(stderr, "%s\r\n", reason.c_str());
    return 1;
  }
  printf("%s\r\n", program.GetStatus());
  return 0;
}

int Lookup(int argc, char** argv) {
  return ZRConsoleLookups::Lookup(argv[2], argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "");
}
int RealName(int, char** argv) { return ZRConsoleLookups::RealName(argv[2]); }
int HostName(int, char** argv) { return ZRConsoleLookups::HostName(argv[2]); }
int Whois(int argc, char** argv) {
  return ZRSmtpNetTools::Whois(argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "");
}

int CheckSpam(int, char** argv) {
  ZRSmtpCommandLine::LoadEverything();
  zrsmtp::CheckSpam(argv[2]);
  return 0;
}

int TestShare(int, char**) {
  ZRShareGetSignature();
  ZRShareGetItemSize();
  return 0;
}

int Refresh(int, char** argv) { return ZRSmtpFileTools::Refresh(argv[2]); }
int ShowSmtpServer(int, char** argv) { return ZRSmtpNetTools::ShowSmtpServer(argv[2], argv[3]); }
int Hello(int, char**) { return ZRSmtpNetTools::Hello(); }

// The folders of mail the SMTP settings put in force, "<key>=<folder>" a
// line (a purge keeps them).
int MailFolders(int, char**) {
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", true, true);
  // Settings that could not be read give defaults, not the folders they name.
  std::string unusable = ZRGlobalData::UnusableSettings();
  if (!unusable.empty()) {
    fprintf(stderr, "Smtp Service -mailfolders: %s\r\n", unusable.c_str());
    return 1;
  }
  for (const auto& [key, folder] : smtp->MailFolders()) printf("%s=%s\r\n", key.c_str(), folder.c_str());
  return 0;
}

// The console tools, tried after the service switches.
constexpr ZRCommandSwitch kTools[] = {
    {"resequence", 1, "Smtp Service - Resequence...\r\n", 0, false, &Resequence},
    {"resequenceall", 0, "Smtp Service - Resequence All...\r\n", kLoadEverything, true, &ResequenceAll},
    {"usersettings", 0, "", 0, false, &UserSettings},
    {"compile", 1, "Smtp Service - Compile...\r\n", 0, false, &Compile},
    {"lookup", 1, "Smtp Service - Lookup...\r\n", 0, false, &Lookup},
    {"realname", 1, "Smtp Service - Real Name...\r\n", 0, false, &RealName},
    {"hostname", 1, "Smtp Service - Host Name...\r\n", 0, false, &HostName},
    {"whois", 0, "Smtp Service - Whois...\r\n", 0, false, &Whois},
    {"checkspam", 1, "Smtp Service - CheckSpam...\r\n", 0, false, &CheckSpam},
    {"testshare", 0, "", 0, false, &TestShare},
    {"refresh", 1, "Smtp Service - Refresh...\r\n", 0, false, &Refresh},
    {"showsmtpserver", 2, "Smtp Service - Show Smtp Server...\r\n", kLoadEverything, true, &ShowSmtpServer},
    {"hello", 0, "Smtp Service - Helo Smtp Server...\r\n", kLoadEverything, true, &Hello},
    {"mailfolders", 0, "", 0, false, &MailFolders},
};

ZRService* Service() { return ServiceSmtp::GetInstance(); }

void Prepare(int) { ZRSmtpCommandLine::LoadEverything(); }

// A setting is all "-restart" reads: no table, so no data server to wait on.
int RestartDelaySeconds() {
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", true, true);
  return smtp->m_SmtpRestartDelay;
}

constexpr ZRServiceCommandLine::Program kProgram = {
    "Smtp Service", "Smtp Service", ServiceSmtp::kVersion, &Service, &Prepare, &RestartDelaySeconds,
    &ZRSmtpCommandLine::PrintUsage, kTools,
};

}  // namespace

const ZRCommandSwitch* ZRSmtpCommandLine::Find(const char* argument) {
  return ZRServiceCommandLine::Find(kProgram, argument);
}

void ZRSmtpCommandLine::LoadEverything() {
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", true, true);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, true);
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);
  zrsmtp::LoadFiles("ZRPop3Server", false, "ZRSmtpServer", true);
}

void ZRSmtpCommandLine::PrintUsage(FILE* out) {
  static const char* const kUsage[] = {
      "Smtp Service -installonly [Smtp Directory]", "Smtp Service -restart", "Smtp Service -start",
      "Smtp Service -pause", "Smtp Service -continue", "Smtp Service -stop", "Smtp Service -remove",
      "Smtp Service -installstart", "Smtp Service /Install", "Smtp Service -stopremove", "Smtp Service /Uninstall",
      "Smtp Service -help", "Smtp Service -debug", "Smtp Service -resequence filenames",
      "Smtp Service -resequenceall", "Smtp Service -lookup server type item",
      "Smtp Service -compile messagesrules.rules", "Smtp Service -whois address [server [parameters] ]",
      "Smtp Service -checkspam filename", "Smtp Service -refresh files", "Smtp Service -usersettings help",
      "Smtp Service -showsmtpserver domain router", "Smtp Service -hello", "Smtp Service -mailfolders", "Smtp Service -version",
  };
  fprintf(out, "Smtp Service - Smtp Service Program\r\n");
  fprintf(out, "\r\n");
  fprintf(out, "Usage is :\r\n");
  for (const char* line : kUsage) fprintf(out, "%s\r\n", line);
  fprintf(out, "\r\n");
  fprintf(out, "Example:\r\n");
  fprintf(out, "Smtp Service -installonly \"/opt/quillmere\" \r\n");
}

int ZRSmtpCommandLine::Run(int argc, char** argv) { return ZRServiceCommandLine::Run(kProgram, argc, argv); }

void ZRSmtpCommandLine::RootStep(int argc, char** argv) { ZRServiceCommandLine::RootStep(kProgram, argc, argv); }
