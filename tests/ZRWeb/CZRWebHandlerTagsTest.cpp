// The replacement tags: guards, escaping, the password pages, the message
// actions and the service pages.
#include <gtest/gtest.h>

#include <string>

#include "ZRWebTestSupport.h"

namespace {

using zr::test::Request;
using zr::test::SessionOf;
using zr::test::WebAnswer;

// A signed-in cookie header for the user.
std::string SignedIn(const std::string& user, const std::string& password) {
  WebAnswer in = Request("listofmessages.srf", "", "POST", "QVUSERNAME=" + user + "&QVPASSWORD=" + password);
  return "QVUSERNAME=" + user + "; QVSESSION=" + SessionOf(in);
}

TEST(CZRWebHandlerTags, EchoedRequestTextsAreEscapedAndPasswordsMasked) {
  WebAnswer answer = Request("ZRWeb.srf", "{{ListOfVariables}}{{ListOfCookies}}", "GET",
                             "name=%3Cscript%3Ealert(1)%3C%2Fscript%3E&QVPASSWORD=secret&%22q%22=%27v%27",
                             "c=%3Cb%3E<i>; NEWPASSWORD=hidden");
  EXPECT_EQ(answer.body,
            "<H2>Variables</H2>\r\n<TABLE>\r\n"
            "<TR><TD>name</TD><TD>&lt;script&gt;alert(1)&lt;/script&gt;</TD></TR>\r\n"
            "<TR><TD>QVPASSWORD</TD><TD>****</TD></TR>\r\n"
            "<TR><TD>&quot;q&quot;</TD><TD>&#39;v&#39;</TD></TR>\r\n"
            "</TABLE>\r\n"
            "<H2>Cookies</H2>\r\n<TABLE>\r\n"
            "<TR><TD>c</TD><TD>%3Cb%3E&lt;i&gt;</TD></TR>\r\n"
            "<TR><TD>NEWPASSWORD</TD><TD>****</TD></TR>\r\n"
            "</TABLE>\r\n");
  WebAnswer info = Request("ZRWeb.srf", "{{Info}}");
  EXPECT_EQ(info.body, "<p>\nCookies: <br />\nInfo: GET<br />\nPath: /zrweb/ZRWeb.srf<br />\nPath: /pages/ZRWeb.srf<br />\n</p>\n");
  EXPECT_EQ(Request("ZRWeb.srf", "{{Version}}|{{News}}").body, "4.9.07.020|news:quillmere.users");
}

TEST(CZRWebHandlerTags, GuardsRedirectOnceAndEndThePage) {
  struct Case {
    const char* tag;
    const char* target;
  } cases[] = {
      {"MessageList", "loginfailure.srf"},
      {"ReplyMessage", "settings_loginfailure.srf"},
      {"SmtpState", "admin_loginfailure.srf"},
  };
  for (const Case& c : cases) {
    WebAnswer answer = Request("ZRWeb.srf", std::string("before{{") + c.tag + "}}after{{MessageList}}");
    EXPECT_EQ(answer.status, "302 Found") << c.tag;
    EXPECT_EQ(answer.Header("Location"), c.target);
    EXPECT_EQ(answer.body.find("after"), std::string::npos);
    EXPECT_EQ(answer.body.find("before"), std::string::npos);
  }
  std::string alice = SignedIn("alice", "alice-pw");
  WebAnswer notAdmin = Request("listofmessages.srf", "{{SmtpState}}", "GET", "", alice);
  EXPECT_EQ(notAdmin.Header("Location"), "admin_loginfailure.srf");
}

TEST(CZRWebHandlerTags, PasswordPages) {
  const std::string page = "{{DoChangePasswordResult}}";
  struct Case {
    const char* method;
    const char* form;
    const char* body;
  } cases[] = {
      {"POST", "", "<tr><td><h2>Failure: No form fields in the current request</h2></td></tr>\n"},
      {"POST", "USERNAME=pat&OLDPASSWORD=pat-pw&NEWPASSWORD=a&CONFIRMPASSWORD=b",
       "<tr><td><h2>Login Name : pat</h2></td></tr>\n"
       "<tr><td><h2>Failure: At Least try to enter similar new Passwords</h2></td></tr>\n"},
      {"POST", "USERNAME=pat&OLDPASSWORD=pat-pw&NEWPASSWORD=pat-pw&CONFIRMPASSWORD=pat-pw",
       "<tr><td><h2>Login Name : pat</h2></td></tr>\n"
       "<tr><td><h2>Failure: New password must differ from old one</h2></td></tr>\n"},
      {"POST", "USERNAME=pat&OLDPASSWORD=wrong&NEWPASSWORD=x&CONFIRMPASSWORD=x",
       "<tr><td><h2>Login Name : pat</h2></td></tr>\n<tr><td><h2>Failure: Password Change has Failed</h2></td></tr>\n"},
      // A query string carries no password: the change is never tried.
      {"GET", "USERNAME=pat&OLDPASSWORD=pat-pw&NEWPASSWORD=x&CONFIRMPASSWORD=x",
       "<tr><td><h2>Login Name : pat</h2></td></tr>\n"
       "<tr><td><h2>Failure: New password must differ from old one</h2></td></tr>\n"},
      {"POST", "USERNAME=%3Cpat%3E", "<tr><td><h2>Login Name : &lt;pat&gt;</h2></td></tr>\n"
                                     "<tr><td><h2>Failure: New password must differ from old one</h2></td></tr>\n"},
      {"POST", "USERNAME=pat&OLDPASSWORD=pat-pw&NEWPASSWORD=pat-new&CONFIRMPASSWORD=pat-new",
       "<tr><td><h2>Login Name : pat</h2></td></tr>\n<tr><td><h2>Success: Password has Been Changed</h2></td></tr>\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Request("ZRWebDoChangePassword.srf", page, c.method, c.form).body, c.body) << c.form;
  EXPECT_EQ(CheckUserPassword("pat", "pat-new"), 1);

  // The session variant: the session's user, and that session goes on.
  std::string quinn = SignedIn("quinn", "quinn-pw");
  WebAnswer changed = Request("dopassword.srf", "{{DoChangePasswordSetting}}", "POST",
                              "USERNAME=alice&OLDPASSWORD=quinn-pw&NEWPASSWORD=q2&CONFIRMPASSWORD=q2", quinn);
  EXPECT_EQ(changed.body, "<tr><td><h2>Login Name : quinn</h2></td></tr>\n"
                          "<tr><td><h2>Success: Password has Been Changed</h2></td></tr>\n");
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", quinn).body, "ok");
  EXPECT_EQ(Request("dopassword.srf", "{{DoChangePasswordSetting}}", "POST", "", quinn).body,
            "<tr><td><h2>Login Name : quinn</h2></td></tr>\n"
            "<tr><td><h2>Failure: No form fields in the current request</h2></td></tr>\n");
}

TEST(CZRWebHandlerTags, MessageActionsRedirectWithEncodedValues) {
  std::string alice = SignedIn("alice", "alice-pw");
  struct Case {
    const char* form;
    const char* location;
  } cases[] = {
      {"QVACTION=SHOWMAIL&QVMESSAGE=1.in&QVFOLDER=a%26b", "message.srf?QVMESSAGE=1.in&QVFOLDER=a%26b"},
      {"QVACTION=SHOWTEXT&QVMESSAGE=1.in&QVFOLDER=x y", "messagetext.srf?QVMESSAGE=1.in&QVFOLDER=x%20y&QVFORMAT=text"},
      {"QVACTION=SPAMMAIL&QVFOLDER=Inbox", "listofmessages.srf?QVFOLDER=Inbox"},
      {"QVACTION=DELETEMAIL&QVFOLDER=Inbox&QVNAME1=Sent%5C2.in&qvname2=Junk/3.in", "listofmessages.srf?QVFOLDER=Junk"},
      {"QVACTION=DELETETHISMAIL&QVMESSAGE=1.in", "messagedeleted.srf"},
      {"QVACTION=SPAMTHISMAIL&QVMESSAGE=1.in", "messagespam.srf"},
      {"QVACTION=REPLYTHISMAIL&QVMESSAGE=1.in&QVFOLDER=Inbox", "newmessage.srf?QVMESSAGE=1.in&QVFOLDER=Inbox"},
      {"QVACTION=spammail&QVFOLDER=Inbox", ""},
  };
  for (const Case& c : cases) {
    WebAnswer answer = Request("action.srf", "{{ActionResult}}", "GET", c.form, alice);
    EXPECT_EQ(answer.Header("Location"), c.location) << c.form;
    EXPECT_EQ(answer.status, *c.location ? "302 Found" : "200 OK");
  }
  EXPECT_EQ(Request("action.srf", "{{ActionResult}}", "POST", "QVACTION=DELETETHISMAIL", alice).status,
            "303 See Other");
}

TEST(CZRWebHandlerTags, ServicePagesAndTheMessageViews) {
  WebAnswer admin = Request("admin_state.srf", "", "POST", "QVUSERNAME=ADMINISTRATOR&QVPASSWORD=admin-pw");
  std::string cookie = "QVUSERNAME=ADMINISTRATOR; QVSESSION=" + SessionOf(admin);
  // No such service here: the restart page still answers with the start's
  // result, and the states read stopped.
  EXPECT_EQ(Request("admin_restartsmtp.srf", "{{SmtpAction}}", "GET", "", cookie).body,
            "Error: Smtp Process could not be Started");
  EXPECT_EQ(Request("admin_stoppop3.srf", "{{Pop3Action}}|{{SmtpAction}}", "GET", "", cookie).body,
            "Error: Pop3 Process could not be Stopped|");
  EXPECT_EQ(Request("admin_state.srf", "{{SmtpState}}|{{Pop3ImageState}}", "GET", "", cookie).body,
            "Smtp Process Is Stopped|feurouge.bmp");

  std::string alice = SignedIn("alice", "alice-pw");
  WebAnswer html = Request("message.srf", "<p>view</p>{{MessageMail}}", "GET", "QVMESSAGE=1.in&QVFORMAT=TEXT", alice);
  EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(html.body, "<p>view</p><br />\r\n") << "a message that is not there: an empty line";
  WebAnswer text = Request("messagetext.srf", "<p>view</p>{{MessageMail}}", "GET", "QVMESSAGE=1.in&QVFORMAT=text", alice);
  EXPECT_EQ(text.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.Header("Cache-Control"), "no-store");
  EXPECT_EQ(text.body, "") << "the text view drops what came before it";
  EXPECT_EQ(Request("messagesent.srf", "{{MessageSent}}", "POST", "QVMESSAGETO=bob@localhost", alice).body,
            "Error: Message could not be Sent.");
  EXPECT_EQ(Request("whoisresult.srf", "{{WhoIsResult}}", "GET", "", alice).body, "No Available Information");
  EXPECT_EQ(Request("whois.srf", "{{WhoIsIpAddress}}", "GET", "QVIPADDRESS=%3C1%3E", alice).body, "&lt;1&gt;");
}

TEST(CZRWebHandlerTags, TheTunnelPageReadsTheRestOfTheBody) {
  zr::test::StartWebHandlers();
  ZRWebFakeContext context;
  context.method = "POST";
  context.contentType = "application/octet-stream";
  context.pathInfo = "/zrweb/httptunnel.srf";
  context.body = std::string(1000, 'b');
  context.readAhead = 100;
  auto stencil = ZRWebTemplate::Parse("{{handler ZRWeb.dll/Default}}{{HttpTunnel}}", nullptr);
  CZRWebHandler handler;
  handler.HandleRequest(&context, stencil.get());
  EXPECT_EQ(context.sentBody, "OnHttpTunnel Has Finished");
  EXPECT_EQ(context.RemainingBytes(), 0u);
}

}  // namespace
