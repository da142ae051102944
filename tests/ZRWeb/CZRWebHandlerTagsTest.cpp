// The replacement tags: guards, escaping, the password pages, the message
// actions and the service pages; nothing acts without a POST that carries
// the session's token.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "ZRGlobalPop3.h"
#include "ZRHttpWebMailList.h"
#include "ZRMailStore.h"
#include "ZRWebFormToken.h"
#include "ZRWebTestSupport.h"

namespace {

using zr::test::Request;
using zr::test::SessionOf;
using zr::test::WebAnswer;

// A signed-in cookie header for the user.
std::string SignedIn(const std::string& user, const std::string& password, const std::string& page = "listofmessages.srf") {
  // Signs in by POST, because a password in a query string is not accepted. User and password go
  // into the form unencoded, so callers must pass names without "&", "=", "%" or "+". The page
  // decides nothing for mailbox users, but the administrator is signed in through an
  // administration page.
  WebAnswer in = Request(page, "", "POST", "QVUSERNAME=" + user + "&QVPASSWORD=" + password);
  // Both cookies are needed, since a session id without the name of its user is refused. QVSESSION
  // has to stay last, because TokenOf takes everything after it as the id.
  return "QVUSERNAME=" + user + "; QVSESSION=" + SessionOf(in);
}

// The form field that carries the token of a cookie header's session.
std::string TokenOf(const std::string& cookie) {
  // The 10 skips "QVSESSION=", and substr then runs to the end of the string. The header must
  // therefore contain that cookie, with nothing following the id.
  return "QVTOKEN=" + ZRWebFormToken::For(cookie.substr(cookie.find("QVSESSION=") + 10));
}

TEST(CZRWebHandlerTags, EchoedRequestTextsAreEscapedAndPasswordsMasked) {
  // The query values are percent-decoded before they are escaped, so %3Cscript%3E comes out as
  // &lt;script&gt;. Cookie values are shown undecoded: %3Cb%3E stays as sent, and only the raw <i>
  // needs escaping.
  WebAnswer answer = Request("ZRWeb.srf", "{{ListOfVariables}}{{ListOfCookies}}", "GET",
                             "name=%3Cscript%3Ealert(1)%3C%2Fscript%3E&QVPASSWORD=secret&%22q%22=%27v%27",
                             "c=%3Cb%3E<i>; NEWPASSWORD=hidden");
  // The whole body is compared, so a leaked password fails the test wherever it appears. The mask
  // is four stars for six-letter values, so it does not show a password's length.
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

// ZRWeb.srf is a public page, so the request itself passes without a session and each redirect
// comes from the guard of the tag.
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
    // The trailing MessageList is a second guard that would also refuse. The target must stay the
    // first tag's: for ReplyMessage that is settings_loginfailure.srf, not the loginfailure.srf
    // MessageList asks for. Text already produced before the tag has to go as well.
    WebAnswer answer = Request("ZRWeb.srf", std::string("before{{") + c.tag + "}}after{{MessageList}}");
    EXPECT_EQ(answer.status, "302 Found") << c.tag;
    EXPECT_EQ(answer.Header("Location"), c.target);
    EXPECT_EQ(answer.body.find("after"), std::string::npos);
    EXPECT_EQ(answer.body.find("before"), std::string::npos);
  }
  std::string alice = SignedIn("alice", "alice-pw");
  // A mailbox user's session opens this page, yet the administration tag still refuses, so a valid
  // session alone is not enough for it.
  WebAnswer notAdmin = Request("listofmessages.srf", "{{SmtpState}}", "GET", "", alice);
  EXPECT_EQ(notAdmin.Header("Location"), "admin_loginfailure.srf");
}

