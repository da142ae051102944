// The SMTP load-test dialogue (see ZRTestSmtpThread.h).
#include "ZRTestSmtpThread.h"

#include "ZRGlobalSmtp.h"
#include "ZRLocalIdentity.h"
#include "ZRRtlDate.h"

// Sends one test mail per client through an SMTP session, or stops short of the mail body when
// simulating. RunDialogue fixes the sender and the step order, MessageText builds the body, and
// JudgeLine rates a reply by its first digit. The text and the final dot are written without
// reading a reply, so the answer to the message is collected in a pass of its own.
ZRTestSmtpThread::ZRTestSmtpThread(ZRThreadManager* manager) : ZRTestThreadBase(manager, 25) {}

std::string ZRTestSmtpThread::MessageText(const std::string& destination) {
  char date[128] = {};
  ZREmailDate(date, sizeof date, ZRGlobalSmtp::GetInstance()->m_TimeZone.c_str());
  return "From: " + destination + "\r\n" + "To: " + destination + "\r\n" + "Date: " + date + "\r\n" +
         "Subject: Mail Test To " + destination + "\r\n" + "Content-Type: text/plain; charset=iso-8859-1\r\n" +
         "Content-Transfer-Encoding: 8bit\r\n" + "X-Ova-Mailer: Mail Tester\r\n" + "\r\n" +
         "This is a Simple Mail for Testing Purpose.\r\n";
}

void ZRTestSmtpThread::RunDialogue() {
  char sender[kTextSize] = {};
  ZRLocalIdentity::MailFromEquivalence(m_Destination.c_str(), sender, sizeof sender);
  if (!*sender) snprintf(sender, sizeof sender, "%s", m_Destination.c_str());
  OpenClients();
  RunStep("[HELO]", "HELO " + m_Host, true);
  if (m_bTLS) UpgradeClients("[STARTTLS]", "STARTTLS");
  RunStep("[MAIL FROM]", std::string("MAIL FROM: <") + sender + ">", true);
  RunStep("[RCPT TO]", "RCPT TO: <" + m_Destination + ">", true);
  if (!m_bSimulate) {
    RunStep("[DATA]", "DATA", true);
    RunStep("[TEXT]", MessageText(m_Destination), false);
    // WriteResponse adds the last CR LF, so "\r\n.\r\n" goes out: SMTP ends the message at a dot
    // alone on its line.
    RunStep("[.]", "\r\n.", false);
    ReadStep("[DATA STATUS]");
  }
  Pause();
  RunStep("[QUIT]", "QUIT", true);
  CloseClients();
}

int ZRTestSmtpThread::JudgeLine(const char*, const std::string& line) {
  // The 354 that answers DATA passes through the '3'.
  if (!line.empty() && (line[0] == '2' || line[0] == '3')) return int(line.size());
  SetLastError(line);
  return -1;
}
