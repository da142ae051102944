// The program entry of ZRPop3 (see ZRPop3CommandLine.h).
#include "ZRPop3CommandLine.h"

#include <cstdint>
#include <cstdio>

#include "ServicePop3.h"
#include "ZRConsoleLookups.h"
#include "ZRDataClient.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMem.h"
#include "ZRPop3Import.h"
#include "ZRPop3MailSender.h"
#include "ZRPop3Statistics.h"
#include "ZRPop3TlsTest.h"
#include "ZRShare.h"
#include "ZRTableRegistry.h"

namespace {

using Load = ZRPop3CommandLine::Load;

int Result(bool ok) { return ok ? 0 : 1; }

// --- diagnostics ---------------------------------------------------------------------------

int HostAddr(int, char** argv) { return ZRConsoleLookups::HostLocality(argv[2], false); }
int HostName(int, char** argv) { return ZRConsoleLookups::HostLocality(argv[2], true); }

int CheckLocal(int, char** argv) {
  uint32_t address = ZRInetAddr(argv[2]);
  printf("Long Address\t: %08lx\r\n", static_cast<unsigned long>(address));
  uint32_t host = ZRHtoNL(address);
  printf("NetWork Address\t: %08lx\r\n", static_cast<unsigned long>(host));
  if (ZRCheckPrivateNetworkU(host)) printf("NetWork Address\t: %08lx is Local\r\n", static_cast<unsigned long>(host));
  return 0;
}

int TestMem(int, char**) {
  ZRMem mem;
  mem.Allocate(256);
  auto show = [&] {
    printf("Address: %08lx\r\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(mem.GetData())));
  };
  show();
  mem.Set("This is a Test. ");
  mem.Cat("Just a Test. ");
  mem.Cat("Let us see if it works. ");
  show();
  printf("%d(%d):'%s'\r\n", int(mem.GetSize()), int(mem.GetLength()), mem.GetData());
  mem.Format("%s is %s for %s", "EveryThing", "Clear", "EveryOne");
  show();
  printf("%d(%d):'%s'\r\n", int(mem.GetSize()), int(mem.GetLength()), mem.GetData());
  return 0;
}

// An access violation in the program's own code, for the crash reporter.
int TestCrash(int, char**) {
  static const char text[] = "Argh - This is a Crash Test - Where are the Dummies ?";
  char* volatile target = nullptr;
  for (size_t i = 0; i < sizeof text; ++i) target[i] = text[i];
  return 1;
}

int TestCrashDll(int, char**) {
  ZRTestCrash();
  return 1;
}

// RFC 2831, section 4: the user "chris" with the password "secret" must be
// in the POP3 users table for the check to succeed; the check logs.
int TestDigest(int, char**) {
  const char* challenge =
      "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,charset=utf-8";
  const char* response =
      "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
      "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
      "response=d388dad90d4bbd760a152321f2143af7,qop=auth";
  char rspauth[64] = {};
  return Result(ZRTableRegistry::Get<ZRLocalUsersPop3>().CheckUserDigestMD5(nullptr, challenge, response, rspauth,
                                                                            sizeof rspauth));
}

// --- console tools -------------------------------------------------------------------------

int Mail(int argc, char** argv) { return ZRPop3MailSender::SendMailCommand(argc, argv, stdout, stderr); }
int ImportMessages(int, char** argv) {
  return Result(ZRPop3Import::ImportMessages(argv[2], argv[3], argv[4], stdout));
}
// The tools that add rows never hang on the data server: every wait ends
// in time, the tables' loading included.
void PrepareBounded(Load load) {
  ZRDataClient::Instance().SetBound(ZRDataClient::kConsoleToolBoundMs);
  ZRPop3CommandLine::Prepare(load);
}
int ImportUsers(int, char** argv) {
  PrepareBounded(Load::kPop3Tables);
  return Result(ZRPop3Import::ImportUsers(argv[2], stdout));
}
int CreateSmtpUsers(int, char** argv) {
  PrepareBounded(Load::kAllTables);
  return Result(ZRPop3Import::CreateSmtpUsers(argv[2], stdout));
}
int TestTlsServer(int argc, char** argv) { return ZRPop3TlsTest::TestServer(argc, argv, stdout); }
int TestTlsClient(int argc, char** argv) { return ZRPop3TlsTest::TestClient(argc, argv, stdout); }

int Stats(int, char**) {
  ZRPop3Statistics::ShowStatistics(stdout);
  return 0;
}
int XmlStats(int, char**) {
  ZRPop3Statistics::ShowXmlStatistics(stdout);
  return 0;
}
// The folders of mail the mail-access settings put in force,
// "<key>=<folder>" a line (a purge keeps them).
int MailFolders(int, char**) {
  // Settings that could not be read give defaults, not the folders they name.
  std::string unusable = ZRGlobalData::UnusableSettings();
  if (!unusable.empty()) {
    fprintf(stderr, "Pop3 Service -mailfolders: %s\r\n", unusable.c_str());
    return 1;
  }
  for (const auto& [key, folder] : ZRGlobalPop3::GetInstance()->MailFolders())
    printf("%s=%s\r\n", key.c_str(), folder.c_str());
  return 0;
}

int ZeroStats(int, char**) {
  ZRShareZeroes();
  return 0;
}

// The console tools, tried after the service switches; what a tool reads
// first is its Load.
constexpr int Needs(Load load) { return int(load); }
constexpr ZRCommandSwitch kTools[] = {
    {"hostaddr", 1, "", Needs(Load::kSettings), false, &HostAddr},
    {"hostname", 1, "", Needs(Load::kSettings), false, &HostName},
    {"mail", 0, "Pop3 Service - Mail...\r\n", Needs(Load::kAllTables), false, &Mail},
    {"importmessages", 3, "Pop3 Service - Importing Messages...\r\n", Needs(Load::kPop3Tables), true, &ImportMessages},
    {"importusers", 1, "Pop3 Service - Importing Users...\r\n", Needs(Load::kNothing), false, &ImportUsers},
    {"createsmtpusers", 1, "Pop3 Service - Create Smtp Users...\r\n", Needs(Load::kNothing), false, &CreateSmtpUsers},
    {"testschannelserver", 0, "", Needs(Load::kSettings), false, &TestTlsServer},
    {"testschannelclient", 0, "", Needs(Load::kSettings), false, &TestTlsClient},
    {"testdigest", 0, "Pop3 Service - Test Digest...\r\n", Needs(Load::kAllTables), true, &TestDigest},
    {"stats", 0, "", 0, false, &Stats},
    {"xmlstats", 0, "", 0, false, &XmlStats},
    {"zerostats", 0, "", 0, false, &ZeroStats},
    {"zeroshare", 0, "", 0, false, &ZeroStats},
    {"testzrmem", 0, "", 0, false, &TestMem},
    {"checklocal", 1, "", 0, false, &CheckLocal},
    {"testcrash", 0, "", 0, false, &TestCrash},
    {"testcrashdll", 0, "", 0, false, &TestCrashDll},
    {"mailfolders", 0, "", Needs(Load::kSettings), false, &MailFolders},
};

ZRService* Service() { return ServicePop3::GetInstance(); }

void Prepare(int load) { ZRPop3CommandLine::Prepare(Load(load)); }

// A setting is all "-restart" reads: no table, so no data server to wait on.
int RestartDelaySeconds() {
  ZRPop3CommandLine::Prepare(Load::kSettings);
  return ZRGlobalPop3::GetInstance()->m_Pop3RestartDelay;
}

constexpr ZRServiceCommandLine::Program kProgram = {
    "Pop3 Service", "Pop3 Service", ServicePop3::kVersion, &Service, &Prepare, &RestartDelaySeconds,
    &ZRPop3CommandLine::PrintUsage, kTools,
};

}  // namespace

const ZRCommandSwitch* ZRPop3CommandLine::Find(const char* argument) {
  return ZRServiceCommandLine::Find(kProgram, argument);
}

void ZRPop3CommandLine::Prepare(Load load) {
  if (load == Load::kNothing) return;
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", true, true);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, true);
  if (load == Load::kSettings) return;
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);
  ZRGlobalPop3::GetInstance()->LoadFiles("ZRPop3Server", true);
  smtp->LoadFiles("ZRSmtpServer", load == Load::kAllTables);
}

