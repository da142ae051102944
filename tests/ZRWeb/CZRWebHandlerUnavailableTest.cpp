// The tables live in the data server ("Use Active Template" 1) and it does
// not answer: every page that needed it, the sign-in and the session
// check included, answers 503 with Retry-After and names the data server;
// never the failure page of a sign-in, never a page made without its
// data, and no failed sign-in is counted against the client.
#include <gtest/gtest.h>

#include <string>

#include "ZRLibrarySettings.h"
#include "ZRWebFormToken.h"
#include "ZRWebTestSupport.h"

using namespace zr::test;

namespace {

struct ActiveTemplate {
  ActiveTemplate() { ZRLibrarySettings::SetUseActiveTemplate(true); }
  ~ActiveTemplate() { ZRLibrarySettings::SetUseActiveTemplate(false); }
};

TEST(CZRWebHandlerUnavailable, EveryPageThatNeededTheDataServerIsUnavailable) {
  std::string id = SessionOf(Request("listofmessages.srf", "", "POST", "QVUSERNAME=alice&QVPASSWORD=alice-pw"));
  ASSERT_EQ(id.size(), 16u);
  std::string alice = "QVUSERNAME=alice; QVSESSION=" + id;
  std::string admin = "QVUSERNAME=ADMINISTRATOR; QVSESSION=" +
                      SessionOf(Request("admin_state.srf", "", "POST", "QVUSERNAME=ADMINISTRATOR&QVPASSWORD=admin-pw"));
  {
    ActiveTemplate on;
    const struct {
      const char* page;
      const char* method;
      std::string form;
      std::string cookies;
      const char* body;
    } asked[] = {
        // A sign-in, right or wrong: the password could not be checked.
        {"listofmessages.srf", "POST", "QVUSERNAME=alice&QVPASSWORD=alice-pw", "", "list"},
        {"listofmessages.srf", "POST", "QVUSERNAME=alice&QVPASSWORD=wrong", "", "list"},
        // A session that could not be checked is no failed sign-in.
        {"listofmessages.srf", "GET", "", alice, "list"},
        {"admin_datatable.srf", "GET", "", admin, "{{ShowDataTable}}"},
    };
    for (const auto& a : asked) {
      WebAnswer answer = Request(a.page, a.body, a.method, a.form, a.cookies);
      EXPECT_EQ(answer.status, "503 Service Unavailable") << a.page << " " << a.form << " " << a.cookies;
      EXPECT_EQ(answer.Header("Retry-After"), "60") << a.page;
      EXPECT_EQ(answer.Header("Location"), "") << a.page;
      EXPECT_NE(answer.body.find("The Data Server OvaData Did Not Answer"), std::string::npos) << answer.body;
      EXPECT_EQ(answer.Cookies(), "") << a.page;
    }
    // A page that asks nothing of it is served as ever.
    EXPECT_EQ(Request("index.srf", "sign in", "GET").status, "200 OK");
  }
  // The data server is back: the session lived on, and the failed checks
  // made nobody wait.
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", alice).body, "ok");
  EXPECT_EQ(Request("listofmessages.srf", "", "POST", "QVUSERNAME=alice&QVPASSWORD=alice-pw").status, "200 OK");
}

}  // namespace
