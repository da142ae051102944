// Form fields and cookies of a request: the form rule (body or query),
// one decoding, order and duplicates kept.
#include <gtest/gtest.h>

#include "ZRWebFakeContext.h"
#include "ZRWebRequest.h"

namespace {

using Fields = std::vector<ZRWebRequest::Field>;

// Joining the fields into one text lets a single comparison check their number, order and
// duplicates.
std::string Show(const Fields& fields) {
  std::string text;
  for (const auto& f : fields) text += "[" + f.name + "=" + f.value + "]";
  return text;
}

TEST(ZRWebRequest, FormTextsDecodeOnceInOrder) {
  // Splitting comes before decoding, so %26 stays inside the password instead of starting a new
  // field; a bare plus is a space, while %2B is a real plus. Empty pieces between ampersands are
  // dropped, but "=v" is kept with an empty name. Malformed escapes stay as they are.
  struct Case {
    const char* text;
    const char* fields;
  } cases[] = {
      {"a=1&b=2&a=3", "[a=1][b=2][a=3]"},
      {"QVUSERNAME=al+ice&QVPASSWORD=p%40ss%2Bw%26rd", "[QVUSERNAME=al ice][QVPASSWORD=p@ss+w&rd]"},
      {"x=%2541", "[x=%41]"},  // decoded once: "%41" stays as text
      {"k=a=b=c", "[k=a=b=c]"},
      {"&&flag&=v&", "[flag=][=v]"},
      {"bad=%zz%4", "[bad=%zz%4]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Fields fields;
    ZRWebRequest::ParseForm(c.text, &fields);
    EXPECT_EQ(Show(fields), c.fields) << c.text;
  }
  Fields nul;
  ZRWebRequest::ParseForm("nul=%00end", &nul);
  ASSERT_EQ(nul.size(), 1u);
  // The length of 4 is needed, as the literal would otherwise end at its leading null. The decoded
  // null byte must not cut the value short.
  EXPECT_EQ(nul[0].value, std::string("\0end", 4));
}

TEST(ZRWebRequest, CookiesSplitAtTheFirstEqualsSign) {
  Fields cookies;
  // Blanks around a cookie are trimmed, and the trailing equals signs of a value are kept. Unlike
  // a form field, a cookie without a name ("=x") is dropped.
  ZRWebRequest::ParseCookies(" QVUSERNAME=alice ; QVSESSION=0123456789abcdef;s=YWJj==; empty=;novalue ; =x", &cookies);
  EXPECT_EQ(Show(cookies), "[QVUSERNAME=alice][QVSESSION=0123456789abcdef][s=YWJj==][empty=][novalue=]");
}

TEST(ZRWebRequest, PostBodyOrQueryNeverBoth) {
  // The body is seven bytes long, so readAhead covers none, part (3) and all of it (7), and the
  // fields must be the same each time. The media type is compared whole, without case and without
  // its parameters; any other type falls back to the query, even for a POST.
  struct Case {
    const char* method;
    const char* type;
    size_t readAhead;
    const char* fields;
    bool fromBody;
  } cases[] = {
      {"POST", "application/x-www-form-urlencoded", 0, "[b=2][c=3]", true},
      {"POST", "application/x-www-form-urlencoded; charset=UTF-8", 3, "[b=2][c=3]", true},
      {"post", "Application/X-WWW-Form-Urlencoded", 7, "[b=2][c=3]", true},
      {"POST", "multipart/form-data; boundary=x", 0, "[q=1]", false},
      {"POST", "application/x-www-form-urlencodedx", 0, "[q=1]", false},
      {"GET", "application/x-www-form-urlencoded", 0, "[q=1]", false},
  };
  for (const Case& c : cases) {
    ZRWebFakeContext context;
    context.method = c.method;
    context.contentType = c.type;
    context.query = "q=1";
    context.body = "b=2&c=3";
    context.readAhead = c.readAhead;
    context.variables["HTTP_COOKIE"] = "QVSESSION=abc";
    ZRWebRequest request;
    ASSERT_TRUE(request.Read(&context));
    EXPECT_EQ(Show(request.Form()), c.fields) << c.method << " " << c.type;
    EXPECT_EQ(request.FormFromBody(), c.fromBody);
    EXPECT_EQ(Show(request.Cookies()), "[QVSESSION=abc]");
  }
}

}  // namespace
