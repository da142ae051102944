// The bulk-sending conversation and its worker against a scripted SMTP
// server (protocol_fake.py): the generated and the own header, the dot
// doubling, the refusals and their texts, and a list that stops at its
// first refused entry.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRProtocolFake.h"
#include "ZRSendMessage.h"

namespace {

using zr::test::ProtocolFake;

// The body lines are chosen for the dot rule of SMTP: a line that starts with a dot is sent with
// one more, so "." travels as ".." and "..two" as "...two". A single dot sent as it is would end
// the message early. The empty line must survive as well.
ZRSendMailMessage Message(int port) {
  ZRSendMailMessage m;
  m.server = "127.0.0.1";
  m.port = port;
  m.from = "Sales Desk <sales@example.org>";
  m.lines = {"Hello,", ".", ".x", "..two", "", "end"};
  return m;
}

TEST(ZRSendMessage, GeneratedHeaderAndBodyArriveAsWritten) {
  ProtocolFake fake("smtp");
  // The setting lives in a singleton shared by the tests, so each test that compares mailer lines
  // sets it itself.
  ZRGlobalSmtp::GetInstance()->m_HideSoftwareTitle = 0;
  ZRSendResult result = SendMessageTo(Message(fake.port), "Bob <bob@example.net>");
  ASSERT_TRUE(result.sent) << result.error;
  std::string lines = fake.Lines();
  // Searched as one piece, so the order of the commands counts too. The leading 1 is the number of
  // the connection. The envelope carries the bare addresses, while the header fields below keep
  // the display names.
  EXPECT_NE(lines.find("1 HELO 127.0.0.1\n1 MAIL FROM: <sales@example.org>\n1 RCPT TO: <bob@example.net>\n1 DATA\n"),
            std::string::npos) << lines;
  EXPECT_NE(lines.find("1 QUIT\n"), std::string::npos);
  std::string message = fake.Message(1);
  for (const char* field : {"Reply-To: Sales Desk <sales@example.org>\r\n", "To: Bob <bob@example.net>\r\n",
                            "Subject: Message From Sales Desk <sales@example.org>\r\n",
                            "Content-Type: text/plain; charset=iso-8859-1\r\n", "X-Mailer: Quillmere\r\n",
                            "X-Ova-Mailer: Tessaron Mail Mailer\r\n"})
    EXPECT_NE(message.find(field), std::string::npos) << field;
  // The body as typed: the receiver removes the doubled dots again.
  EXPECT_NE(message.find("\r\n\r\nHello,\r\n.\r\n.x\r\n..two\r\n\r\nend\r\n"), std::string::npos) << message;
}

TEST(ZRSendMessage, AnOwnHeaderGetsTheEntryInPlaceOfItsToLines) {
  ProtocolFake fake("smtp");
  ZRGlobalSmtp::GetInstance()->m_HideSoftwareTitle = 0;
  ZRSendMailMessage m = Message(fake.port);
  // The lines up to the first empty one are now the header, and no header is generated.
  m.includesHeader = true;
  // The old recipient field is in lower case and runs on into an indented line; both lines have to
  // go. The new field is placed after From, and a line that looks like a field in the body is left
  // alone.
  m.lines = {"to: old@example.com,", "  other@example.com", "From: me@example.org", "Subject: own", "", "body",
             "To: stays in the body"};
  ASSERT_TRUE(SendMessageTo(m, "new@example.net").sent);
  EXPECT_EQ(fake.Message(1),
            "From: me@example.org\r\nTo: new@example.net\r\nSubject: own\r\nX-Ova-Mailer: Tessaron Mail Mailer\r\n"
            "\r\nbody\r\nTo: stays in the body\r\n\r\n");
}

TEST(ZRSendMessage, FailuresNameWhatWentWrong) {
  ProtocolFake refusing("smtp");
  refusing.Script(R"({"RCPT": ["550 5.1.1 no such user"]})");
  ZRSendResult result = SendMessageTo(Message(refusing.port), "x@example.net");
  EXPECT_FALSE(result.sent);
  // The server's reply becomes the error text, without its line end.
  EXPECT_EQ(result.error, "550 5.1.1 no such user");
  EXPECT_EQ(refusing.Lines().find("QUIT"), std::string::npos);  // broken off without QUIT

  ProtocolFake closing("smtp");
  // With null scripted for DATA there is no reply to read, so the error comes from the reading
  // side. Only its beginning is compared.
  closing.Script(R"({"DATA": null})");
  result = SendMessageTo(Message(closing.port), "x@example.net");
  EXPECT_EQ(result.error.rfind("Read Error: ", 0), 0u) << result.error;

  int port = 0;
  {
    // The inner block ends this server before the connection is tried, which leaves a port number
    // with nobody listening.
    ProtocolFake gone("smtp");
    port = gone.port;
  }
  result = SendMessageTo(Message(port), "x@example.net");
  EXPECT_EQ(result.error, "Unable To Connect to Server");
}

// The third of five refused: two sent, the refusal reported, the last two
// never connected.
TEST(ZRSendMessage, TheWorkerStopsAtTheFirstRefusedEntry) {
  ProtocolFake fake("smtp");
  fake.Script(R"({"RCPT#3": ["550 mailbox unavailable"]})");
  ZRSendMailWorker worker;
  // Both spies are connected before Start, so that no early signal is missed.
  QSignalSpy sent(&worker, &ZRSendMailWorker::entrySent);
  QSignalSpy finished(&worker, &ZRSendMailWorker::finished);
  ASSERT_TRUE(worker.Start(Message(fake.port), {"a@x.org", "b@x.org", "c@x.org", "d@x.org", "e@x.org"}));
  EXPECT_FALSE(worker.Start(Message(fake.port), {"z@x.org"}));  // one list at a time
  // Waiting runs the event loop, through which the worker's signals can arrive, and gives up after
  // 20 seconds.
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_EQ(sent.count(), 2);
  // finished carries the number of entries sent and then the error text.
  EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
  EXPECT_EQ(finished.at(0).at(1).toString(), "550 mailbox unavailable");
  std::string lines = fake.Lines();
  // A fourth connection would mean that the worker went on after the refusal.
  EXPECT_EQ(lines.find("4 open"), std::string::npos) << lines;
  EXPECT_NE(lines.find("3 RCPT TO: <c@x.org>"), std::string::npos);
}

}  // namespace