TEST(CZRWebHandlerTags, PasswordPages) {
  const std::string page = "{{DoChangePasswordResult}}";
  // The rows run in order against one stored password. Those before the last must leave pat-pw in
  // force, because the last one changes it to pat-new and needs the old one to match. A new row
  // that expects pat-pw belongs above it.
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
  // No cookie and no token are sent: this page is public, and the old password in the form is what
  // proves the user. In the GET row the three passwords count as empty, so new and confirmation
  // agree, new equals old, and the answer is "must differ".
  for (const Case& c : cases)
    EXPECT_EQ(Request("ZRWebDoChangePassword.srf", page, c.method, c.form).body, c.body) << c.form;
  // Asks the password check directly, so a success text without a stored change would fail here.
  // The password is not put back afterwards.
  EXPECT_EQ(CheckUserPassword("pat", "pat-new"), 1);

  // The session variant: the session's user, and that session goes on.
  std::string quinn = SignedIn("quinn", "quinn-pw");
  // The form names alice, but the session belongs to quinn, and quinn's is the account changed.
  // Since alice's password is alice-pw, the old password quinn-pw could not have matched hers.
  WebAnswer changed =
      Request("dopassword.srf", "{{DoChangePasswordSetting}}", "POST",
              "USERNAME=alice&OLDPASSWORD=quinn-pw&NEWPASSWORD=q2&CONFIRMPASSWORD=q2&" + TokenOf(quinn), quinn);
  EXPECT_EQ(changed.body, "<tr><td><h2>Login Name : quinn</h2></td></tr>\n"
                          "<tr><td><h2>Success: Password has Been Changed</h2></td></tr>\n");
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", quinn).body, "ok");
  // With only the token in the form, old, new and confirmation are all empty. They agree with each
  // other, so the check for a differing password is the one that answers.
  EXPECT_EQ(Request("dopassword.srf", "{{DoChangePasswordSetting}}", "POST", TokenOf(quinn), quinn).body,
            "<tr><td><h2>Login Name : quinn</h2></td></tr>\n"
            "<tr><td><h2>Failure: New password must differ from old one</h2></td></tr>\n");
}

TEST(CZRWebHandlerTags, MessageActionsRedirectWithEncodedValues) {
  std::string alice = SignedIn("alice", "alice-pw");
  // Values are decoded and encoded again for the Location: a%26b is the folder "a&b" and must not
  // turn into two fields. In the DELETEMAIL row the later name wins, so the folder becomes Junk
  // instead of Inbox; field names match in any case and both slash directions separate folder and
  // message. The action's value is case-sensitive, so "spammail" does nothing.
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
    // What moves a message takes the form's POST with the token; showing
    // and replying are links.
    bool acts = strcasestr(c.form, "spam") || strcasestr(c.form, "delete");
    // The choice ignores case, so the lower-case "spammail" row is also posted with a valid token.
    // Its missing redirect then comes from the unknown action and not from a refused request.
    WebAnswer answer = acts ? Request("action.srf", "{{ActionResult}}", "POST", std::string(c.form) + "&" + TokenOf(alice), alice)
                            : Request("action.srf", "{{ActionResult}}", "GET", c.form, alice);
    EXPECT_EQ(answer.Header("Location"), c.location) << c.form;
    // A POST is answered with 303 so that the browser fetches the target with a GET and a reload
    // does not repeat the action. A plain link gets 302, and an action that matches nothing leaves
    // the page at 200.
    EXPECT_EQ(answer.status, !*c.location ? "200 OK" : acts ? "303 See Other" : "302 Found") << c.form;
  }
}

