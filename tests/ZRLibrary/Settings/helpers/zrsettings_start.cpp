// Starts like a program of the suite: reads both settings objects with the
// first-time flag on, then writes what is in force to the report file.
//   zrsettings_start <report> <order: ps|sp> <worker objects: 0|1>
#include <cstdio>
#include <cstring>
#include <string>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRKernelObjects.h"
#include "ZRMessagesTable.h"

namespace {

// Dumps the state that two settings singletons reach after a first-time read, one "name=value"
// line per item, so a caller can compare runs. ReadParameters runs on both objects before anything
// is printed, in the order the second argument picks. The probe here finds a named kernel object
// by trying to open it as an event, then a mutex, then a semaphore, and closes the handle it got.
// The exit code tells how far the run came: 2 for missing arguments, 3 for an unwritable report, 1
// when saving the reply entries fails, 0 otherwise.
bool Exists(const char* name) {
  zr::sys::Handle h = zr::sys::OpenEvent(name);
  if (!h) h = zr::sys::OpenMutex(name);
  if (!h) h = zr::sys::OpenSemaphore(name);
  if (!h) return false;
  zr::sys::CloseHandle(h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  bool worker = strcmp(argv[3], "1") == 0;
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  // Only the exact word "ps" reads POP3 first; any other word gives the SMTP-first order.
  if (strcmp(argv[2], "ps") == 0) {
    pop3->ReadParameters("ZRPop3Server", true, worker);
    smtp->ReadParameters("ZRSmtpServer", true, worker);
  } else {
    smtp->ReadParameters("ZRSmtpServer", true, worker);
    pop3->ReadParameters("ZRPop3Server", true, worker);
  }
  FILE* out = fopen(argv[1], "w");
  if (!out) return 3;
  fprintf(out, "postmaster=%s\n", ZRGlobalData::Postmaster().c_str());
  fprintf(out, "config=%s\n", ZRGlobalData::ConfigDirectory().c_str());
  fprintf(out, "pop3 dnsbl=%d\n", pop3->m_Pop3DnsBlThreadCount);
  fprintf(out, "pop3 starttls=%d\n", pop3->m_EnablePop3StartTls);
  fprintf(out, "imap starttls=%d\n", pop3->m_EnableImapStartTls);
  fprintf(out, "smtp starttls=%d\n", smtp->m_EnableSmtpStartTls);
  fprintf(out, "mailers=%d\n", smtp->m_ThreadMailerCount);
  fprintf(out, "retrievers=%d\n", smtp->m_ThreadRetrieverCount);
  fprintf(out, "notify phase=%d\n", smtp->m_MailerNotifyPhase);
  fprintf(out, "dyndns refresh time=%d\n", smtp->m_DynDnsRefreshTime);
  fprintf(out, "smtp password=%s\n", smtp->m_SmtpAuthPassword.c_str());
  fprintf(out, "dyndns password=%s\n", smtp->m_DynDnsPassword.c_str());
  fprintf(out, "spam directory=%s\n", smtp->m_SpamDirectory.c_str());
  fprintf(out, "messages file=%s\n", ZRGlobalData::FilePath("Messages Filename").c_str());
  const char* objects[] = {
      "Global\\ZRSmtp - Smtp Mail 0000 Event",      "Global\\ZRSmtp - Smtp Mail 0095 Event",
      "Global\\ZRSmtp - Smtp Mail 0096 Event",      "Global\\ZRSmtp - Retriever Mail 0007 Event",
      "Global\\ZRSmtp - Retriever Mail 0008 Event", "Global\\ZRSmtp - Smtp Serialize Mutex",
      "Global\\ZRPop3 - Pop3 Serialize Mutex",      "Global\\ZRSmtp - Count Anti Virus Semaphore",
      "Global\\ZRSmtp - Stop Threads Event",        "Global\\ZRPop3 - Stop Threads Event",
      "Global\\ZROva - OpenSSL Mutex Accept",
  };
  for (const char* name : objects) fprintf(out, "object %s=%d\n", name, Exists(name) ? 1 : 0);
  fprintf(out, "reply 4=%s\n", ZRMessagesTable::GetInstance()->GetMessage(4, "421 Unsuffisant Resource\\r\\n"));
  // The report is closed before the save, so it is complete on disk even when the program ends
  // with 1.
  fclose(out);
  return ZRMessagesTable::GetInstance()->SaveEntries(".smtp") ? 0 : 1;
}
