// The web mail pages (see ZRHttpWebMail.h): each handler checks what the
// request names (ZRHttpWebMailPaths), does the work (ZRHttpWebMailList,
// ZRHttpWebMailView, ZRHttpWebMailActions) and answers with its template.
#include "ZRHttpWebMail.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <strings.h>
#include <vector>

#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRHtmlSanitiser.h"
#include "ZRHttpRequest.h"
#include "ZRHttpWebMailActions.h"
#include "ZRHttpWebMailList.h"
#include "ZRHttpWebMailReply.h"
#include "ZRHttpWebMailPaths.h"
#include "ZRHttpWebMailView.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailAttachments.h"
#include "ZRLoginDelay.h"
#include "ZRSocket.h"
#include "ZRThreadHttp.h"

namespace {

#define THT_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRHttpWebMail", __VA_ARGS__)

// Counted in bytes, because Cut compares it with std::string::size(). A 200-byte reply subject
// keeps its first 127 bytes.
constexpr size_t kReplyFieldLimit = 127;

ZRGlobalPop3& Pop3Settings() { return *ZRGlobalPop3::GetInstance(); }

// The sink holds a reference to the output, so it must not outlive it. The callbacks below build
// it from the output they are handed and use it within the same call. Its bool is the result of
// the write, which lets a writer stop at the first failure.
ZRHttpWebMailSink SinkOf(ZRHttpOutput& out) {
  return [&out](std::string_view html) { return out.Html(html); };
}

// Splits at "/" only, while FolderOf also accepts a backslash. A path that ends in "/" gives an
// empty name: "a/joe" gives "joe", "a/joe/" gives "".
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part of a message or page text, with its trailing "/".
std::string FolderOf(const std::string& text) {
  // "INBOX/42" gives "INBOX/". A text without a separator gives "", which stands for the mailbox
  // root.
  size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::string Cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Answers with the list page of one folder. It serves ListOfMessages, and also Move and
// MultipleAction once messages have moved, so the folder text is resolved against the mailbox here
// and not by the callers.
bool ServeList(ZRThreadHttp& http, const std::string& folderText) {
  std::string folder, relative;
  if (!ZRHttpWebMailPaths::Folder(http.MailboxDirectory(), folderText, &folder, &relative)) return http.ServeNotFound();
  // Read once and handed to all four marker writers, so that the form start, the rows, the form
  // end and the buttons agree within one page.
  int mode = Pop3Settings().m_HtmlMessageMode;
  std::string token = http.Token();
  ZRHttpPage page;
  page.SetText("[[Folder]]", relative.empty() ? "Folders" : relative);
  // The list's page links are "?page=N" on the folder's URL.
  std::string asked;
  // rfind with start 0 can match only at the front, so this is a prefix test: "page=3" leaves "3".
  // Any other first extra part leaves the text empty.
  if (http.Extra1().rfind("page=", 0) == 0) asked = http.Extra1().substr(5);
  // The callbacks capture copies, so they do not depend on this function's locals when the
  // template engine reaches their markers.
  page.SetLine("<messageslist/>", [folder, mode, token, asked](ZRHttpOutput& out) {
    return ZRHttpWebMailList::Write(SinkOf(out), folder, mode, token, asked);
  });
  page.SetLine("<formactionstart/>", [mode, token](ZRHttpOutput& out) {
    return ZRHttpWebMailList::WriteFormStart(SinkOf(out), mode, token);
  });
  page.SetLine("<formactionend/>",
               [mode](ZRHttpOutput& out) { return ZRHttpWebMailList::WriteFormEnd(SinkOf(out), mode); });
  page.SetLine("<menubuttons/>",
               [mode](ZRHttpOutput& out) { return ZRHttpWebMailList::WriteMenuButtons(SinkOf(out), mode); });
  return http.ServeTemplate("listofmessages.html", std::move(page));
}

// --- single-message actions, on a message text ("INBOX/<name>") ------------------------------

bool MailView(ZRThreadHttp& http, const std::string& text) {
  std::string box = http.MailboxDirectory();
  std::string path, relative, data;
  // Message turns the request's text into a path of this mailbox, and Load then reads the file by
  // the relative name beneath the mailbox folder. A refused name and an unreadable file get the
  // same "not found" answer.
  if (!ZRHttpWebMailPaths::Message(box, text, &path, &relative) || !ZRHttpWebMailView::Load(box, relative, &data))
    return http.ServeNotFound();
  ZRHttpPage page;
  std::string link = "/" + ZRHttpEncodeUrl(relative);
  // Where the page's Spam and Delete forms post (with the session's token).
  page.SetHtml("[[MessageLink]]", ZRHttpEscapeHtml(link));
  // URL-encoding was applied to the path alone, so "?spam" keeps its meaning as a separator. The
  // whole link is then HTML-escaped here and passed with SetHtml; SetText would escape it a second
  // time.
  page.SetHtml("[[SpamLink]]", ZRHttpEscapeHtml(link + "?spam"));
  page.SetHtml("[[DeleteLink]]", ZRHttpEscapeHtml(link + "?delete"));
  page.SetText("[[MessageName]]", BaseName(relative));
  // The message can be large, so it is moved into the callback instead of copied. data must not be
  // read in this function after this line; relative is copied and stays usable.
  page.SetLine("<message/>", [data = std::move(data), relative](ZRHttpOutput& out) {
    return ZRHttpWebMailView::Write(SinkOf(out), data, relative);
  });
  return http.ServeTemplate("message.html", std::move(page), true, ZRThreadHttp::kMessagePolicy);
}

// Takes the same check and load steps as MailView, but sends the text directly with its own header
// instead of filling a template, so the HTML renderer plays no part.
bool TextView(ZRThreadHttp& http, const std::string& text) {
  std::string box = http.MailboxDirectory();
  std::string path, relative, data;
  if (!ZRHttpWebMailPaths::Message(box, text, &path, &relative) || !ZRHttpWebMailView::Load(box, relative, &data))
    return http.ServeNotFound();
  // Plain text labelled with what its bytes are: the text's charset
  // converted to UTF-8; undeclared bytes are UTF-8 when they read as such.
  std::string label = ZRHttpWebMailView::PlainText(&data);
  // The length is taken after PlainText, which receives data by pointer and may change its size.
  // Computed earlier, it could disagree with the body that follows.
  if (!http.WriteHttpHeaderType(200, "OK", std::string("text/plain; charset=") + label, int64_t(data.size()), false,
                                false, ZRThreadHttp::kMessagePolicy))
    return false;
  return http.WriteBody(data);
}

// Fills in the new-message page from an existing message and sends nothing itself. Both the file
// path and the loaded bytes are needed: the subject comes from the list's summary of the file, the
// sender and recipients from the message data.
bool Reply(ZRThreadHttp& http, const std::string& text) {
  std::string box = http.MailboxDirectory();
  std::string path, relative, data;
  if (!ZRHttpWebMailPaths::Message(box, text, &path, &relative) || !ZRHttpWebMailView::Load(box, relative, &data))
    return http.ServeNotFound();
  ZRHttpWebMailList::Summary source = ZRHttpWebMailList::ReadSummary(path);
  ZRHttpPage page;
  // To where the sender asked replies to go; from the user's own address.
  page.SetText("[[From]]", ZRHttpWebMailReply::Sender(
                               data, ZRHttpWebMailActions::OwnAddresses(BaseName(http.MailboxDirectory()))));
  page.SetText("[[To]]", ZRHttpWebMailReply::Recipients(data));
  // The cut comes after Subject has built the reply's subject, so the limit covers the finished
  // text. It comes before SetText escapes it, so no HTML entity is cut in half.
  page.SetText("[[Subject]]", Cut(ZRHttpWebMailReply::Subject(source.subject), kReplyFieldLimit));
  return http.ServeTemplate("newmessage.html", std::move(page));
}

// Delete or spam of one message; single: the request named it alone (the
// page follows), else it is one of several ticked ones (no answer here).
bool Move(ZRThreadHttp& http, const std::string& text, bool spam, bool single) {
  std::string path;
  // The name is checked for each message, ticked ones included, so a caller may pass folder plus
  // name as the request gave them.
  if (ZRHttpWebMailPaths::Message(http.MailboxDirectory(), text, &path)) {
    if (spam)
      ZRHttpWebMailActions::Spam(path);
    else
      ZRHttpWebMailActions::Delete(path);
  } else {
    // A name that is no message of the mailbox (nothing ticked: the form's
    // own "action.html"): nothing moves.
    THT_LOG("THT: Unable to move file %s", text.c_str());
  }
  // For ticked messages the caller sends one list page after its loop. Answering here as well
  // would write several responses to one request.
  if (!single) return true;
  const ZRGlobalPop3& s = Pop3Settings();
  // Spam and delete each have their own setting for what follows: the list of the folder the
  // message was in ("INBOX/42" returns to "INBOX/"), or a confirmation page.
  if (spam ? s.m_HttpSpamReturnsToList : s.m_HttpDelReturnsToList) return ServeList(http, FolderOf(text));
  return http.ServeTemplate(spam ? "messagespam.html" : "messagedeleted.html", ZRHttpPage());
}

// True means refused: the caller must then change nothing and send the answer itself, since this
// function only logs.
bool ReadOnlyRefused(ZRThreadHttp& http) {
  if (!ZRHttpWebMailPaths::IsReadOnly(http.User())) return false;
  THT_LOG("THT: Read-only account %.64s may not change its mailbox", http.User().c_str());
  return true;
}

// The form's rows of type DATA, in request order, values decoded.
ZRHttpWebMailActions::Rows FormRows(ZRThreadHttp& http) {
  ZRHttpWebMailActions::Rows rows;
  ZRHttpText& text = http.Request().Rows();
  ZRGenericHandlerContext context;
  int32_t count = text.GetCount(&context);
  for (int32_t row = 0; row < count; ++row) {
    if (text.Get(&context, row, ZRHttpText::kColumnType) != "DATA") continue;
    // Only the value is percent-decoded here; the name is stored as the request table gives it.
    // Ticked then works on these pairs.
    rows.emplace_back(text.Get(&context, row, ZRHttpText::kColumnName),
                      ZRHttpDecodePercent(text.Get(&context, row, ZRHttpText::kColumnValue), true));
  }
  return rows;
}

// The action word of the list form's image buttons (a later one wins),
// else the first extra part.
std::string ActionWord(ZRThreadHttp& http) {
  // A browser reports a click on an image button as two coordinates, name.x and name.y, so the
  // presence of the ".x" field tells which button was pressed. The empty word of SHOWMAIL.x means
  // the normal message view.
  static const std::pair<const char*, const char*> kButtons[] = {
      {"SHOWTEXT.x", "text"}, {"SHOWMAIL.x", ""}, {"SPAMMAIL.x", "spam"}, {"DELETEMAIL.x", "delete"},
      {"REPLYMAIL.x", "reply"}};
  std::string word = http.Extra1();
  // There is no break, so the table's order decides: with both SPAMMAIL.x and REPLYMAIL.x present
  // the word is "reply". A button also replaces the word from the URL, even with the empty one.
  for (const auto& [field, value] : kButtons)
    if (http.Request().HasForm(field)) word = value;
  return word;
}

// Ends in a line break because Attach appends the next header text directly to it.
std::string ContentDisposition(const std::string& name) {
  return "Content-Disposition: " + ZRHttpWebMailView::Disposition(name) + "\r\n";
}

}  // namespace

bool ZRHttpWebMail::ListOfMessages(ZRThreadHttp& http, const std::string& folder) { return ServeList(http, folder); }

bool ZRHttpWebMail::RetrieveMessage(ZRThreadHttp& http) {
  ZRGlobalPop3& s = Pop3Settings();
  // Signals the event this process already holds, or else opens or creates it by name for this one
  // signal. The page follows in either case, even if the event could not be opened, and does not
  // wait for mail to arrive.
  if (s.m_EventSmtpRetriever.GetHandle()) {
    s.m_EventSmtpRetriever.Set("ZRHttpWebMail::RetrieveMessage", __LINE__);
  } else {
    ZREvent retriever;
    if (retriever.OpenCreate("ZRSmtp - Retriever Event", false, false))
      retriever.Set("ZRHttpWebMail::RetrieveMessage", __LINE__);
  }
  return http.ServeTemplate("retrievemessage.html", ZRHttpPage());
}

bool ZRHttpWebMail::NewMessage(ZRThreadHttp& http) {
  ZRHttpPage page;
  std::vector<std::string> own = ZRHttpWebMailActions::OwnAddresses(BaseName(http.MailboxDirectory()));
  // The first own address is the suggested sender. A user without addresses gets an empty field,
  // since front() on an empty vector is undefined.
  page.SetText("[[From]]", own.empty() ? std::string() : own.front());
  return http.ServeTemplate("newmessage.html", std::move(page));
}

bool ZRHttpWebMail::SendMessage(ZRThreadHttp& http) {
  std::string box = http.MailboxDirectory();
  // Checked before the form is used: without a mailbox or with a read-only account nothing is
  // queued.
  if (box.empty() || ZRHttpWebMailPaths::IsReadOnly(http.User())) return http.ShowLoginFailure(false);
  // The fields are filled by position, so this order must follow the members of Mail. Swapping two
  // of them would still compile.
  ZRHttpWebMailActions::Mail mail{http.Form("FROM"), http.Form("EMAIL"), http.Form("COPY"), http.Form("SUBJECT"),
                                  http.Form("MESSAGE")};
  std::string queued;
  auto result = ZRHttpWebMailActions::Send(BaseName(box), box, mail, http.GetPeerText(), &queued);
  if (result == ZRHttpWebMailActions::SendResult::kQueued)
    THT_LOG("THT: Web Mail %s Queued For %.64s From %s", queued.c_str(), http.User().c_str(), http.GetPeerText());
  else
    THT_LOG("THT: Web Mail Not Sent (%s) For %.64s From %s", ZRHttpWebMailActions::ResultText(result),
            http.User().c_str(), http.GetPeerText());
  ZRHttpPage page;
  page.SetText("[[Title]]", result == ZRHttpWebMailActions::SendResult::kQueued ? "Message sent" : "Message not sent");
  // Every result other than kQueued counts as not sent, and its text goes to the user as well as
  // to the log. Title and status must test the same condition.
  page.SetText("[[Status]]", result == ZRHttpWebMailActions::SendResult::kQueued
                                 ? "Your message has been sent."
                                 : std::string("Your message was not sent (") +
                                       ZRHttpWebMailActions::ResultText(result) + ").");
  return http.ServeTemplate("sendmessage.html", std::move(page));
}

bool ZRHttpWebMail::Settings(ZRThreadHttp& http) { return http.ServeTemplate("settings.html", ZRHttpPage()); }

namespace {

// Both password pages: the change, then the page for the result.
bool PasswordChange(ZRThreadHttp& http, const std::string& user, const char* successPage, bool withSession,
                    const char* status) {
  using Result = ZRHttpWebMailActions::PasswordResult;
  // The old password is looked at only when the address's turn has come,
  // as at the sign-in (no page of ours checks a guess sooner).
  ZRLoginAttempt attempt(http.GetPeerText());
  // The wait is passed in as a callback so that ChangePassword can run it just before it looks at
  // the old password. PeerLeft is passed along so that the wait can take account of a client that
  // has gone.
  Result result = ZRHttpWebMailActions::ChangePassword(
      user, http.Form("OLDPASSWORD"), http.Form("NEWPASSWORD"), http.Form("CONFIRMPASSWORD"),
      [&] { return attempt.Wait(user, [&http] { return http.PeerLeft(); }); });
  if (result != Result::kChanged) {
    THT_LOG("THT: Password Not Changed For %.64s From %s", user.c_str(), http.GetPeerText());
    // A wrong old password, or a user who has none here, is a failed
    // password check like any other: it counts towards a ban and for the
    // address's run.
    if (result == Result::kWrongOld) {
      // Only a wrong old password adds to the address's ban count and is reported as failed.
      // Another failure after the turn was taken is reported as passed, and one before it is
      // reported as neither.
      ZRSocket::AddToBanned(http.GetPeerText());
      attempt.Failed();
    } else if (attempt.Taken()) {
      attempt.Passed();  // the old password passed; the change failed
    }
    // The failure page gets false here for both callers, while the success page follows
    // withSession.
    return http.ServeTemplate("invalidpassword.html", ZRHttpPage(), false);
  }
  attempt.Passed();
  // Reached only after a successful change, so a failed try leaves the user's sessions alone.
  http.EndOtherSessions(user);
  THT_LOG("THT: Password Changed For %.64s From %s", user.c_str(), http.GetPeerText());
  ZRHttpPage page;
  page.SetText("[[Status]]", status);
  return http.ServeTemplate(successPage, std::move(page), withSession);
}

}  // namespace

bool ZRHttpWebMail::ChangePassword(ZRThreadHttp& http) {
  // One template serves as form and as result: a request that is not a POST gets it with an empty
  // status, a successful POST gets it with the status text.
  if (!http.IsPost()) {
    // Nothing has been tried yet: the form alone, with no status line.
    ZRHttpPage page;
    page.SetText("[[Status]]", "");
    return http.ServeTemplate("changepassword.html", std::move(page));
  }
  return PasswordChange(http, http.User(), "changepassword.html", true, "Your password has been changed.");
}

bool ZRHttpWebMail::DoChangeUserPassword(ZRThreadHttp& http) {
  std::string user = ZRLocalUsersPop3::LoginName(http.Form("USERNAME"));
  // QVUSERNAME is read only when USERNAME yields no login name. If both are empty the request ends
  // before PasswordChange, so no password is checked and nothing counts towards a ban.
  if (user.empty()) user = ZRLocalUsersPop3::LoginName(http.Form("QVUSERNAME"));
  if (user.empty()) return http.ServeTemplate("invalidpassword.html", ZRHttpPage(), false);
  return PasswordChange(http, user, "dochangeuserpassword.html", false, "The password has been changed.");
}

bool ZRHttpWebMail::MultipleAction(ZRThreadHttp& http, bool* handled) {
  *handled = false;
  // The page is the form's own target, so "INBOX/action.html" gives "INBOX/", the prefix for the
  // ticked names below.
  std::string folder = FolderOf(http.Page());
  std::string word = ActionWord(http);
  ZRHttpWebMailActions::Rows rows = FormRows(http);
  size_t refused = 0;
  std::vector<std::string> ticked = ZRHttpWebMailActions::Ticked(rows, &refused);
  if (refused > 0)
    THT_LOG("THT: %zu Ticked Names Refused For %.64s From %s", refused, http.User().c_str(), http.GetPeerText());
  bool move = strcasecmp(word.c_str(), "spam") == 0 || strcasecmp(word.c_str(), "delete") == 0;
  if (move) {
    // Returning true with *handled false means that nothing was answered and no write failed. If
    // names were ticked but all refused, the request is still handled here: the loop has nothing
    // to do and the list is shown again.
    if (ticked.empty() && refused == 0) return true;  // nothing ticked: the single-message path
    *handled = true;
    // Tested before the loop, so a read-only account has no message moved at all.
    if (ReadOnlyRefused(http)) return http.ShowLoginFailure(false);
    for (const std::string& name : ticked) Move(http, folder + name, strcasecmp(word.c_str(), "spam") == 0, false);
    return ServeList(http, folder);
  }
  if (ticked.empty()) return true;
  *handled = true;
  // Reply, text and view show one message, so only the first ticked one is used. The others are
  // ignored without an error.
  const std::string& first = ticked.front();
  if (strcasecmp(word.c_str(), "reply") == 0) return Reply(http, folder + first);
  if (strcasecmp(word.c_str(), "text") == 0) return TextView(http, folder + first);
  if (word.empty()) return MailView(http, folder + first);
  *handled = false;
  // A word that matches no action leaves the request to the rest of the dispatch, even though
  // messages were ticked.
  return true;
}

bool ZRHttpWebMail::SpamAction(ZRThreadHttp& http) {
  if (ReadOnlyRefused(http)) return http.ShowLoginFailure(false);
  return Move(http, http.Page(), true, true);
}

bool ZRHttpWebMail::DeleteAction(ZRThreadHttp& http) {
  if (ReadOnlyRefused(http)) return http.ShowLoginFailure(false);
  return Move(http, http.Page(), false, true);
}

// These three only read the message, so they have no read-only check like the two actions above.
bool ZRHttpWebMail::ReplyAction(ZRThreadHttp& http) { return Reply(http, http.Page()); }
bool ZRHttpWebMail::TextAction(ZRThreadHttp& http) { return TextView(http, http.Page()); }
bool ZRHttpWebMail::MailAction(ZRThreadHttp& http) { return MailView(http, http.Page()); }

bool ZRHttpWebMail::Attach(ZRThreadHttp& http, const std::string& messagePath, const std::string& offset) {
  std::string box = http.MailboxDirectory();
  std::string path, relative, data, bytes, type;
  char* end = nullptr;
  long long at = strtoll(offset.c_str(), &end, 10);
  // The whole text must be a number: "120" passes, "12x" stops at the "x", and "-5" is refused. An
  // empty text needs its own test, because end would then point at the terminator too. A value too
  // large becomes the highest long long, where no part starts.
  if (offset.empty() || *end != '\0' || at < 0) return http.ServeNotFound();
  // Here Page() is the attachment's name and messagePath names the message. The order matters, as
  // each step uses what the one before filled in: the checked path, then the data, then the part's
  // bytes and type.
  if (!ZRHttpWebMailPaths::Message(box, messagePath, &path, &relative) ||
      !ZRHttpWebMailView::Load(box, relative, &data) ||
      !ZRHttpWebMailView::Extract(data, http.Page(), at, &bytes, &type))
    return http.ServeNotFound();
  std::string name = BaseName(http.Page());
  // Labelled with the part's own type.
  if (!http.WriteHttpHeaderType(200, "OK", ZRMailAttachments::DownloadType(type), int64_t(bytes.size()), false, false,
                                ContentDisposition(name) + ZRThreadHttp::kMessagePolicy))
    return false;
  // An empty attachment is a valid answer, complete with its header, so no body write is tried.
  return bytes.empty() || http.WriteBody(bytes);
}
