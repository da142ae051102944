// The program entry of ZRPop3 (see ZRPop3CommandLine.h).
#include "ZRPop3CommandLine.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <strings.h>
#include <thread>
#include <unistd.h>

#include "ServicePop3.h"
#include "ZRCOMClient.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRLibRtl.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMem.h"
#include "ZRPop3Import.h"
#include "ZRPop3MailSender.h"
#include "ZRPop3Statistics.h"
#include "ZRPop3TlsTest.h"
#include "ZRShare.h"
#include "ZRSmtpCommandLine.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpUtility.h"
#include "ZRTableRegistry.h"

namespace {

using Load = ZRPop3CommandLine::Load;

constexpr int kServiceWaitMs = 2000;
constexpr int kExitWaitMs = 100;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int Result(bool ok) { return ok ? 0 : 1; }

ServicePop3& Service() { return *ServicePop3::GetInstance(); }

// --- service control ---------------------------------------------------------------------

int InstallOnly(int argc, char** argv) {
  if (argc >= 3) zr::sys::IniPutString("Pop3 Service", "Directory", argv[2], "win.ini");
  bool ok = Service().Install(true, true);
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int Remove(int, char**) {
  bool ok = Service().Remove();
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int Restart(int, char**) {
  ZRPop3CommandLine::Prepare(Load::kPop3Tables);
  bool stopped = Service().Stop();
  SleepMs(ZRGlobalPop3::GetInstance()->m_Pop3RestartDelay * 1000);
  bool started = Service().Start();
  SleepMs(kServiceWaitMs);
  return Result(stopped && started);
}

int Start(int, char**) {
  bool ok = Service().Start();
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int InstallStart(int, char**) {
  bool ok = Service().Install(true, true);
  SleepMs(kServiceWaitMs);
  ok = Service().Start() && ok;
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int StopRemove(int, char**) {
  bool ok = Service().Stop();
  SleepMs(kServiceWaitMs);
  ok = Service().Remove() && ok;
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int Stop(int, char**) {
  bool ok = Service().Stop();
  SleepMs(kServiceWaitMs);
  return Result(ok);
}

int Pause(int, char**) { return Result(Service().Pause()); }
int Continue(int, char**) { return Result(Service().Continue()); }
int Debug(int, char**) { return Result(Service().StartRun()); }

// --- diagnostics ---------------------------------------------------------------------------

// Where the host is, and whether it and its domain are this machine's.
int HostLookup(const char* host, bool reverse) {
  char address[INET_ADDRSTRLEN] = {};
  if (!zrsmtp::GetHostByName(host, address, sizeof address)) {
    printf("Host Name '%s' is [%s]\r\n", host, "0.0.0.0");
    return 1;
  }
  printf("Host Name '%s' is [%s]\r\n", host, address);
  if (reverse) {
    char name[128] = {};
    uint32_t a = ZRInetAddr(address);
    ZRGetHostName(&a, name, sizeof name);
    printf("Host Name Found '%s'\r\n", name);
  }
  ZRSmtpUtility utility;
  printf(utility.CheckIfHostIsLocal(host) ? "Host %s is Local\r\n" : "Host %s is Not Local\r\n", host);
  printf(utility.CheckIfDomainIsLocal(host) ? "Domain %s is Local\r\n" : "Domain %s is Not Local\r\n", host);
  return 0;
}

int HostAddr(int, char** argv) { return HostLookup(argv[2], false); }
int HostName(int, char** argv) { return HostLookup(argv[2], true); }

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

int Mail(int argc, char** argv) { return ZRPop3MailSender::SendMailCommand(argc, argv, stdout); }
int ImportMessages(int, char** argv) {
  return Result(ZRPop3Import::ImportMessages(argv[2], argv[3], argv[4], stdout));
}
int ImportUsers(int, char** argv) { return Result(ZRPop3Import::ImportUsers(argv[2], stdout)); }
int CreateSmtpUsers(int, char** argv) { return Result(ZRPop3Import::CreateSmtpUsers(argv[2], stdout)); }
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
int ZeroStats(int, char**) {
  ZRShareZeroes();
  return 0;
}

int Version(int, char**) {
  printf("Version: %s\r\n", ServicePop3::kVersion);
  printf("Date:    %s %s\r\n", "Tue Apr 27 19:20", "2010");
  printf("Build:   %s\r\n", "1780");
  return 0;
}

int Help(int, char**) {
  ZRPop3CommandLine::PrintUsage();
  printf("Hit a Key to exit :");
  fflush(stdout);
  if (isatty(STDIN_FILENO)) getchar();
  printf("\r\n");
  return 0;
}

// The switches, in the order they are tried.
constexpr ZRPop3CommandLine::Switch kSwitches[] = {
    {"installonly", 0, "Pop3 Service - Installing...\r\n", Load::kNothing, false, &InstallOnly},
    {"remove", 0, "Pop3 Service - Removing...\r\n", Load::kNothing, false, &Remove},
    {"restart", 0, "Pop3 Service - Stopping and Starting...\r\n", Load::kNothing, false, &Restart},
    {"start", 0, "Pop3 Service - Starting...\r\n", Load::kNothing, false, &Start},
    {"installstart", 0, "Pop3 Service - Installing and Starting...\r\n", Load::kNothing, false, &InstallStart},
    {"Install", 0, "Pop3 Service - Installing and Starting...\r\n", Load::kNothing, false, &InstallStart},
    {"stopremove", 0, "Pop3 Service - Stopping and Removing...\r\n", Load::kNothing, false, &StopRemove},
    {"Uninstall", 0, "Pop3 Service - Stopping and Removing...\r\n", Load::kNothing, false, &StopRemove},
    {"stop", 0, "Pop3 Service - Stopping...\r\n", Load::kNothing, false, &Stop},
    {"pause", 0, "Pop3 Service - Pausing...\r\n", Load::kNothing, false, &Pause},
    {"continue", 0, "Pop3 Service - Continuing...\r\n", Load::kNothing, false, &Continue},
    {"debug", 0, "Pop3 Service - Debugging...\r\n", Load::kNothing, false, &Debug},
    {"hostaddr", 1, "", Load::kSettings, false, &HostAddr},
    {"hostname", 1, "", Load::kSettings, false, &HostName},
    {"mail", 0, "Pop3 Service - Mail...\r\n", Load::kAllTables, false, &Mail},
    {"importmessages", 3, "Pop3 Service - Importing Messages...\r\n", Load::kPop3Tables, true, &ImportMessages},
    {"importusers", 1, "Pop3 Service - Importing Users...\r\n", Load::kPop3Tables, true, &ImportUsers},
    {"createsmtpusers", 1, "Pop3 Service - Create Smtp Users...\r\n", Load::kAllTables, true, &CreateSmtpUsers},
    {"testschannelserver", 0, "", Load::kSettings, false, &TestTlsServer},
    {"testschannelclient", 0, "", Load::kSettings, false, &TestTlsClient},
    {"testdigest", 0, "Pop3 Service - Test Digest...\r\n", Load::kAllTables, true, &TestDigest},
    {"stats", 0, "", Load::kNothing, false, &Stats},
    {"xmlstats", 0, "", Load::kNothing, false, &XmlStats},
    {"zerostats", 0, "", Load::kNothing, false, &ZeroStats},
    {"zeroshare", 0, "", Load::kNothing, false, &ZeroStats},
    {"testzrmem", 0, "", Load::kNothing, false, &TestMem},
    {"checklocal", 1, "", Load::kNothing, false, &CheckLocal},
    {"testcrash", 0, "", Load::kNothing, false, &TestCrash},
    {"testcrashdll", 0, "", Load::kNothing, false, &TestCrashDll},
    {"version", 0, "", Load::kNothing, false, &Version},
    {"help", 0, "", Load::kNothing, false, &Help},
};

// The word after its first character ("-x", "/x" and "+x" are all "x").
const char* SwitchWord(const char* argument) { return argument && *argument ? argument + 1 : ""; }

}  // namespace

const ZRPop3CommandLine::Switch* ZRPop3CommandLine::Switches(size_t* count) {
  if (count) *count = std::size(kSwitches);
  return kSwitches;
}

const ZRPop3CommandLine::Switch* ZRPop3CommandLine::Find(const char* argument) {
  const char* word = SwitchWord(argument);
  for (const Switch& s : kSwitches) {
    if (strcasecmp(word, s.word) == 0) return &s;
  }
  return nullptr;
}

void ZRPop3CommandLine::Prepare(Load load) {
  if (load == Load::kNothing) return;
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", true, true);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, true);
  if (load == Load::kSettings) return;
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);
  zrsmtp::LoadFiles("ZRPop3Server", true, "ZRSmtpServer", load == Load::kAllTables);
}

void ZRPop3CommandLine::PrintUsage() {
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
      "Pop3 Service -version",
      "Pop3 Service -mail -from email -to email -h host -p port -s subject -m message",
  };
  printf("Pop3 Service - Pop3 Service Program\r\n");
  printf("\r\n");
  printf("Usage is :\r\n");
  for (const char* line : kUsage) printf("%s\r\n", line);
  printf("\r\n");
  printf("Example:\r\n");
  printf("Pop3 Service -installonly \"/opt/quillmere\" \r\n");
  printf("Pop3 Service -importmessages MBOX/Imported /tmp/export *.msg\r\n");
  printf("\r\n");
  printf("To Extract users from Active Directory you can do :\r\n");
  printf("\tldifde -r \"(objectClass=user)\" -f output1.ldf\r\n");
  printf("\tfindstr CN=Users output1.ldf >output2.txt\r\n");
  printf("\tfindstr dn: output2.txt >output3.txt\r\n");
  printf(" Then Import this file -importusers\r\n");
  printf(" And Create associated Smtp Users with -createsmtpusers\r\n");
}

int ZRPop3CommandLine::Run(int argc, char** argv) {
  if (argc >= 3 && strcasecmp(SwitchWord(argv[1]), "restart") == 0 &&
      strcasecmp(SwitchWord(argv[2]), "automatic") == 0) {
    return ZRSmtpCommandLine::RestartAutomatic();
  }
  ZRCOMClient::CreateGlobalInstance();
  ServicePop3::GetInstance();
  tzset();
  const Switch* command = argc >= 2 ? Find(argv[1]) : nullptr;
  if (!command) {
    printf("Pop3 Service - Service Launching...\r\n");
    fflush(stdout);
    return Service().Launch();
  }
  if (argc - 2 < command->needs) return 1;
  if (command->bannerAfterLoad) Prepare(command->load);
  printf("%s", command->banner);
  fflush(stdout);
  if (!command->bannerAfterLoad) Prepare(command->load);
  int code = command->action(argc, argv);
  fflush(stdout);
  SleepMs(kExitWaitMs);
  return code;
}

void ZRPop3CommandLine::Exit(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}