// Every page that changes something: a GET or HEAD (a link in a mail, a
// preview bot) gets 405 and runs nothing, a POST without the session's
// token (or with another session's) gets 403, the page's own form acts.
TEST(CZRWebHandlerTags, NothingActsOnAReadOrWithoutTheToken) {
  std::string alice = SignedIn("alice", "alice-pw");
  // Bob's session is just as valid as alice's, so his token is a real one that differs only in the
  // session it belongs to.
  std::string bob = SignedIn("bob", "bob-pw");
  std::string admin = SignedIn("ADMINISTRATOR", "admin-pw", "admin_state.srf");
  struct Case {
    const char* page;
    const char* form;
    bool administrator;
  } cases[] = {
      {"action.srf", "QVACTION=DELETETHISMAIL&QVMESSAGE=1.in", false},
      {"action.srf", "QVACTION=SPAMMAIL&QVNAME1=INBOX/1.in", false},
      {"messagesent.srf", "QVMESSAGETO=bob@localhost", false},
      {"messagehtmlsent.srf", "QVMESSAGETO=bob@localhost", false},
      {"collect.srf", "", false},
      {"dopassword.srf", "OLDPASSWORD=alice-pw&NEWPASSWORD=x&CONFIRMPASSWORD=x", false},
      {"settings_set.srf", "QVREPLYENABLED=1&QVREPLYMESSAGE=away", false},
      {"settings_forward.srf", "QVFORWARDEMAIL=evil@remote.test", false},
      {"upload.srf", "QVREMOVEATTACHMENT=a.txt", false},
      {"admin_settings.srf", "QVSETTINGACTION=modify&QVSETTINGFILE=ZRSmtpServer&QVSETTINGLABEL=port&QVSETTINGVALUE=1",
       true},
      {"admin_datatable.srf", "QVDATASET=Local%20Pop3%20Users&QVDATAACTION=add&QVCOL00=mallory", true},
      {"admin_datatable.srf", "QVDATASET=Local%20Pop3%20Users&QVDATAACTION=Save", true},
      {"admin_datatable.srf", "QVDATASET=Local%20Pop3%20Users&QVDATAACTION=delete&QVDATAKEY=1", true},
      {"admin_stopsmtp.srf", "", true},
      {"admin_restartpop3.srf", "", true},
  };
  // The page text holds no replacement tag, so a refusal cannot come from a tag's guard: it is
  // decided from the page and the fields of the request. The word "acted" in an answer means that
  // the page was let through.
  const std::string page = "acted";
  for (const Case& c : cases) {
    const std::string& cookie = c.administrator ? admin : alice;
    for (const char* method : {"GET", "HEAD"}) {
      // The read carries the right token in its query, which shows that the method alone is enough
      // to refuse it.
      WebAnswer read = Request(c.page, page, method, c.form + std::string("&") + TokenOf(cookie), cookie);
      EXPECT_EQ(read.status, "405 Method Not Allowed") << method << " " << c.page << "?" << c.form;
      EXPECT_EQ(read.Header("Allow"), "POST") << c.page;
      EXPECT_EQ(read.body.find("acted"), std::string::npos) << c.page;
    }
    // The three cases are a form without the field, the token of another live session, and the
    // field with an empty value.
    for (const std::string& token : {std::string(), TokenOf(bob), std::string("QVTOKEN=")}) {
      WebAnswer forged = Request(c.page, page, "POST", c.form + std::string("&") + token, cookie);
      EXPECT_EQ(forged.status, "403 Forbidden") << c.page << " with " << token;
      EXPECT_EQ(forged.body.find("acted"), std::string::npos) << c.page;
    }
    // The same form with the session's own token must pass. Without this check the refusals above
    // could have some other cause, such as a missing session.
    WebAnswer own = Request(c.page, page, "POST", c.form + std::string("&") + TokenOf(cookie), cookie);
    EXPECT_EQ(own.status, "200 OK") << c.page;
    EXPECT_EQ(own.body, "acted") << c.page;
  }
  // What only shows stays a GET, and the token tag gives a page its forms'
  // token (nothing without a session).
  EXPECT_EQ(Request("admin_datatable.srf", "shown", "GET", "QVDATASET=Local%20Pop3%20Users&QVDATAACTION=edit", admin)
                .body,
            "shown");
  // The same page was refused for DELETETHISMAIL above, so the action decides here as well as the
  // page name. No Location is set because the page has no ActionResult tag.
  EXPECT_EQ(Request("action.srf", "shown", "GET", "QVACTION=SHOWMAIL", alice).status, "200 OK");
  // The 8 skips "QVTOKEN=", leaving the bare token that the tag prints.
  EXPECT_EQ(Request("listofmessages.srf", "{{Token}}", "GET", "", alice).body, TokenOf(alice).substr(8));
  EXPECT_EQ(Request("index.srf", "[{{Token}}]").body, "[]");
}

