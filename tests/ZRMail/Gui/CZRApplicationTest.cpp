// The application base: the GUI settings file at start and key by key,
// the services started and stopped off the GUI thread, the browse
// operations and the start-up loading of the suite configuration.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <sys/stat.h>
#include <unistd.h>

#include "CZRApplication.h"
#include "CZRPropertyPage.h"
#include "ZRBrowse.h"
#include "ZRCOMClient.h"
#include "ZRDailyLog.h"
#include "ZREvent.h"
#include "ZRGlobalData.h"
#include "ZRGuiFakes.h"
#include "ZRIni.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

using zr::test::DailyLog;
using zr::test::MakeTempDir;
using zr::test::ReadFile;

struct Row {
  std::string key;
  std::string value;
};

// The keys of a first start and their defaults, in their order.
std::vector<Row> ExpectedFirstStart(const std::string& config, const std::string& program) {
  // The order counts, since the test compares row by row. There are 21 rows here, 36 from the
  // twelve colours and one for the refresh timing: 58 in all. A key added to the start-up reading
  // needs its row at the matching place.
  std::vector<Row> rows = {
      {"ZRMail ZRWinMail Initialization File", config + "/ZRMailGui.ini"},
      {"ZRMail ZRWinMail Skins Directory", program + "/Skins"},
      {"Modeless", "0"},
      {"Colored", "1"},
      {"Colored Background", "1"},
      {"Colored ToolTip", "1"},
      {"Colored Button", "1"},
      {"Colored List Ctrl", "1"},
      {"Colored Header Ctrl", "1"},
      {"Colored Menu", "1"},
      {"Colored Apply", "1"},
      {"Colored Tab Ctrl", "1"},
      {"Colored Ctl Static", "1"},
      {"Colored Ctl Edit", "1"},
      {"Colored Ctl ListBox", "1"},
      {"Colored Ctl ScrollBar", "1"},
      {"Colored Ctl Btn", "1"},
      {"Colored Ctl MsgBox", "1"},
      {"Colored Ctl Dlg", "1"},
      {"New User Management", "1"},
      {"Apply Restart Services", "1"},
  };
  struct Colour {
    const char* name;
    int r, g, b;
  };
  // The grades, TextBkColor, Button, Tabs and Header hold 16-bit parts, such as 40960 for 160 *
  // 256. The other colours hold plain byte values.
  const Colour colours[] = {
      {"Grade 0", 32768, 32768, 65280},      {"Grade 1", 40960, 40960, 65280},  {"Grade 2", 49152, 49152, 65280},
      {"TextBkColor", 49152, 49152, 65280},  {"Button", 49152, 49152, 65280},   {"Tabs", 49152, 49152, 65280},
      {"Header", 49152, 49152, 65280},       {"ToolTip", 255, 255, 255},        {"ToolTipBk", 110, 113, 251},
      {"Lite Color", 255, 255, 255},         {"Half Color", 64, 64, 64},        {"Dark Color", 0, 0, 0},
  };
  for (const Colour& c : colours) {
    std::string base = std::string("ZRMail ZRWinMail ") + c.name;
    rows.push_back({base + " Red", std::to_string(c.r)});
    rows.push_back({base + " Green", std::to_string(c.g)});
    rows.push_back({base + " Blue", std::to_string(c.b)});
  }
  rows.push_back({"ZRMail ZRWinMail GUI Refresh Timing", "60000"});
  return rows;
}

// Reads the section back in the order in which the ini functions list its keys, so a comparison
// covers the order as well as the values.
std::vector<Row> FileRows(const std::string& path) {
  std::vector<Row> rows;
  for (const std::string& key : zr::sys::IniListKeys("ZRMailGui", path)) {
    std::string value;
    zr::sys::IniGet("ZRMailGui", key, value, path);
    rows.push_back({key, value});
  }
  return rows;
}

class GuiSettingsTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so config must stand before file,
  // which is built from it.
  std::string config = MakeTempDir("config");
  std::string program = MakeTempDir("program");
  std::string file = config + "/ZRMailGui.ini";
};

