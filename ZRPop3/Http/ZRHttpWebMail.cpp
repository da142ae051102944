// The web mail pages (see ZRHttpWebMail.h): placeholders that serve the
// plain page until the pages are built.
#include "ZRHttpWebMail.h"

#include "ZRThreadHttp.h"

namespace {

bool Plain(ZRThreadHttp& http, const char* page) { return http.ServeTemplate(page, ZRHttpPage()); }

}  // namespace

bool ZRHttpWebMail::ListOfMessages(ZRThreadHttp& http, const std::string&) {
  return Plain(http, "listofmessages.html");
}
bool ZRHttpWebMail::RetrieveMessage(ZRThreadHttp& http) { return Plain(http, "retrievemessage.html"); }
bool ZRHttpWebMail::NewMessage(ZRThreadHttp& http) { return Plain(http, "newmessage.html"); }
bool ZRHttpWebMail::SendMessage(ZRThreadHttp& http) { return Plain(http, "sendmessage.html"); }
bool ZRHttpWebMail::Settings(ZRThreadHttp& http) { return Plain(http, "settings.html"); }
bool ZRHttpWebMail::ChangePassword(ZRThreadHttp& http) { return Plain(http, "changepassword.html"); }
bool ZRHttpWebMail::DoChangeUserPassword(ZRThreadHttp& http) { return Plain(http, "invalidpassword.html"); }
bool ZRHttpWebMail::MultipleAction(ZRThreadHttp&, bool* handled) {
  *handled = false;
  return true;
}
bool ZRHttpWebMail::SpamAction(ZRThreadHttp& http) { return http.ServeNotFound(); }
bool ZRHttpWebMail::DeleteAction(ZRThreadHttp& http) { return http.ServeNotFound(); }
bool ZRHttpWebMail::ReplyAction(ZRThreadHttp& http) { return http.ServeNotFound(); }
bool ZRHttpWebMail::TextAction(ZRThreadHttp& http) { return http.ServeNotFound(); }
bool ZRHttpWebMail::MailAction(ZRThreadHttp& http) { return http.ServeNotFound(); }
bool ZRHttpWebMail::Attach(ZRThreadHttp& http, const std::string&, const std::string&) {
  return http.ServeNotFound();
}