TEST(CZRWebHandlerTags, ServicePagesAndTheMessageViews) {
  WebAnswer admin = Request("admin_state.srf", "", "POST", "QVUSERNAME=ADMINISTRATOR&QVPASSWORD=admin-pw");
  std::string cookie = "QVUSERNAME=ADMINISTRATOR; QVSESSION=" + SessionOf(admin);
  // No such service here: the restart page still answers with the start's
  // result, with its reason, and the states say what the service manager
  // answered (never "stopped" for a service it does not know).
  EXPECT_EQ(Request("admin_restartsmtp.srf", "{{SmtpAction}}", "POST", TokenOf(cookie), cookie).body,
            "Error: Smtp Process could not be Started: the service is not installed here (no service record or unit)");
  // On a POP3 page SmtpAction gives nothing, hence the empty text after the bar. The page picks
  // the service and the command, so a tag on the wrong page starts or stops nothing.
  EXPECT_EQ(Request("admin_stoppop3.srf", "{{Pop3Action}}|{{SmtpAction}}", "POST", TokenOf(cookie), cookie).body,
            "Error: Pop3 Process could not be Stopped: the service is not installed here (no service record or "
            "unit)|");
  EXPECT_EQ(Request("admin_state.srf", "{{SmtpState}}|{{Pop3ImageState}}", "GET", "", cookie).body,
            "Smtp Process: not installed as a service|feurouge.bmp");

  std::string alice = SignedIn("alice", "alice-pw");
  // A message that is not there (or not the user's) is not found.
  for (const char* form : {"QVMESSAGE=1.in&QVFORMAT=TEXT", "QVFOLDER=../bob/INBOX&QVMESSAGE=1.in", ""}) {
    // The HTML view keeps the page around the tag and puts the error in its place. A folder that
    // climbs to bob's mail gets the same answer as a message that does not exist, so the answer
    // does not tell whether bob has such a message.
    WebAnswer html = Request("message.srf", "<p>view</p>{{MessageMail}}", "GET", form, alice);
    EXPECT_EQ(html.status, "404 Not Found") << form;
    EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(html.body, "<p>view</p><p class=\"error\">This message does not exist.</p>\r\n") << form;
  }
  WebAnswer text = Request("messagetext.srf", "<p>view</p>{{MessageMail}}", "GET", "QVMESSAGE=1.in&QVFORMAT=text", alice);
  EXPECT_EQ(text.status, "404 Not Found");
  EXPECT_EQ(text.Header("Cache-Control"), "no-store");
  EXPECT_EQ(text.body, "<p class=\"error\">This message does not exist.</p>\r\n")
      << "the text view drops what came before it";
  // The form gives a recipient but no sender, so sending fails before anything reaches bob, and
  // the reason appears in the page.
  EXPECT_EQ(Request("messagesent.srf", "{{MessageSent}}", "POST", "QVMESSAGETO=bob@localhost&" + TokenOf(alice), alice)
                .body,
            "Error: Message could not be Sent: no sender.")
      << "the page says why";
  // A look-up is the form's POST with the token; a read asks no one.
  EXPECT_EQ(Request("whoisresult.srf", "{{WhoIsResult}}", "POST", TokenOf(alice), alice).body,
            "No Available Information");
  // None of these three requests combines an address, a POST and a valid token, so the test does
  // not depend on a whois server being reachable.
  EXPECT_EQ(Request("whoisresult.srf", "{{WhoIsResult}}", "GET", "QVIPADDRESS=192.0.2.1", alice).body,
            "No look-up ran: a look-up is asked for with the whois form.");
  EXPECT_EQ(Request("whoisresult.srf", "{{WhoIsResult}}", "POST", "QVIPADDRESS=192.0.2.1", alice).status,
            "403 Forbidden");
  EXPECT_EQ(Request("whois.srf", "{{WhoIsIpAddress}}", "GET", "QVIPADDRESS=%3C1%3E", alice).body, "&lt;1&gt;");
}