TEST_F(GuiSettingsTest, FirstStartWritesEveryKeyWithItsDefaultAndASecondStartChangesNothing) {
  {
    CZRApplication app(kZRProfileMail);
    app.LoadGuiSettings(config, program);
    EXPECT_EQ(app.m_szGuiIniFile, file);
    EXPECT_EQ(app.m_szSkinsDirectory, program + "/Skins");
    EXPECT_EQ(app.m_iColored, 1);
    EXPECT_EQ(app.m_iGuiRefreshTiming, 60000);
    // A colour's value has red in the lowest byte, green in the next and blue in the third: 110,
    // 113 and 251 from the ToolTipBk defaults.
    EXPECT_EQ(app.m_ToolTipBk.value, 110u | 113u << 8 | 251u << 16);
  }
  struct stat skins;
  EXPECT_EQ(stat((program + "/Skins").c_str(), &skins), 0) << "the skins folder is made";

  std::vector<Row> expected = ExpectedFirstStart(config, program);
  std::vector<Row> actual = FileRows(file);
  // ASSERT, because the loop below indexes both vectors by the length of the expected one.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].key, expected[i].key) << "row " << i;
    EXPECT_EQ(actual[i].value, expected[i].value) << expected[i].key;
  }

  std::string before = ReadFile(file);
  // The inode is noted beside the contents because a file replaced by an identical copy would have
  // equal bytes but normally another inode.
  struct stat first;
  ASSERT_EQ(stat(file.c_str(), &first), 0);
  {
    CZRApplication again(kZRProfileMail);
    again.LoadGuiSettings(config, program);
  }
  struct stat second;
  ASSERT_EQ(stat(file.c_str(), &second), 0);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(second.st_ino, first.st_ino) << "a second start does not write the file again";
}

// A GUI settings file that is there but does not parse is read as absent
// (the defaults) and never written: not at start, not by a later write.
TEST_F(GuiSettingsTest, AFileThatDoesNotParseIsReadAsAbsentAndNeverWritten) {
  const std::string garbage = "Colored 0\n\x01\x02\x03\n";
  ASSERT_TRUE(zr::test::WriteFile(file, garbage));
  CZRApplication app(kZRProfileMail);
  app.LoadGuiSettings(config, program);
  EXPECT_EQ(app.GuiFileProblem(), "line 1 is no section, key or comment");
  // The garbage mentions "Colored 0", yet the default 1 stands: nothing is salvaged from a file
  // that fails to parse.
  EXPECT_EQ(app.m_iColored, 1);
  EXPECT_FALSE(app.WriteGuiInt("Colored", 0));
  EXPECT_EQ(app.ReadGuiInt("Colored", 7), 7) << "the default, nothing written back";
  EXPECT_EQ(ReadFile(file), garbage);
}

TEST_F(GuiSettingsTest, ValuesInTheFileAreTakenAndColoursComposeFromTheirLowBytes) {
  // The values are stored before the application loads, so the loading finds these keys present
  // and fills in defaults for the others only.
  EXPECT_TRUE(zr::sys::IniPutString("ZRMailGui", "Colored", "0", file));
  EXPECT_TRUE(zr::sys::IniPutString("ZRMailGui", "ZRMail ZRWinMail Lite Color Red", "300", file));
  EXPECT_TRUE(zr::sys::IniPutString("ZRMailGui", "ZRMail ZRWinMail Grade 1 Blue", "4096", file));
  CZRApplication app(kZRProfileMail);
  app.LoadGuiSettings(config, program);
  EXPECT_EQ(app.m_iColored, 0);
  EXPECT_EQ(app.m_Lite.red, 300);
  // The red part keeps the 300 it was given, but the composed value takes its low byte: 300 - 256
  // = 44. Green and blue stay at their default of 255.
  EXPECT_EQ(app.m_Lite.value, 44u | 255u << 8 | 255u << 16);
  EXPECT_EQ(app.m_PicGrade1.GetBlue(), 4096);
  // A grade goes the other way and uses the high byte of each part: 40960 / 256 = 160 for red and
  // green, 4096 / 256 = 16 for blue.
  EXPECT_EQ(app.m_PicGrade1.GetQColor(), QColor(160, 160, 16));
}

