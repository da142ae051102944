// The table editor: the menu, the list and the forms of a table, the add,
// modify and delete steps, Save and Load in their exact case, a save that
// refuses to write over a file changed by another program, masked
// password cells, session cells neither shown nor written, time cells that
// read back as typed, escaping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ZRAppendFile.h"
#include "ZRDeniedKeywords.h"
#include "ZRGenericHandlerContext.h"
#include "ZRLibDynTestSupport.h"
#include "ZRLibrarySettings.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRRtlEncode.h"
#include "ZRTableRegistry.h"

namespace {

using zr::test::ConfigFile;
using zr::test::ReadFile;
using zr::test::StringResponse;
using zr::test::WriteFile;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One page of the editor with the posted columns.
std::string Page(const char* dataSet, const char* action, const std::string& key = "",
                 const std::vector<const char*>& columns = {}) {
  StringResponse r;
  ShowDataTable(&r, dataSet, action, key.c_str(), int(columns.size()), columns.data());
  return r.body;
}

// The key of the row whose column 0 is the text (ignoring case).
template <typename Table>
std::string KeyOf(const char* text) {
  ZRGenericHandlerContext context;
  Table& table = ZRTableRegistry::Get<Table>();
  int32_t row = table.FindI(&context, 0, text);
  return row < 0 ? "" : std::to_string(table.GetKey(&context, row, true));
}

class ZRLibDynTableEditor : public ::testing::Test {
 protected:
  void SetUp() override { zr::test::StartWebLibrary(); }
};

TEST_F(ZRLibDynTableEditor, MenuListFormsAndTheirSteps) {
  StringResponse menu;
  EXPECT_EQ(ListDataFiles(&menu), 1);
  EXPECT_EQ(zr::test::CountOf(menu.body, "<tr><td "), ZRTableRegistry::kCount);
  EXPECT_TRUE(Has(menu.body, "<a target=\"right\" href=\"admin_datatable.srf?QVDATASET=Local%20Pop3%20Users\">"
                             "Local Pop3 Users</a></td></tr>\r\n"));

  // A row added from a form holds its text as typed (line breaks cut, but
  // a key with one is refused, naming it) and shows escaped; it stays in
  // memory until Save.
  std::string before = ReadFile(ConfigFile("DeniedKeywords.txt"));
  // The table and its file as they were afterwards, for the other tests.
  struct TableBack {
    std::string text;
    ~TableBack() {
      WriteFile(ConfigFile("DeniedKeywords.txt"), text);
      unlink(ConfigFile("DeniedKeywords.txt.old").c_str());
      ZRGenericHandlerContext context;
      ZRTableRegistry::Get<ZRDeniedKeywords>().Load(&context);
    }
  } tableBack{before};
  std::string refused = Page("Denied Keyword", "add", "", {"<script>x\r\n</script>", "W"});
  EXPECT_TRUE(Has(refused, "<tr><th>Unable to Add Record: Key &#39;&lt;script&gt;x\\x0D\\x0A&lt;/script&gt;&#39; "
                           "Holds a Control Character, Nothing Changed</th></tr>"))
      << refused;
  // A line break in any cell is refused, never taken out of the text.
  refused = Page("Denied Keyword", "add", "", {"<script>x</script>", "W\r\n"});
  EXPECT_TRUE(Has(refused, "<tr><th>Unable to Add Record: Column &#39;Match&#39;: &#39;W\\x0D\\x0A&#39; holds a line "
                           "break, which ends a row of the table file, Nothing Changed</th></tr>"))
      << refused;
  std::string added = Page("Denied Keyword", "add", "", {"<script>x</script>", "W"});
  EXPECT_TRUE(Has(added, "<td>&lt;script&gt;x&lt;/script&gt;</td><td>W</td>")) << added;
  EXPECT_FALSE(Has(added, "<script>"));
  EXPECT_EQ(ReadFile(ConfigFile("DeniedKeywords.txt")), before);
  std::string key = KeyOf<ZRDeniedKeywords>("<script>x</script>");
  ASSERT_FALSE(key.empty());
  EXPECT_TRUE(Has(added, "href=\"admin_datatable.srf?QVDATASET=Denied%20Keyword&amp;QVDATAKEY=" + key +
                             "&amp;QVDATAACTION=edit\">"));
  EXPECT_TRUE(Has(added, "<input type=\"hidden\" name=\"QVDATAACTION\" value=\"load\" />\r\n"
                         "<input type=\"hidden\" name=\"QVTOKEN\" value=\"\" />\r\n"
                         "<input type=\"submit\" value=\"Load\" name=\"SEND\" />"));

  // The edit form: a text area per column, width / 4 + 1 wide.
  std::string form = Page("Denied Keyword", "EDIT", key);
  EXPECT_TRUE(Has(form, "<h3>" + key + "</h3>"));
  EXPECT_TRUE(Has(form, "<textarea rows=\"1\" name=\"QVCOL00\" cols=\"97\">&lt;script&gt;x&lt;/script&gt;</textarea>"));
  EXPECT_TRUE(Has(form, "<textarea rows=\"1\" name=\"QVCOL01\" cols=\"17\">W</textarea>"));
  EXPECT_TRUE(Has(form, "<input type=\"hidden\" name=\"QVDATAACTION\" value=\"modify\" />"));
  EXPECT_TRUE(Has(form, "value=\"Update\""));
  std::string blank = Page("Denied Keyword", "new");
  EXPECT_TRUE(Has(blank, "name=\"QVCOL01\" cols=\"17\"></textarea>"));
  EXPECT_TRUE(Has(blank, "value=\"add\" />") && Has(blank, "value=\"Create\"") && !Has(blank, "QVDATAKEY"));

  // Posting only column 1 would empty the key: refused, nothing changed.
  EXPECT_TRUE(Has(Page("Denied Keyword", "modify", key, {"", "I"}),
                  "<tr><th>Unable to Modify Record: Key &#39;&#39; Is Empty, Nothing Changed</th></tr>"));
  EXPECT_EQ(KeyOf<ZRDeniedKeywords>("<script>x</script>"), key);

  // "Save" in capitals only lists; "save" writes the file, keeping the
  // previous one.
  Page("Denied Keyword", "add", "", {"viagra", "N"});
  Page("Denied Keyword", "Save");
  EXPECT_EQ(ReadFile(ConfigFile("DeniedKeywords.txt")), before);
  Page("Denied Keyword", "save");
  EXPECT_TRUE(Has(ReadFile(ConfigFile("DeniedKeywords.txt")), "viagra|N|"));
  EXPECT_TRUE(zr::sys::FileExists(ConfigFile("DeniedKeywords.txt.old")));

  // A key that is no row, or no number.
  for (const char* bad : {"abc", "999999", ""}) {
    EXPECT_TRUE(Has(Page("Denied Keyword", "modify", bad, {"x"}), "Unable to Find Record For Modification")) << bad;
    EXPECT_TRUE(Has(Page("Denied Keyword", "delete", bad), "Unable to Find Record For Delete")) << bad;
    EXPECT_TRUE(Has(Page("Denied Keyword", "edit", bad), "<tr><td>Unable to Get Record</td></tr>")) << bad;
  }
  EXPECT_TRUE(Has(Page("Denied Keyword", "delete", KeyOf<ZRDeniedKeywords>("viagra")), "<h2>Denied Keyword</h2>"));
  EXPECT_TRUE(KeyOf<ZRDeniedKeywords>("viagra").empty());
  for (const char* action : {"list", "edit", "new", "add", "modify", "delete"})
    EXPECT_TRUE(Has(Page("denied keyword", action, "1", {"x"}), "Unable to Find DataSet")) << action;
  EXPECT_TRUE(Has(Page("<b>", "list"), "<h2>&lt;b&gt;</h2>"));
}

TEST_F(ZRLibDynTableEditor, SaveRefusesAFileChangedOutsideAndLoadReadsIt) {
  Page("Denied Keyword", "add", "", {"mine", "N"});
  std::string outside = "! Spam Keywords|Match|\r\ntheirs|N|\r\n";
  WriteFile(ConfigFile("DeniedKeywords.txt"), outside);
  EXPECT_TRUE(Has(Page("Denied Keyword", "save"), "table changed on disk, press Load"));
  EXPECT_EQ(ReadFile(ConfigFile("DeniedKeywords.txt")), outside);
  std::string loaded = Page("Denied Keyword", "load");
  EXPECT_TRUE(Has(loaded, "<td>theirs</td>") && !Has(loaded, "<td>mine</td>")) << loaded;
  Page("Denied Keyword", "add", "", {"again", "N"});
  EXPECT_FALSE(Has(Page("Denied Keyword", "save"), "press Load"));
  EXPECT_TRUE(Has(ReadFile(ConfigFile("DeniedKeywords.txt")), "again|N|"));
}

TEST_F(ZRLibDynTableEditor, PasswordsAreMaskedAndTimesReadBackAsTyped) {
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  std::string list = Page("Local Pop3 Users", "list");
  EXPECT_FALSE(Has(list, "alice-pw"));
  EXPECT_TRUE(Has(list, "<td>alice</td><td>********</td>"));
  std::string key = KeyOf<ZRLocalUsersPop3>("hank");
  std::string form = Page("Local Pop3 Users", "edit", key);
  EXPECT_FALSE(Has(form, "hank-pw"));
  EXPECT_TRUE(Has(form, "name=\"QVCOL01\" cols=\"49\">********</textarea>"));

  // The mask posted back keeps the password.
  Page("Local Pop3 Users", "modify", key, {"hank", "********", "hank", "0"});
  EXPECT_EQ(CheckUserPassword("hank", "hank-pw"), 1);
  Page("Local Pop3 Users", "modify", key, {"hank", "new-pw", "hank", "0"});
  EXPECT_EQ(CheckUserPassword("hank", "new-pw"), 1);

  // A July time (summer time) reads back as typed; an empty one is no time.
  Page("Country Info", "add", "", {"ZZ", "S", "15/07/2026 12:34:56"});
  std::string country = KeyOf<ZRCountryInfo>("ZZ");
  ASSERT_FALSE(country.empty());
  EXPECT_TRUE(Has(Page("Country Info", "edit", country), ">15/07/2026 12:34:56</textarea>"));
  Page("Country Info", "modify", country, {"ZZ", "S", ""});
  ZRGenericHandlerContext context;
  EXPECT_EQ(ZRTableRegistry::Get<ZRCountryInfo>().GetTimeByKey(&context, uint32_t(std::stoul(country)), 2, true), 0);
}

// A rename to a login another row has, or an add of one, would leave one
// row for two accounts (Save keeps one row per login): refused with the
// login named, nothing of the row written, the file unchanged.
TEST_F(ZRLibDynTableEditor, NoAddOrRenameTakesAnotherRowsKey) {
  std::string before = ReadFile(ConfigFile("LocalPop3Users.txt"));
  std::string hank = KeyOf<ZRLocalUsersPop3>("hank");
  ASSERT_FALSE(hank.empty() || KeyOf<ZRLocalUsersPop3>("alice").empty());

  std::string renamed = Page("Local Pop3 Users", "modify", hank, {"ALICE", "stolen-pw", "elsewhere", "1"});
  EXPECT_TRUE(Has(renamed,
                  "<tr><th>Unable to Modify Record: Key &#39;ALICE&#39; Already Exists, Nothing Changed</th></tr>"))
      << renamed;
  std::string added = Page("Local Pop3 Users", "add", "", {" alice\t", "other-pw", "<b>x</b>", "0"});
  EXPECT_TRUE(Has(added, "<tr><th>Unable to Add Record: Key &#39;alice&#39; Already Exists, Nothing Changed</th></tr>"))
      << added;
  std::string list = Page("Local Pop3 Users", "save");
  EXPECT_FALSE(Has(list, "Unable to Save") || Has(list, "press Load")) << list;
  EXPECT_EQ(ReadFile(ConfigFile("LocalPop3Users.txt")), before) << "byte for byte";
  EXPECT_TRUE(Has(list, "<td>hank</td><td>********</td><td>hank</td><td>0</td>")) << list;
  EXPECT_FALSE(Has(list, "ALICE") || Has(list, "elsewhere") || Has(list, "&lt;b&gt;")) << list;
  EXPECT_EQ(KeyOf<ZRLocalUsersPop3>("hank"), hank);
  EXPECT_EQ(CheckUserPassword("hank", "hank-pw"), 1) << "nothing of hank's row changed";
  EXPECT_EQ(CheckUserPassword("alice", "alice-pw"), 1);

  // A free login is taken, and a row keeps its own in another case.
  Page("Local Pop3 Users", "modify", hank, {"Hank", "********", "hank", "0"});
  EXPECT_EQ(CheckUserPassword("hank", "hank-pw"), 1);
  EXPECT_FALSE(Has(Page("Local Pop3 Users", "modify", hank, {"henry", "********", "hank", "0"}), "Already Exists"));
  EXPECT_EQ(CheckUserPassword("henry", "hank-pw"), 1);
  Page("Local Pop3 Users", "add", "", {"<i>ivy</i>", "i-pw", "ivy", "0"});
  std::string again = Page("Local Pop3 Users", "add", "", {"<i>ivy</i>", "i-pw", "ivy", "0"});
  EXPECT_TRUE(Has(again, "&#39;&lt;i&gt;ivy&lt;/i&gt;&#39; Already Exists")) << again;
  EXPECT_FALSE(Has(again, "<i>ivy"));
  Page("Local Pop3 Users", "delete", KeyOf<ZRLocalUsersPop3>("<i>ivy</i>"));
  Page("Local Pop3 Users", "modify", hank, {"hank", "********", "hank", "0"});
}

// A row's Mailbox is not renamed in the editor: the mailbox's folders and
// the other rows that name it would stay behind. The form says which tool
// renames it in one step, and nothing changes; a change of case, and a new
// row for another mailbox, are taken.
TEST_F(ZRLibDynTableEditor, AMailboxIsRenamedOnlyByTheToolThatMovesItsFolders) {
  std::string hank = KeyOf<ZRLocalUsersPop3>("hank");
  ASSERT_FALSE(hank.empty());
  std::string before = ReadFile(ConfigFile("LocalPop3Users.txt"));
  std::string renamed = Page("Local Pop3 Users", "modify", hank, {"hank", "********", "henry", "0"});
  EXPECT_TRUE(Has(renamed, "Unable to Modify Record: Mailbox &#39;hank&#39; Not Changed to &#39;henry&#39;: a mailbox "
                           "changes its name with its folders and every row that names it in one step, by "
                           "&quot;ZRSmtp -usersettings rename mailbox hank newmailbox henry&quot;"))
      << renamed;
  EXPECT_FALSE(Has(Page("Local Pop3 Users", "save"), "Unable to Save"));
  EXPECT_EQ(ReadFile(ConfigFile("LocalPop3Users.txt")), before);
  EXPECT_FALSE(Has(Page("Local Pop3 Users", "modify", hank, {"hank", "********", "HANK", "0"}), "Unable"));
  Page("Local Pop3 Users", "modify", hank, {"hank", "********", "hank", "0"});
}

// A user name standing for an empty Mailbox cell is that mailbox's folder:
// a reserved or unsafe one is refused in the add and the modify forms, and
// is only a login where the row has a mailbox of its own (the row is asked
// and written so that it keeps the rule at every step).
TEST_F(ZRLibDynTableEditor, AUserNameStandingForTheMailboxIsAMailboxName) {
  std::string hank = KeyOf<ZRLocalUsersPop3>("hank");
  ASSERT_FALSE(hank.empty());
  for (const char* user : {"SPAM", "Pop3Done", "../x"}) {
    std::string why = std::string("Username &#39;") + (std::string(user) == "../x" ? "../x" : user) +
                      "&#39; Refused Without a Mailbox: an empty Mailbox means the Username";
    std::string added = Page("Local Pop3 Users", "add", "", {user, "pw", "", "0"});
    EXPECT_TRUE(Has(added, "Unable to Add Record: " + why)) << added;
    std::string modified = Page("Local Pop3 Users", "modify", hank, {user, "********", "", "0"});
    EXPECT_TRUE(Has(modified, "Unable to Modify Record: " + why)) << modified;
    EXPECT_TRUE(KeyOf<ZRLocalUsersPop3>(user).empty()) << user;
  }
  EXPECT_EQ(CheckUserPassword("hank", "hank-pw"), 1) << "nothing of hank's row changed";
  // With a mailbox of its own the name is a login: added, and hank's row
  // renamed with its new mailbox in one form.
  EXPECT_FALSE(Has(Page("Local Pop3 Users", "add", "", {"SPAM", "s-pw", "spam-own", "0"}), "Unable"));
  Page("Local Pop3 Users", "modify", hank, {"hank", "********", "", "0"});
  EXPECT_FALSE(Has(Page("Local Pop3 Users", "modify", hank, {"Pop3Done", "********", "pd-own", "0"}), "Unable"));
  EXPECT_EQ(CheckUserPassword("Pop3Done", "hank-pw"), 1);
  Page("Local Pop3 Users", "modify", hank, {"hank", "********", "", "0"});
  Page("Local Pop3 Users", "modify", hank, {"hank", "********", "hank", "0"});
  Page("Local Pop3 Users", "delete", KeyOf<ZRLocalUsersPop3>("SPAM"));
  EXPECT_EQ(CheckUserPassword("hank", "hank-pw"), 1);
}

// The session columns of the users table hold live web sessions: shown
// masked, without a field, never written from a form, and kept by a Load
// and a Save as this program holds them.
TEST_F(ZRLibDynTableEditor, SessionColumnsAreNeitherShownNorWritten) {
  char id[64] = {};
  ZRCreateSessionID(id, 63);
  RegisterSession("frank", id);
  // A Load reads the rows again and keeps the sessions this program holds.
  Page("Local Pop3 Users", "load");
  EXPECT_EQ(FindSession("frank", id), 1);
  std::string key = KeyOf<ZRLocalUsersPop3>("frank");
  std::string list = Page("Local Pop3 Users", "list");
  std::string form = Page("Local Pop3 Users", "edit", key);
  for (const std::string& page : {list, form}) {
    EXPECT_FALSE(Has(page, id)) << page;
    EXPECT_FALSE(Has(page, "QVCOL04") || Has(page, "QVCOL05")) << page;
  }
  EXPECT_TRUE(Has(list, "<td>frank</td><td>********</td><td>frank</td><td>1</td><td>********</td><td>********</td>"))
      << list;

  // Typed values of a modify or an add go nowhere; the session goes on,
  // and the saved file holds none of them.
  Page("Local Pop3 Users", "modify", key,
       {"frank", "********", "frank", "1", "0123456789abcdef", "01/01/2030 00:00:00", "0"});
  Page("Local Pop3 Users", "add", "", {"mallory", "m-pw", "mallory", "0", "fedcba9876543210", "01/01/2030 00:00:00"});
  EXPECT_EQ(FindSession("frank", id), 1);
  EXPECT_EQ(FindSession("frank", "0123456789abcdef"), 0);
  EXPECT_EQ(FindSession("mallory", "fedcba9876543210"), 0);
  EXPECT_FALSE(Has(Page("Local Pop3 Users", "save"), "press Load"));
  std::string file = ReadFile(ConfigFile("LocalPop3Users.txt"));
  EXPECT_FALSE(Has(file, "0123456789abcdef") || Has(file, "fedcba9876543210")) << file;
  EXPECT_TRUE(Has(file, "mallory|"));
  EXPECT_EQ(FindSession("frank", id), 1);
}

// The tables live in the data server ("Use Active Template" 1) and it does
// not answer: the list says so instead of a table without rows.
TEST_F(ZRLibDynTableEditor, AListTheDataServerDoesNotGiveSaysSo) {
  ZRLibrarySettings::SetUseActiveTemplate(true);
  std::string page = Page("Local Pop3 Users", "list");
  ZRLibrarySettings::SetUseActiveTemplate(false);
  EXPECT_TRUE(Has(page, "The data server OvaData did not answer; try again later: the Table Cannot Be Shown Now"))
      << page;
  EXPECT_FALSE(Has(page, "<th>Edit</th>")) << page;
  EXPECT_TRUE(Has(Page("Local Pop3 Users", "list"), "<th>Edit</th>"));
}

}  // namespace