void ZRPop3CommandLine::PrintUsage(FILE* out) {
  static const char* const kUsage[] = {
      "Pop3 Service -installonly [Pop3 Directory]",
      "Pop3 Service -restart",
      "Pop3 Service -start",
      "Pop3 Service -pause",
      "Pop3 Service -continue",
      "Pop3 Service -stop",
      "Pop3 Service -remove",
      "Pop3 Service -installstart",
      "Pop3 Service /Install",
      "Pop3 Service -stopremove",
      "Pop3 Service /Uninstall",
      "Pop3 Service -hostaddr hostname",
      "Pop3 Service -hostname hostaddr",
      "Pop3 Service -help",
      "Pop3 Service -debug",
      "Pop3 Service -importmessages MailBox SourceDirectory Filenames",
      "Pop3 Service -importusers Filename",
      "Pop3 Service -createsmtpusers DomainName",
      "Pop3 Service -stats",
      "Pop3 Service -xmlstats",
      "Pop3 Service -zerostats",
      "Pop3 Service -zeroshare",
      "Pop3 Service -mailfolders",
      "Pop3 Service -version",
      "Pop3 Service -mail -from email -to email -h host -p port -s subject -m message",
  };
  fprintf(out, "Pop3 Service - Pop3 Service Program\r\n");
  fprintf(out, "\r\n");
  fprintf(out, "Usage is :\r\n");
  for (const char* line : kUsage) fprintf(out, "%s\r\n", line);
  fprintf(out, "\r\n");
  fprintf(out, "Example:\r\n");
  fprintf(out, "Pop3 Service -installonly \"/opt/quillmere\" \r\n");
  fprintf(out, "Pop3 Service -importmessages MBOX/Imported /tmp/export \"*.msg\"\r\n");
  fprintf(out, "\r\n");
  fprintf(out, "To Extract users from a directory server you can do :\r\n");
  fprintf(out, "\tldapsearch -LLL -H ldaps://dc.example.test -D user@example.test -W \\\r\n");
  fprintf(out, "\t  -b CN=Users,DC=example,DC=test \"(objectClass=user)\" dn >users.txt\r\n");
  fprintf(out, " Then Import this file -importusers users.txt\r\n");
  fprintf(out, " And Create associated Smtp Users with -createsmtpusers\r\n");
}

int ZRPop3CommandLine::Run(int argc, char** argv) { return ZRServiceCommandLine::Run(kProgram, argc, argv); }

void ZRPop3CommandLine::RootStep(int argc, char** argv) { ZRServiceCommandLine::RootStep(kProgram, argc, argv); }