TEST_F(GuiSettingsTest, TheRedirectKeyMovesEveryLaterReadAndWriteToTheOtherFile) {
  // The default file gets nothing but the redirect, and the other file one setting that differs
  // from its default. A zero for the menu switch therefore proves which file was read.
  std::string other = MakeTempDir("other") + "/Gui.ini";
  EXPECT_TRUE(zr::sys::IniPutString("ZRMailGui", "ZRMail ZRWinMail Initialization File", other.c_str(), file));
  EXPECT_TRUE(zr::sys::IniPutString("ZRMailGui", "Colored Menu", "0", other));
  std::string defaultBefore = ReadFile(file);

  CZRApplication app(kZRProfileMail);
  app.LoadGuiSettings(config, program);
  EXPECT_EQ(app.m_szGuiIniFile, other);
  EXPECT_EQ(app.m_iColoredMenu, 0);
  EXPECT_EQ(ReadFile(file), defaultBefore) << "the default file keeps only its redirect";
  std::string stored;
  // The other file is also given the redirect key, naming itself, along with the remaining
  // defaults, so it is complete on its own.
  ASSERT_TRUE(zr::sys::IniGet("ZRMailGui", "ZRMail ZRWinMail Initialization File", stored, other));
  EXPECT_EQ(stored, other);
  EXPECT_TRUE(zr::sys::IniGet("ZRMailGui", "ZRMail ZRWinMail GUI Refresh Timing", stored, other));

  // A write after the loading must follow the redirect as well: the key appears in the other file
  // and stays out of the default one.
  ASSERT_TRUE(app.WriteGuiInt("Watch Dog", 7));
  EXPECT_TRUE(zr::sys::IniGet("ZRMailGui", "Watch Dog", stored, other));
  EXPECT_EQ(stored, "7");
  EXPECT_FALSE(zr::sys::IniGet("ZRMailGui", "Watch Dog", stored, file));
}