// The reply form: "Re: " subject and the quoted original of the user's own
// message, escaped; nothing of a message that is refused, missing, or a
// link put in the message's place.
TEST(CZRWebHandlerTags, TheReplyFormQuotesTheUsersOwnMessage) {
  std::string alice = SignedIn("alice", "alice-pw");
  // The path is built with the same mail directory and folder function that the mail store offers,
  // so the files land where the handler looks for alice's messages.
  std::string inbox = ZRMailStore::MakeFolder(ZRGlobalPop3::GetInstance()->m_MailDirectory, "alice") + "/INBOX";
  zr::sys::MakeDirs(inbox);
  // The sender is an encoded word in UTF-8, while the text part is iso-8859-1 with é as the single
  // byte e9. Both have to come out as UTF-8 (c3 a9) in the form.
  zr::test::WriteFile(inbox + "/20261215000000000000301.in",
            "From: =?utf-8?Q?Dav=C3=A9?= <dave@remote.test>\r\nSubject: Lunch\r\nMessage-ID: <m2@remote.test>\r\n"
            "Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n"
            "--A\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nat caf\xe9 <noon>?\r\n> earlier\r\n"
            "--A\r\nContent-Type: text/html\r\n\r\n<p>html one</p>\r\n--A--\r\n");
  zr::test::WriteFile(zr::test::Home() + "/secret.txt", "Subject: secret\r\n\r\nnot alice's\r\n");
  // An assertion rather than an expectation: without the link, the request for message 302 below
  // would pass merely because the file is missing.
  ASSERT_EQ(symlink((zr::test::Home() + "/secret.txt").c_str(), (inbox + "/20261215000000000000302.in").c_str()), 0);
  const std::string page = "{{NewMessageSubject}}|{{NewMessageBody}}";
  // Each quoted line gets "> " in front, but a line that already starts with ">" gets only another
  // ">", so "> earlier" becomes ">> earlier". The HTML alternative is left out, and escaping comes
  // last, which also turns the quote marks into &gt;.
  EXPECT_EQ(Request("newmessage.srf", page, "GET", "QVFOLDER=INBOX&QVMESSAGE=20261215000000000000301.in", alice).body,
            "Re: Lunch|Dav\xc3\xa9 &lt;dave@remote.test&gt; wrote:\r\n&gt; at caf\xc3\xa9 &lt;noon&gt;?\r\n"
            "&gt;&gt; earlier\r\n");
  // A Subject of one long encoded word: decoded whole, then cut on a
  // character's boundary.
  std::string word;
  // Each é takes two bytes, so the word is 200 bytes long. The expected 122 bytes are 61 whole
  // characters, and "Re: " in front makes 126; an odd cut would leave half a character at the end.
  for (int i = 0; i < 100; ++i) word += "\xc3\xa9";
  zr::test::WriteFile(inbox + "/20261215000000000000303.in",
                      "From: dave@remote.test\r\nSubject: =?utf-8?B?"
                      "w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6k="
                      "?=\r\n\r\nhi\r\n");
  EXPECT_EQ(Request("newmessage.srf", "{{NewMessageSubject}}", "GET",
                    "QVFOLDER=INBOX&QVMESSAGE=20261215000000000000303.in", alice)
                .body,
            "Re: " + word.substr(0, 122));
  unlink((inbox + "/20261215000000000000303.in").c_str());
  // The first form names message 301, which does exist in INBOX, so only the folder ".." can be
  // the reason for its refusal. The others are a number never written, the link to the secret
  // file, and no message at all.
  for (const char* form : {"QVFOLDER=..&QVMESSAGE=20261215000000000000301.in",
                           "QVFOLDER=INBOX&QVMESSAGE=20261215000000000000399.in",
                           "QVFOLDER=INBOX&QVMESSAGE=20261215000000000000302.in", "QVFOLDER=INBOX"}) {
    std::string body = Request("newmessage.srf", "{{NewMessageBody}}", "GET", form, alice).body;
    // "wrote:" stands in the line above every quotation, so its absence means nothing was quoted;
    // the second check looks for the text of the linked file itself.
    EXPECT_EQ(body.find("wrote:"), std::string::npos) << form << ": " << body;
    EXPECT_EQ(body.find("not alice"), std::string::npos) << form;
  }
  // The link has to go too: symlink fails on a name that exists, so a second run in the same home
  // would stop at the assertion above.
  for (const std::string& path : {inbox + "/20261215000000000000301.in", inbox + "/20261215000000000000302.in",
                                  zr::test::Home() + "/secret.txt"})
    unlink(path.c_str());
}

