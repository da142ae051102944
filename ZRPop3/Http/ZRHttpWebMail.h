// ZRHttpWebMail: the web mail pages of the web server (folder list,
// message view and attachments, message actions, sending, retrieval and
// the account pages), called from the page table of ZRThreadHttp.
//
// What a handler receives: the session (ZRThreadHttp) after the whole
// request was read within its limits, the target's parts decoded once and
// checked as paths (Page(), Extra1(), Extra2(); paths use "/", a folder
// ends in "/"), and the sign-in done: User() is the signed-in user for
// every handler except DoChangeUserPassword, which signs nobody in. For
// the pages that change state (actions, sending, retrieval, both password
// pages) the Origin/Referer check has passed; the actions that move mail,
// sending and retrieval are reached only by a POST with the session's
// token, DoChangeUserPassword only by POST, and ChangePassword changes
// nothing unless posted with the token. Form values come decoded from Form(name); every
// path a handler builds from them must be checked again (ZRHttpCheckPath,
// ZRMailStore's message names) and opened beneath the user's mailbox.
//
// What a handler returns: it answers the request completely through the
// session's answer operations (ServeTemplate with a ZRHttpPage of marker
// values, or WriteHttpHeaderFile and WriteBody, ShowLoginFailure,
// ServeNotFound) and returns false only when a write to the client
// failed. Marker values are HTML-escaped by the template engine unless
// handed in as already-safe HTML.
//
// Ownership: stateless; each call works on its session's thread.
#pragma once

#include <string>

class ZRThreadHttp;

class ZRHttpWebMail {
 public:
  // A folder of the mailbox ("" for its root; otherwise ends in "/"):
  // "listofmessages.html" with the folder's rows.
  static bool ListOfMessages(ZRThreadHttp& http, const std::string& folder);
  // "retrievemessage.html": wakes the retriever, then the page.
  static bool RetrieveMessage(ZRThreadHttp& http);
  // "newmessage.html", "sendmessage.html", "settings.html".
  static bool NewMessage(ZRThreadHttp& http);
  static bool SendMessage(ZRThreadHttp& http);
  static bool Settings(ZRThreadHttp& http);
  // "changepassword.html" (signed-in user) and "dochangeuserpassword.html"
  // (by form: user, old and new password).
  static bool ChangePassword(ZRThreadHttp& http);
  static bool DoChangeUserPassword(ZRThreadHttp& http);
  // "action.html" with ticked messages; *handled false when the request
  // is left to the rest of the dispatch.
  static bool MultipleAction(ZRThreadHttp& http, bool* handled);
  // The actions on the message named by Page().
  static bool SpamAction(ZRThreadHttp& http);
  static bool DeleteAction(ZRThreadHttp& http);
  static bool ReplyAction(ZRThreadHttp& http);
  static bool TextAction(ZRThreadHttp& http);
  static bool MailAction(ZRThreadHttp& http);
  // The attachment of messagePath (relative to the mailbox) at the offset
  // named by the link.
  static bool Attach(ZRThreadHttp& http, const std::string& messagePath, const std::string& offset);
};