TEST_F(GuiSettingsTest, NumbersReadInTheirDecimalAndHexadecimalForms) {
  CZRApplication app(kZRProfileMail);
  app.LoadGuiSettings(config, program);
  // The hexadecimal prefix is "0x" or a bare "x" in either case. Reading stops at the first
  // character that is no digit, so "0XAbCz" gives 0xABC and "7x" gives 7. At most four hexadecimal
  // digits are taken: "0x12345" gives 0x1234. Text without a leading number, a prefix alone and an
  // empty string give 0.
  const struct {
    const char* text;
    int value;
  } cases[] = {{"0x1", 1},    {"x10", 16},       {"12", 12},   {"abc", 0}, {"0x12345", 0x1234},
               {"X1f", 0x1f}, {"0XAbCz", 0xABC}, {"0x", 0},    {"7x", 7},  {"", 0}};
  for (const auto& c : cases) {
    app.WriteGuiString("Number", c.text);
    EXPECT_EQ(app.ReadGuiNumber("Number"), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(app.ReadGuiNumber("Missing"), 0);
  std::string stored = "not written";
  EXPECT_TRUE(zr::sys::IniGet("ZRMailGui", "Missing", stored, file)) << "a missing key is written back";
  EXPECT_EQ(stored, "0") << "with its default, never empty";
}

TEST_F(GuiSettingsTest, AStringIsCutToItsBufferButWrittenBackWhole) {
  CZRApplication app(kZRProfileMail);
  app.LoadGuiSettings(config, program);
  app.WriteGuiString("Long", "abcdefghij");
  // Of ten characters a buffer of 6 receives four, two fewer than its size, and the return value
  // is the length copied. The file must still hold all ten, so the cut text is not what gets
  // stored.
  char buffer[6] = "";
  EXPECT_EQ(app.ReadGuiString("Long", buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "abcd");
  // For a missing key the buffer's contents on entry are the default: they stay, count as 7
  // characters and are written to the file.
  char fresh[16] = "default";
  EXPECT_EQ(app.ReadGuiString("Fresh", fresh, sizeof fresh), 7);
  std::string stored;
  EXPECT_TRUE(zr::sys::IniGet("ZRMailGui", "Long", stored, file));
  EXPECT_EQ(stored, "abcdefghij");
  EXPECT_TRUE(zr::sys::IniGet("ZRMailGui", "Fresh", stored, file));
  EXPECT_EQ(stored, "default");
}

// --- services ---------------------------------------------------------------------------

class ServiceTest : public ::testing::Test {
 protected:
  // The fakes are declared before the application so that they are in place when it is built and
  // are destroyed after it.
  zr::test::ZRGuiFakeSeams seams;
  CZRApplication app{kZRProfileMail};
  using Script = zr::test::FakeServiceManager::Script;
  using S = ZRServiceState;
};

TEST_F(ServiceTest, RefusalsAreFalseWithTheirLogLines) {
  struct Case {
    const char* name;
    bool connect, exists, control, start;
    const char* line;
  } cases[] = {
      {"no manager", false, true, true, true, "APPL: OpenSCManager Error"},
      {"no service", true, false, true, true, "APPL: OpenService Error"},
      {"already running", true, true, false, true, "APPL: StartService Error"},
      {"already stopped", true, true, false, false, "APPL: ControlService Error"},
  };
  for (const Case& c : cases) {
    seams.services->connectOk = c.connect;
    seams.services->SetScript("ZRSmtp", Script{c.exists, c.control, {S::Running}});
    // The log is shared by the tests of the process, so a line is recognised as new by its count
    // going up, not by its mere presence.
    size_t before = zr::test::CountOf(DailyLog(), c.line);
    bool ok = c.start ? app.StartSmtp() : app.StopSmtp();
    EXPECT_FALSE(ok) << c.name;
    EXPECT_GT(zr::test::CountOf(DailyLog(), c.line), before) << c.name;
    // The count of sleeps runs on through all four cases, so zero after each shows that a refused
    // request never enters the polling.
    EXPECT_EQ(seams.services->sleeps, 0) << c.name << ": nothing to wait for";
  }
}

TEST_F(ServiceTest, PendingStatesArePolledEverySecondUntilTheWantedOne) {
  // One state is used up at each reading, and a one-second sleep goes with every reading, the last
  // included. Three pending states and one running state make 4 sleeps, or 4000 ms on the fake
  // clock.
  seams.services->SetScript("ZRSmtp", Script{true, true, {S::StartPending, S::StartPending, S::StartPending, S::Running}});
  int64_t began = seams.clock->now;
  EXPECT_TRUE(app.StartService("ZRSmtp"));
  EXPECT_EQ(seams.services->sleeps, 4);
  EXPECT_EQ(seams.clock->now - began, 4000);

  seams.services->SetScript("ZRPop3", Script{true, true, {S::StopPending, S::StopPending, S::Stopped}});
  EXPECT_TRUE(app.StopPop3());

  // "Stopped" is a final state too, but not the wanted one, so the wait ends at once with false
  // instead of running to its time limit.
  seams.services->SetScript("ZRPop3", Script{true, true, {S::StartPending, S::Stopped}});
  EXPECT_FALSE(app.StartPop3()) << "a service that stops while starting did not start";
}

TEST_F(ServiceTest, AServicePendingForEverGivesUpAfter120sWhileTheGuiThreadRuns) {
  // The script's only state is repeated for as long as it is asked for, so the service never
  // leaves "start pending".
  seams.services->SetScript("ZRSmtp", Script{true, true, {S::StartPending}});
  // Each faked sleep also takes a little real time, which gives the 2 ms timer below a chance to
  // fire during the wait.
  seams.services->sleepRealMs = 1;
  QWidget window;
  window.show();
  QApplication::setActiveWindow(&window);
  int ticks = 0;
  bool waitCursor = false, inputsOff = false;
  QTimer timer;
  // The cursor and the disabled window exist only during the wait and are undone before
  // StartService returns. They can be observed only from a timer that fires inside the call.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor) waitCursor = true;
    if (!window.isEnabled()) inputsOff = true;
  });
  timer.start(2);
  // Counted, not cut at the old length: the log folder may hold more than
  // one file (a helper program's too), and this one need not come last.
  const char* pending = "APPL: Service ZRSmtp Still Pending After 120 s";
  size_t before = zr::test::CountOf(DailyLog(), pending);
  int64_t began = seams.clock->now;

  EXPECT_FALSE(app.StartService("ZRSmtp"));

  EXPECT_GE(seams.clock->now - began, 120000);
  // The upper limit leaves room for one more one-second poll after the 120 seconds are over.
  EXPECT_LE(seams.clock->now - began, 121000);
  EXPECT_GT(zr::test::CountOf(DailyLog(), pending), before);
  EXPECT_GT(ticks, 0) << "the GUI thread kept serving its timers";
  EXPECT_TRUE(waitCursor);
  EXPECT_TRUE(inputsOff);
  EXPECT_TRUE(window.isEnabled()) << "inputs come back";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ServiceTest, ARestartKeepsItsOrder) {
  for (const char* name : {"ZRSmtp", "ZRPop3"}) seams.services->SetScript(name, Script{true, true, {S::Stopped}});
  // Stops end on "stopped"; the starts then read "running".
  app.RestartServices();
  // Both services are stopped before either is started, and ZRPop3 goes first each time. Comparing
  // the whole list also rules out additional calls.
  std::vector<std::string> expected = {"stop ZRPop3", "stop ZRSmtp", "start ZRPop3", "start ZRSmtp"};
  EXPECT_EQ(seams.services->calls, expected);
}

// --- browsing ---------------------------------------------------------------------------

class TestPage : public CZRPropertyPage {
 public:
  // The least a page must supply to serve as the parent of an edit: it has no values to load and
  // accepts every apply.
  TestPage() : CZRPropertyPage(0) {}
  void LoadValuesOnPage() override { MarkPageReady(); }
  bool ApplyChangeOnPage() override { return true; }
};

TEST(Browse, AChosenFolderLosesOneTrailingSlashButTheRootStaysAndNoFolderChanges) {
  zr::test::ZRGuiFakeSeams seams;
  TestPage page;
  page.EnsureInitialized();
  QLineEdit edit(&page);
  char before[4096];
  // The working folder belongs to the whole process. It is taken before and after, because a
  // chooser that changed it would alter how relative paths resolve elsewhere.
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  const struct {
    const char* chosen;
    const char* shown;
  } cases[] = {{"/srv/mail/", "/srv/mail"}, {"/", "/"}, {"/srv/mail", "/srv/mail"}};
  // "/srv/mail/" loses its slash, but "/" is kept, since cutting it would leave an empty path. The
  // text already in the edit is the folder at which the chooser opens.
  for (const auto& c : cases) {
    edit.setText("/start/here");
    seams.folders.answer = c.chosen;
    EXPECT_EQ(ZRBrowseFolderIntoEdit(&page, &edit, "Mail"), 0);
    EXPECT_EQ(edit.text(), c.shown);
    EXPECT_EQ(seams.folders.starts.back(), "/start/here");
  }
  EXPECT_TRUE(page.IsPageModified());
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);

  // An empty answer stands for a cancelled chooser; the edit must then keep its text.
  seams.folders.answer.clear();
  edit.setText("/kept");
  ZRBrowseFolderIntoEdit(&page, &edit, "Mail");
  EXPECT_EQ(edit.text(), "/kept") << "cancelled";
}