// The message list is a page at a time, newest first: each page holds at
// most kPageSize rows, Next reaches every message once and Previous leads
// back to the first page.
TEST(CZRWebHandlerTags, TheMessageListIsAPageAtATimeAndItsLinksReachEveryMessage) {
  std::string alice = SignedIn("alice", "alice-pw");
  std::string folder = ZRMailStore::MakeFolder(ZRGlobalPop3::GetInstance()->m_MailDirectory, "alice") + "/Paged";
  zr::sys::MakeDirs(folder);
  // Two full pages and seven more messages, which makes three pages with a short last one whatever
  // the page size is, as long as it is at least seven.
  const size_t total = 2 * ZRHttpWebMailList::kPageSize + 7;
  std::vector<std::string> newestFirst;
  // Counting down fills newestFirst in the order the list should show. The number is padded to 15
  // digits, so sorting by name equals sorting by number.
  for (size_t i = total; i > 0; --i) {
    char name[64];
    snprintf(name, sizeof name, "20261214%015zu.in", i);
    newestFirst.push_back(name);
    zr::test::WriteFile(folder + "/" + name, "Subject: s\r\n\r\nx\r\n");
  }
  // A link as the page writes it, back into a form for the next request.
  auto linkOf = [](const std::string& text, const char* label) -> std::string {
    // Finds the end of the link with this label, then walks back to the nearest list address
    // before it; the query lies between the two. An empty result means the page has no such link,
    // and both loops below stop on that.
    size_t at = text.find(std::string("\" target=\"_self\">") + label + "</a>");
    if (at == std::string::npos) return "";
    size_t start = text.rfind("listofmessages.srf?", at) + strlen("listofmessages.srf?");
    std::string query = text.substr(start, at - start);
    // The query comes out of an HTML attribute, where "&" is written "&amp;". Left as it is, the
    // next request would carry field names starting with "amp;".
    for (size_t amp; (amp = query.find("&amp;")) != std::string::npos;) query.replace(amp, 5, "&");
    return query;
  };
  auto listOf = [&](const std::string& form) {
    return Request("listofmessages.srf", "{{MessageList}}", "GET", form, alice).body;
  };
  std::vector<std::string> seen;
  std::string form = "QVFOLDER=Paged";
  size_t pages = 1;
  for (;; ++pages) {
    // Three pages are expected, so reaching ten means that Next leads in a circle; the assertion
    // ends the test instead of looping forever.
    ASSERT_LT(pages, 10u) << "the Next links never end";
    std::string body = listOf(form);
    size_t rows = 0;
    // After each hit the search jumps to the end of that table row, so several links to one
    // message in a row count once. If no row end follows, the position is npos, the next find
    // fails, and the loop ends.
    for (size_t at = 0; (at = body.find("QVMESSAGE=20261214", at)) != std::string::npos; at = body.find("</TR>", at)) {
      // The 10 skips "QVMESSAGE=", and 26 is the length of a name: 8 digits of date, 15 of number
      // and ".in".
      std::string name = body.substr(at + 10, 26);
      if (seen.empty() || seen.back() != name) seen.push_back(name);
      ++rows;
    }
    EXPECT_LE(rows, ZRHttpWebMailList::kPageSize);
    EXPECT_NE(body.find(" of " + std::to_string(total)), std::string::npos) << body;
    std::string next = linkOf(body, "Next");
    if (next.empty()) break;
    form = next;
  }
  EXPECT_EQ(pages, 3u);
  // Comparing the whole sequence catches a skipped message, a wrong order and a message that turns
  // up again on a later page.
  EXPECT_EQ(seen, newestFirst);
  // The loop above breaks before it replaces form, so form still asks for the last page and the
  // way back starts there.
  for (size_t back = 0;; ++back) {
    ASSERT_LT(back, 10u);
    std::string previous = linkOf(listOf(form), "Previous");
    if (previous.empty()) break;
    form = previous;
  }
  EXPECT_NE(listOf(form).find("Messages 1-" + std::to_string(ZRHttpWebMailList::kPageSize) + " of "),
            std::string::npos);
  // rmdir removes only an empty directory, so the messages must be deleted first.
  for (const std::string& name : newestFirst) unlink((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

TEST(CZRWebHandlerTags, TheTunnelPageReadsTheRestOfTheBody) {
  // This test drives the handler without Request, so it has to start the handlers itself.
  zr::test::StartWebHandlers();
  ZRWebFakeContext context;
  context.method = "POST";
  context.contentType = "application/octet-stream";
  context.pathInfo = "/zrweb/httptunnel.srf";
  context.body = std::string(1000, 'b');
  // Only 100 of the 1000 bytes count as already read with the request, so the page has to fetch
  // the other 900.
  context.readAhead = 100;
  auto stencil = ZRWebTemplate::Parse("{{handler ZRWeb.dll/Default}}{{HttpTunnel}}", nullptr);
  CZRWebHandler handler;
  handler.HandleRequest(&context, stencil.get());
  EXPECT_EQ(context.sentBody, "OnHttpTunnel Has Finished");
  // The body was sent in full only if nothing remains; an answer given after the first 100 bytes
  // would leave 900 here.
  EXPECT_EQ(context.RemainingBytes(), 0u);
}

}  // namespace