TEST(Browse, AFileComesThroughTheChooserWithTheFilterInQtForm) {
  zr::test::ZRGuiFakeSeams seams;
  QLineEdit edit;
  edit.setText("/etc/ssl/old.pem");
  seams.files.answer = "/etc/ssl/new.pem";
  // The filter comes as pairs of label and patterns divided by "|" and closed by "||". For Qt the
  // patterns go into brackets, ";" becomes a space, "*.*" becomes "*" and the pairs are joined by
  // ";;". The result is 1 for a chosen file and 2 for a cancelled chooser, and the page may be
  // null.
  EXPECT_EQ(ZRBrowseFileIntoEdit(nullptr, &edit, "Certificate", "pem", "Certificates|*.pem;*.crt|All Files|*.*||"), 1);
  EXPECT_EQ(edit.text(), "/etc/ssl/new.pem");
  EXPECT_EQ(seams.files.initials.back(), "/etc/ssl/old.pem");
  EXPECT_EQ(seams.files.filters.back(), "Certificates (*.pem *.crt);;All Files (*)");
  seams.files.answer.clear();
  EXPECT_EQ(ZRBrowseFileIntoEdit(nullptr, &edit, "Certificate", "pem", "All|*.*||"), 2);
  EXPECT_EQ(edit.text(), "/etc/ssl/new.pem");
}

// --- the start-up loading (once per process: the settings objects live as long) -------

TEST(LoadInstance, AnEmptyInstallationGetsItsSettingsAndBothServicesAreToldToSave) {
  // Creating the instance is switched off for the whole client class, so the start-up below has to
  // work without the data server.
  ZRCOMClient::SetEnabled(false);
  ZRCOMClient client;
  EXPECT_EQ(client.CreateLocalInstance(), nullptr) << "without the data server nothing is made";

  // Both events are created before the loading, so that a signal sent during it reaches an event
  // this test holds and can query.
  ZREvent smtpSaver, pop3Saver;
  ASSERT_TRUE(smtpSaver.OpenCreate("ZRSmtp - Saver Event", false, false));
  ASSERT_TRUE(pop3Saver.OpenCreate("ZRPop3 - Saver Event", false, false));
  CZRApplication app(kZRProfileWinMail);
  app.LoadInstanceAndResource();
  EXPECT_TRUE(smtpSaver.IsSet());
  EXPECT_TRUE(pop3Saver.IsSet());
  std::string gui = ZRGlobalData::ConfigDirectory() + "/ZRMailGui.ini";
  EXPECT_EQ(app.m_szGuiIniFile, gui);
  // Only the number of rows is compared. It does not depend on the two folders, so empty strings
  // serve as arguments.
  EXPECT_EQ(FileRows(gui).size(), ExpectedFirstStart("", "").size());
  EXPECT_FALSE(app.m_BmpSortImage2.isNull()) << "the console's sort marker 238";
  EXPECT_GE(app.m_ImageList.size(), 23) << "image list 164 in 16-pixel images";
}

}  // namespace
