// The settings pages: what an Apply writes, key by key and in order, typed
// from each page's table; enable and port rules; passwords written
// scrambled; delays read-only while archiving; the General page's spool
// counts, timer, events, watch dog and Apply button; a file that cannot be
// written; a file that cannot be parsed, shown read-only and never written;
// only changed keys written, another program's changes kept; ports that
// are no ports refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <sys/stat.h>

#include "CZRButton.h"
#include "CZREdit.h"
#include "CZRMessageBox.h"
#include "CZRPage01.h"
#include "CZRSettingsPages.h"
#include "CZRSheet.h"
#include "ZRCrypt.h"
#include "ZREvent.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRMailTestSupport.h"
#include "ZRServiceStatePanel.h"

namespace {

using zr::test::MailApp;

// Every key written, as "S:key", "P:key" or "G:key".
struct Written {
  // Keys in the order the page wrote them, repeats included. ApplyWritesTheKeysOfEachPageInOrder
  // compares this list whole, so both a missing key and a swapped pair show.
  std::vector<std::string> keys;
  // The last value written under each prefixed name. Reading with [] a name that was not written
  // gives an empty string, so such a comparison fails instead of crashing.
  std::map<std::string, std::string> values;
  // The observer captures this, so the object must stay where it was made for as long as it is
  // installed. Tests make it after the page is set up when only the writes of the Apply matter.
  Written() {
    CZRSettingsPage::SetWriteObserver([this](ZRSettingSide side, const std::string& key, const std::string& value) {
      // The side picks the prefix: "port" on the SMTP side becomes "S:port". A side that is
      // neither SMTP nor POP3 gets "G:".
      std::string name = std::string(side == ZRSettingSide::Smtp ? "S:" : side == ZRSettingSide::Pop3 ? "P:" : "G:") + key;
      keys.push_back(name);
      values[name] = value;
    });
  }
  // Takes the observer out again. It holds a pointer to this object, and an Apply in a later test
  // would otherwise call into one that is gone.
  ~Written() { CZRSettingsPage::SetWriteObserver(nullptr); }
};

// Builds a page and shows it at a fixed size; the caller owns it. The readiness check is an
// EXPECT, so a page that is not ready is recorded as a failure but still returned.
template <class Page>
std::unique_ptr<Page> Shown() {
  // Comes before the page is made, because a Qt widget cannot be constructed without an
  // application object.
  MailApp();
  auto page = std::make_unique<Page>();
  page->resize(900, 700);
  page->show();
  EXPECT_TRUE(page->IsPageReady());
  return page;
}

// Reads one key straight from the file on disk. The result of IniGet is dropped, so a caller sees
// only the text and not whether the read succeeded.
std::string Ini(const std::string& file, const char* section, const char* key) {
  std::string value;
  zr::sys::IniGet(section, key, value, file);
  return value;
}

// Reads the SMTP file itself rather than the members of ZRGlobalSmtp, so a test sees what an Apply
// really stored.
std::string SmtpIni(const char* key) {
  return Ini(ZRGlobalSmtp::GetInstance()->IniPath(), "ZRSmtpServer", key);
}

// The settings files as they were, put back at the end of a test that
// wrote values no other test expects.
struct KeptSettings {
  // Pairs of path and whole content, taken byte for byte so that comments and the order of keys
  // come back too.
  std::vector<std::pair<std::string, std::string>> files;
  // Takes the SMTP, POP3 and GUI settings files. Only the files are kept: values already loaded
  // into the global objects are not part of it.
  KeptSettings() {
    MailApp();  // the files' places
    for (const std::string& path : {ZRGlobalSmtp::GetInstance()->IniPath(), ZRGlobalPop3::GetInstance()->IniPath(),
                                    std::string(MailApp().m_szGuiIniFile)})
      files.emplace_back(path, zr::test::ReadFile(path));
  }
  // Also runs when an ASSERT leaves the test early. Tests declare this object before their pages,
  // so the pages are destroyed first and the files are put back after them.
  ~KeptSettings() {
    for (const auto& [path, bytes] : files) zr::test::WriteFile(path, bytes);
  }
};

// Every field changed as a person would: a box clicked over, a number or
// a duration moved, a text lengthened.
void ChangeEveryField(QWidget& page) {
  // setChecked emits toggled but not clicked, and setText below emits no textEdited, so callers
  // set the modified flag themselves. Controls without a positive id are left alone.
  for (QCheckBox* box : page.findChildren<QCheckBox*>())
    if (ZRControlId(box) > 0) box->setChecked(!box->isChecked());
  for (CZREdit* edit : page.findChildren<CZREdit*>()) {
    if (ZRControlId(edit) <= 0) continue;
    // A duration moves by 61 seconds, which changes both its minutes and its seconds: 90
    // (00:01:30) becomes 151 (00:02:31). In the number branch below 2 becomes 1 and anything else,
    // unreadable text included, becomes 2, so the new number differs from the old one.
    if (edit->GetKind() == 0x4000) edit->SetDeltaValue(edit->GetDeltaValue() + 61);
    else if (edit->GetKind() == 16) edit->SetIntValue(edit->text().toInt() == 2 ? 1 : 2);  // inside every range
    else edit->setText(edit->text() + "x");
  }
}

// Runs one page through a full change and Apply and returns the names of the keys written. The
// recorder is made after the page is shown, so only writes from then on are in the list, and the
// settings files are put back on return.
template <class Page>
std::vector<std::string> KeysOfApply() {
  zr::test::ZRGuiFakeSeams seams;
  KeptSettings kept;
  auto page = Shown<Page>();
  Written written;
  ChangeEveryField(*page);
  page->SetPageModified(true);
  EXPECT_TRUE(page->OnApply());
  EXPECT_FALSE(page->IsPageModified());
  // No box may appear: a refused value or a question about a key changed elsewhere would mean the
  // list does not come from a plain Apply.
  EXPECT_TRUE(seams.responder.questions.empty());
  return written.keys;
}

TEST(SettingsPages, ApplyWritesTheKeysOfEachPageInOrder) {
  using Keys = std::vector<std::string>;
  // The lists are compared element by element, so a key added to a page has to be added here at
  // the place where the page writes it. Each call restores the files before the next page is
  // built.
  EXPECT_EQ(KeysOfApply<CZRPage01>(),
            (Keys{"S:port", "P:Pop3 port", "P:Imap port", "P:Http port", "P:Alt Pop3 port", "P:Alt Imap port",
                  "P:Alt Http port", "G:Watch Dog", "G:Modeless", "G:Colored", "P:Http Enable", "P:Pop3 Enable",
                  "P:Imap Enable", "S:Smtp Enable", "S:Pop3 Retrieve Enable", "P:Alt Http Enable",
                  "P:Alt Pop3 Enable", "P:Alt Imap Enable", "S:MultiThreaded Retriever", "S:MultiThreaded Mailer",
                  "S:Thread Retriever Count", "S:Thread Mailer Count"}));
  EXPECT_EQ(KeysOfApply<CZRPage02A>(),
            (Keys{"S:Received Directory", "S:SmtpDone Directory", "S:Domains Directory", "S:Mails Directory",
                  "S:Incoming Directory", "S:Pop3 External Directory", "S:Pop3 Directory", "S:Log Directory",
                  "S:Pop3 Log Directory", "S:Template Directory", "S:Spam Directory", "S:Spam Reply Directory",
                  "S:Virus Reply Directory", "S:Clean Sent File After", "S:Clean Log File After"}));
  // The one password field gives two keys, first the scrambled one and then the plain one.
  // PasswordsAreWrittenScrambledAndTheirPlainKeysEmptied checks what each of them holds.
  EXPECT_EQ(KeysOfApply<CZRPage02B>(),
            (Keys{"S:Local Domain", "S:Local Host Name", "S:Postmaster Name", "S:Mail Debug Enable",
                  "S:Archive Mails", "S:Dispatcher Timer", "S:Pop3 Timer", "S:Mailer Time Out",
                  "P:Administrator Name", "S:Check Email Strictly Foreign", "S:Check Email DnsBL",
                  "S:SPAM Get Server Fails", "S:SPAM Connect Server Fails", "S:SPAM Server No Response",
                  "S:SPAM Server Response Error", "S:SPAM Server Helo No Response", "S:SPAM Server Helo Error",
                  "S:SPAM Server Mail No Response", "S:SPAM Server Mail Error", "S:SPAM Server Rcpt No Response",
                  "S:Anti Spam Email", "S:Notify Email", "S:Spam Reply Method", "S:Spam Send Auto Method",
                  "S:Spam Assassin Reply Method", "S:Spam Assassin Send Auto Method", "S:Virus Reply Method",
                  "S:Smtp Auth Enabled", "S:Smtp Announce", "S:Smtp Auth Username", "S:Smtp Auth Password Crypted",
                  "S:Smtp Auth Password", "S:Forwarding Host", "S:Forwarding Port", "S:Forwarding SSL",
                  "S:Forwarding TLS", "S:Smtp Relay Host", "S:Smtp Relay Port", "S:Smtp Relay SSL",
                  "S:Smtp Relay TLS"}));
  EXPECT_EQ(KeysOfApply<CZRPage03>(),
            (Keys{"P:Session Life Time", "P:Clean Read File After", "P:Clean Log File After", "P:Mail Directory",
                  "P:Pop3Done Directory", "P:Log Directory", "P:Html Directory", "P:Mail Debug Enable",
                  "P:Mail Debug Enable Pop3", "P:Mail Debug Enable Http", "P:Mail Debug Enable Imap",
                  "P:Archive Mails", "P:Enable IMAP IDLE"}));
  // The dynamic-DNS fields are disabled on this page, but ChangeEveryField reaches them through
  // setText. A disabled field whose text has changed is still written, so their keys belong in the
  // list.
  EXPECT_EQ(KeysOfApply<CZRPage03B>(),
            (Keys{"S:AntiVirus Command", "S:AntiVirus Switch", "S:AntiVirus TimeOut", "S:AntiVirus Status",
                  "S:Spam Assassin Command", "S:AntiSpam Switch", "S:AntiSpam TimeOut", "S:AntiSpam Status",
                  "S:Time Zone", "S:Refused Attachment Types", "S:Refuse UPX", "S:Refuse Petite",
                  "S:Analyzer Dangerous File", "S:Restrict External Email", "S:Analyzer Dangerous File Strictly",
                  "S:DynDNS Refresh", "S:DynDNS Account", "S:DynDNS Password Crypted", "S:DynDNS Password",
                  "S:DynDNS Host", "S:DynDNS Port", "S:DynDNS Refresh Time", "S:DynDNS Get"}));
  EXPECT_EQ(KeysOfApply<CZRPage03C>(),
            (Keys{"P:Html Message Mode", "P:Http Icon Mail", "P:Http Target Mail", "P:Http Icon Text",
                  "P:Http Target Text", "P:Http Icon Spam", "P:Http Target Spam", "P:Http Icon Del",
                  "P:Http Target Del", "P:Http Icon Folder", "P:Http Target Folder", "P:Http Icon Reply",
                  "P:Http Target Reply", "P:Http Del Returns To List", "P:Http Spam Returns To List",
                  "S:Extra Command", "S:Extra Command Time Out"}));
}

// An Apply with nothing to do succeeds. The second half sets only the modified flag, which shows
// that the page decides by comparing fields and not by that flag.
TEST(SettingsPages, AnUntouchedPageWritesNothing) {
  zr::test::ZRGuiFakeSeams seams;
  auto page = Shown<CZRPage02B>();
  Written written;
  EXPECT_TRUE(page->OnApply());
  EXPECT_TRUE(written.keys.empty());
  // Modified without a changed field: still nothing.
  page->SetPageModified(true);
  EXPECT_TRUE(page->OnApply());
  EXPECT_TRUE(written.keys.empty());
}

// Another program changed keys since the page showed them: an Apply writes
// only the person's change and leaves the others' values, then shows them;
// where both changed one key the person is asked (No keeps the file's).
TEST(SettingsPages, ApplyKeepsWhatAnotherProgramWroteSinceAndAsksWhereBothChangedAKey) {
  zr::test::ZRGuiFakeSeams seams;
  KeptSettings kept;
  // The page has to be shown before the files are changed below, so that it still holds the older
  // values when the Apply compares them with the file.
  auto page = Shown<CZRPage01>();
  const std::string pop3 = ZRGlobalPop3::GetInstance()->IniPath();
  // Three cases are set up: the SMTP port and the IMAP port change only in the files, while the
  // POP3 port changes in the file here and on the page below.
  ASSERT_TRUE(zr::sys::IniPutString("ZRSmtpServer", "port", "2631", ZRGlobalSmtp::GetInstance()->IniPath()));
  ASSERT_TRUE(zr::sys::IniPutString("ZRPop3Server", "Imap port", "2633", pop3));
  ASSERT_TRUE(zr::sys::IniPutString("ZRPop3Server", "Pop3 port", "2632", pop3));
  // Selecting all makes the typed digits replace the old number instead of being added to it. Real
  // key and mouse events are used, so the page marks itself modified without SetPageModified.
  page->Edit(1011)->selectAll();
  QTest::keyClicks(page->Edit(1011), "2700");
  // A change made only on the page, in the same file as the disputed key. It must be written even
  // though the question about the other key is answered No.
  page->Check(1048)->click();
  seams.responder.answers = {CZRMessageBox::kIdNo};
  ASSERT_TRUE(page->OnApply());
  ASSERT_EQ(seams.responder.questions.size(), 1u) << "only the key both changed";
  EXPECT_TRUE(seams.responder.questions[0].text.contains("Changed by Another Program"));
  EXPECT_EQ(SmtpIni("port"), "2631");
  EXPECT_EQ(Ini(pop3, "ZRPop3Server", "Pop3 port"), "2632") << "No keeps the other program's value";
  EXPECT_EQ(Ini(pop3, "ZRPop3Server", "Imap port"), "2633");
  // The click turned the box over from whatever state the file gave it, so the expected value is
  // taken from the box and not fixed.
  EXPECT_EQ(Ini(pop3, "ZRPop3Server", "Imap Enable"), page->Check(1048)->isChecked() ? "1" : "0");
  // Nobody touched this field on the page, so 2631 can only have come from reading the file again
  // after the Apply.
  EXPECT_EQ(page->Edit(1010)->text(), "2631") << "the page shows the file again";
  EXPECT_EQ(page->Edit(1011)->text(), "2632");
}

// "70000", "0", "-1", "350259" in any port field of the tool: Apply refuses
// with the field named and writes nothing.
TEST(SettingsPages, APortThatIsNoPortRefusesTheApply) {
  zr::test::ZRGuiFakeSeams seams;
  KeptSettings kept;
  const std::string smtp = zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath());
  const std::string pop3 = zr::test::ReadFile(ZRGlobalPop3::GetInstance()->IniPath());
  auto general = Shown<CZRPage01>();
  auto smtpPage = Shown<CZRPage02B>();
  auto other = Shown<CZRPage03B>();
  // Each page with the ids of its port fields: seven, two and one. With four texts each that makes
  // forty refused Applies.
  const std::pair<CZRSettingsPage*, std::vector<int>> fields[] = {
      {general.get(), {1010, 1011, 1069, 1012, 1014, 1070, 1015}}, {smtpPage.get(), {1017, 1018}}, {other.get(), {1095}}};
  for (const auto& [page, ids] : fields) {
    for (int id : ids) {
      for (const char* typed : {"70000", "0", "-1", "350259"}) {
        // Emptied for each attempt, so that the count of one below belongs to this field and this
        // text alone.
        seams.responder.questions.clear();
        CZREdit* edit = page->Edit(id);
        QString before = edit->text();
        edit->setText(QString::fromLatin1(typed));  // (some are greyed: no keys reach them)
        page->SetPageModified(true);
        EXPECT_FALSE(page->OnApply()) << id << " " << typed;
        ASSERT_EQ(seams.responder.questions.size(), 1u) << id << " " << typed;
        EXPECT_TRUE(seams.responder.questions[0].text.contains("is no port (1 to 65535)"))
            << seams.responder.questions[0].text.toStdString();
        EXPECT_TRUE(page->IsPageModified());
        // Without the old text put back, the next attempt would meet two wrong fields and the box
        // could be about either of them.
        edit->setText(before);
      }
    }
  }
  // Compared once, after all the attempts: a single stray write during the loops would show here
  // as a changed byte.
  EXPECT_EQ(zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath()), smtp);
  EXPECT_EQ(zr::test::ReadFile(ZRGlobalPop3::GetInstance()->IniPath()), pop3);
}

// A count that is no whole number of its key, or past its 32 bits, is
// refused naming the field and the key, as the settings catalogue says;
// nothing is written, never the number wrapped or the digits it begins with.
TEST(SettingsPages, ACountTheCatalogueRefusesRefusesTheApply) {
  zr::test::ZRGuiFakeSeams seams;
  KeptSettings kept;
  const std::string smtp = zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath());
  auto general = Shown<CZRPage01>();
  // Each text catches a different slip. 4294967301 is 2^32 + 5 and would wrap to an acceptable 5,
  // 2147483648 is one more than a signed 32-bit number holds, " -5x" begins with digits after a
  // blank and a sign, and 500 is a proper number beyond the limit of 96.
  for (const char* typed : {"4294967301", "2147483648", "abc", " -5x", "500"}) {
    seams.responder.questions.clear();
    CZREdit* edit = general->Edit(1017);
    QString before = edit->text();
    edit->setText(QString::fromLatin1(typed));
    general->SetPageModified(true);
    EXPECT_FALSE(general->OnApply()) << typed;
    ASSERT_EQ(seams.responder.questions.size(), 1u) << typed;
    QString box = seams.responder.questions[0].text;
    // The box has to quote the text exactly as typed, leading blank included, next to the field's
    // label and the key's name.
    EXPECT_TRUE(box.contains(QStringLiteral("Mailer Threads: Setting 'Thread Mailer Count': '%1'").arg(typed)))
        << box.toStdString();
    EXPECT_TRUE(general->IsPageModified());
    edit->setText(before);
  }
  EXPECT_EQ(zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath()), smtp);
}

// The General page's number fields, as typed: stored whole, or refused
// naming the field and its range with nothing written (no blank, comma or
// letter dropped, no number wrapped or cut).
TEST(SettingsPages, EveryGeneralNumberIsStoredAsTypedOrRefusedNamingItsRange) {
  zr::test::ZRGuiFakeSeams seams;
  KeptSettings kept;
  auto general = Shown<CZRPage01>();
  // For each field its control id, its recorded key, the name and range the box must show, and the
  // two ends of the range. The ends are kept as text because they are both typed in and compared
  // with the value written.
  const struct {
    int id;
    const char* key;
    const char* name;
    const char* range;
    const char* low;
    const char* high;
  } fields[] = {
      {1010, "S:port", "SMTP Port", "1 to 65535", "1", "65535"},
      {1011, "P:Pop3 port", "POP3 Port", "1 to 65535", "1", "65535"},
      {1016, "S:Thread Retriever Count", "Retriever Threads", "1 to 96", "1", "96"},
      {1017, "S:Thread Mailer Count", "Mailer Threads", "1 to 96", "1", "96"},
  };
  for (const auto& f : fields) {
    CZREdit* edit = general->Edit(f.id);
    // Several of these would turn into valid numbers if read carelessly: " 2 5" without its blanks
    // is 25, "1,5" without its comma is 15, and "12abc" cut at the letter is 12. 4294967296 is
    // 2^32 and would wrap to 0, and the twenty nines do not fit even 64 bits.
    for (const char* typed : {"2147483648", "4294967296", "99999999999999999999", "-1", "12abc", " 2 5", "1,5", "0"}) {
      SCOPED_TRACE(std::string(f.key) + " '" + typed + "'");
      // Read anew for each attempt, because the accepted values at the end of the loop are really
      // stored: when the second field starts, the SMTP file already holds port 65535.
      const std::string smtp = zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath());
      const std::string pop3 = zr::test::ReadFile(ZRGlobalPop3::GetInstance()->IniPath());
      seams.responder.questions.clear();
      QString before = edit->text();
      edit->setText(QString::fromLatin1(typed));
      general->SetPageModified(true);
      EXPECT_FALSE(general->OnApply());
      ASSERT_EQ(seams.responder.questions.size(), 1u) << seams.responder.Texts();
      QString box = seams.responder.questions[0].text;
      EXPECT_TRUE(box.contains(QString::fromLatin1(f.name)) && box.contains(QString::fromLatin1(f.range)))
          << box.toStdString();
      EXPECT_EQ(zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath()), smtp);
      EXPECT_EQ(zr::test::ReadFile(ZRGlobalPop3::GetInstance()->IniPath()), pop3);
      edit->setText(before);
    }
    // Both ends of the range must be accepted. They come after the refusals, which have put the
    // field's text back, so the page starts from a valid state.
    for (const char* typed : {f.low, f.high}) {
      SCOPED_TRACE(std::string(f.key) + " " + typed);
      // A new recorder for each value, so the upper end cannot pass on what was recorded for the
      // lower one.
      Written written;
      seams.responder.questions.clear();
      edit->setText(QString::fromLatin1(typed));
      general->SetPageModified(true);
      EXPECT_TRUE(general->OnApply()) << seams.responder.Texts();
      // This needs a typed value that differs from the one the page showed, since an unchanged
      // field is not written and the lookup would then give an empty string. The upper end differs
      // from the lower one stored just before it.
      EXPECT_EQ(written.values[f.key], typed);
    }
  }
}

// An Apply that writes two files is whole or nothing: when the second
// cannot be written, the key written into the first holds its value again.
TEST(SettingsPages, AnApplyWhoseSecondFileFailsLeavesTheFirstAsItWas) {
  zr::test::ZRGuiFakeSeams seams;
  KeptSettings kept;
  Written written;
  auto page = Shown<CZRPage01>();
  std::string ini = ZRGlobalPop3::GetInstance()->IniPath();
  // The SMTP port is written first, the POP3 switch after it.
  const std::string port = SmtpIni("port");
  // Picks a port that is sure to differ from the stored one: 2526 becomes 2527 and any other
  // number becomes 2526. An empty value counts as 25, because stoi throws on empty text.
  page->Edit(1010)->setText(QString::number(std::stoi(port.empty() ? "25" : port) == 2526 ? 2527 : 2526));
  // A change in the POP3 file as well; without it the Apply would have no second file to fail on.
  page->Check(1045)->click();
  page->SetPageModified(true);
  // The file is moved aside and a folder takes its place. A folder cannot be written as a file
  // even by root, for whom a missing write permission would be no obstacle.
  ASSERT_EQ(rename(ini.c_str(), (ini + ".kept").c_str()), 0);
  ASSERT_EQ(mkdir(ini.c_str(), 0700), 0) << "a folder where the file was";
  EXPECT_FALSE(page->OnApply());
  // The real file goes back before the checks, which read settings, and before KeptSettings writes
  // to the same path at the end of the test.
  rmdir(ini.c_str());
  rename((ini + ".kept").c_str(), ini.c_str());
  // Needed for the next check to mean something: an unchanged port would also be found if the
  // first file had not been touched at all.
  EXPECT_NE(std::find(written.keys.begin(), written.keys.end(), "S:port"), written.keys.end())
      << "the first file was written before the second failed";
  EXPECT_EQ(SmtpIni("port"), port) << "and put back";
  EXPECT_TRUE(page->IsPageModified());
  EXPECT_TRUE(seams.responder.Texts().find(ini) != std::string::npos) << seams.responder.Texts();
}

TEST(SettingsPages, PortAndEnableRulesOfTheSmtpPage) {
  zr::test::ZRGuiFakeSeams seams;
  auto page = Shown<CZRPage02B>();
  // Ticked by code to begin with, so that the click on the SSL box has something to clear. The two
  // boxes exclude each other, and turning either on also sets the port: 465 for SSL, 25 for TLS.
  page->Check(1076)->setChecked(true);
  page->Check(1075)->click();  // SSL on
  EXPECT_EQ(page->Edit(1017)->text(), "465");
  EXPECT_FALSE(page->Check(1076)->isChecked());
  page->Check(1076)->click();  // TLS on
  EXPECT_EQ(page->Edit(1017)->text(), "25");
  EXPECT_FALSE(page->Check(1075)->isChecked());
  // Two clicks, on and off again: the relay port must end at 25 and not keep the number that
  // belongs to SSL.
  page->Check(1077)->click();  // relay SSL on, then off
  page->Check(1077)->click();
  EXPECT_EQ(page->Edit(1018)->text(), "25");
  EXPECT_TRUE(page->IsPageModified());

  // Ticked first so that the click below is certain to turn it off, whatever the settings file
  // held.
  page->Check(1052)->setChecked(true);
  page->Check(1052)->click();  // off
  for (int id : {1059, 1055, 1056, 1066, 1064, 1060, 1062, 1063, 1065}) EXPECT_FALSE(page->Check(id)->isEnabled()) << id;
  EXPECT_TRUE(page->Check(1052)->isEnabled());
  page->Check(1052)->click();
  EXPECT_TRUE(page->Check(1059)->isEnabled());

  // Both texts are emptied by code, and the key press that follows stands for a person typing.
  // Fields 1015 and 1016 are enabled as soon as either text is filled: one letter in 1013 is
  // enough while 1009 stays empty.
  page->Edit(1009)->clear();
  page->Edit(1013)->clear();
  QTest::keyClick(page->Edit(1009), Qt::Key_Backspace);
  EXPECT_FALSE(page->Edit(1015)->isEnabled());
  EXPECT_FALSE(page->Edit(1016)->isEnabled());
  QTest::keyClicks(page->Edit(1013), "r");
  EXPECT_TRUE(page->Edit(1015)->isEnabled());
  EXPECT_TRUE(page->Edit(1016)->isEnabled());
}

TEST(SettingsPages, PasswordsAreWrittenScrambledAndTheirPlainKeysEmptied) {
  zr::test::ZRGuiFakeSeams seams;
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  MailApp();
  // Set only in the loaded object. The last check, that the file is the same byte for byte after
  // the other page's Apply, shows that this value does not find its way into it.
  smtp->m_DynDnsPassword = "dyn-secret";
  auto page = Shown<CZRPage02B>();
  page->Edit(1016)->setText("S3cr3t|typed");
  page->SetPageModified(true);
  ASSERT_TRUE(page->OnApply());
  ZRCrypt crypt;
  EXPECT_EQ(SmtpIni("Smtp Auth Password"), "");
  std::string scrambled = SmtpIni("Smtp Auth Password Crypted");
  EXPECT_NE(scrambled, "S3cr3t|typed");
  // The scrambled text is not compared with a fixed string; it only has to differ from what was
  // typed and to turn back into it through ZRCrypt.
  EXPECT_STREQ(crypt.DeCryptText(scrambled.c_str()), "S3cr3t|typed");

  // The dynamic-DNS fields are shown disabled and, untouched, not written:
  // the file keeps what it holds.
  auto other = Shown<CZRPage03B>();
  for (int id : {1092, 1093, 1094, 1095, 1097}) EXPECT_FALSE(other->Edit(id)->isEnabled()) << id;
  // Taken after the first page's Apply, so the comparison below covers only what the second page
  // does.
  std::string before = zr::test::ReadFile(smtp->IniPath());
  other->SetPageModified(true);
  ASSERT_TRUE(other->OnApply());
  EXPECT_EQ(zr::test::ReadFile(smtp->IniPath()), before);
}

TEST(SettingsPages, GreyedOptionsAndReadOnlyDelaysAreStillWritten) {
  zr::test::ZRGuiFakeSeams seams;
  {
    auto page = Shown<CZRPage03B>();
    // Remembers the state in the file, because the expected value is its opposite: a box that was
    // ticked must be written as "0".
    bool strict = page->Check(1074)->isChecked();
    page->Check(1074)->setChecked(!strict);  // changed, then greyed
    // Ticked by code and then clicked, so the click is sure to switch the option off. The order
    // counts: the strict box has to be changed before this greys it.
    page->Check(1072)->setChecked(true);
    page->Check(1072)->click();  // off: greys the four attachment options
    for (int id : {1074, 1070, 1071}) EXPECT_FALSE(page->Check(id)->isEnabled()) << id;
    EXPECT_FALSE(page->Edit(1091)->isEnabled());
    Written written;
    page->SetPageModified(true);
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(written.values["S:Analyzer Dangerous File Strictly"], strict ? "0" : "1");
    EXPECT_EQ(SmtpIni("Analyzer Dangerous File"), "0");
  }
  {
    auto page = Shown<CZRPage03>();
    page->Check(1048)->setChecked(!page->Check(1048)->isChecked());  // changed, then greyed
    page->Check(1045)->setChecked(true);
    page->Check(1045)->click();
    for (int id : {1048, 1049, 1050}) EXPECT_FALSE(page->Check(id)->isEnabled()) << id;
    // Below the catalogue's least value: refused naming the field, as
    // every writer refuses it; a value it takes is written as typed.
    page->Edit(1023)->setText("0000 00:00:30");
    EXPECT_FALSE(page->OnApply());
    EXPECT_TRUE(seams.responder.Texts().find("Setting 'Session Life Time': '30' is outside 60 to 8639999999 seconds") != std::string::npos)
        << seams.responder.Texts();
    // A duration that is no duration is said to be no number, never judged
    // as the 0 seconds it would read as.
    for (const char* typed : {"abc", "1 day"}) {
      // Emptied because Texts() is searched for this message alone; the refusal of the 30 seconds
      // would otherwise still be among them.
      seams.responder.questions.clear();
      page->Edit(1023)->setText(typed);
      EXPECT_FALSE(page->OnApply());
      EXPECT_NE(seams.responder.Texts().find(std::string("Setting 'Session Life Time': '") + typed +
                                             "' is not a whole number"),
                std::string::npos)
          << seams.responder.Texts();
    }
    // One minute and thirty seconds, stored as plain seconds: 60 + 30 gives "90". It also replaces
    // the refused text, without which the page could not be applied.
    page->Edit(1023)->setText("0000 00:01:30");
    Written written;
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(written.values["P:Session Life Time"], "90");
    // Only the presence of the key is checked, as the value depends on what the file held: a box
    // that was changed and then greyed must still be written.
    EXPECT_EQ(written.values.count("P:Mail Debug Enable Pop3"), 1u);
  }
  {
    // A fresh installation's archive-and-purge table has its default rows.
    auto page = Shown<CZRPage02A>();
    EXPECT_TRUE(page->Edit(1023)->isReadOnly());
    EXPECT_TRUE(page->Edit(1022)->isReadOnly());
    // One day more, 86400 seconds. It is worked out before the field is moved, since afterwards
    // GetDeltaValue would already include the extra day.
    std::string later = std::to_string(page->Edit(1023)->GetDeltaValue() + 86400);
    // Read-only keeps a person from typing, but code can still move the field, and the page must
    // then store the changed value like any other.
    page->Edit(1023)->SetDeltaValue(page->Edit(1023)->GetDeltaValue() + 86400);
    page->SetPageModified(true);
    Written written;
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(written.values["S:Clean Sent File After"], later);
    EXPECT_EQ(SmtpIni("Clean Sent File After"), later);
  }
}

TEST(SettingsPages, BrowsesKeepFoldersProgramsAndPictureNames) {
  zr::test::ZRGuiFakeSeams seams;
  auto web = Shown<CZRPage03C>();
  // Emptied first, so the name checked below can only come from the browse.
  web->Edit(1097)->clear();
  seams.files.answer = "/web/pics/new.gif";
  web->Button(1002)->click();
  // Only the file name is kept and its folder is dropped; the dialog itself was opened in the HTML
  // directory with a pattern for pictures.
  EXPECT_EQ(web->Edit(1097)->text(), "new.gif");
  EXPECT_EQ(seams.files.initials.back(), ZRQ(ZRGlobalPop3::GetInstance()->m_HtmlDirectory) + "/*.gif");
  EXPECT_TRUE(web->IsPageModified());

  auto other = Shown<CZRPage03B>();
  other->Edit(1086)->setText("/opt/av/scan --all");
  seams.files.answer = "/usr/bin/clamscan";
  other->Button(1002)->click();
  EXPECT_EQ(other->Edit(1086)->text(), "/usr/bin/clamscan") << "the whole command is replaced";
  EXPECT_EQ(seams.files.filters.back(), "Programs (*);;All Files (*)");
  // Programs usually have no extension here, so the dialog must not be given one to add to the
  // chosen name.
  EXPECT_TRUE(seams.files.suffixes.back().isEmpty());

  auto folders = Shown<CZRPage02A>();
  seams.folders.answer = "/srv/mail/";
  folders->Button(1002)->click();
  // The folder was answered with a slash at its end, and the page stores it without one.
  EXPECT_EQ(folders->Edit(1010)->text(), "/srv/mail");
}

TEST(SettingsPages, AFileThatCannotBeWrittenKeepsThePageModified) {
  zr::test::ZRGuiFakeSeams seams;
  auto page = Shown<CZRPage03>();
  std::string ini = ZRGlobalPop3::GetInstance()->IniPath();
  std::string saved = zr::test::ReadFile(ini);
  ASSERT_EQ(rename(ini.c_str(), (ini + ".kept").c_str()), 0);
  ASSERT_EQ(mkdir(ini.c_str(), 0700), 0) << "a folder where the file was";
  // Two keys are changed on purpose: with only one, a box for each key could not be told from one
  // box for the page.
  page->Check(1046)->click();
  page->Check(1047)->click();
  EXPECT_FALSE(page->OnApply());
  // The real file goes back before the checks, so the ASSERT below cannot leave the folder in its
  // place for later tests.
  rmdir(ini.c_str());
  rename((ini + ".kept").c_str(), ini.c_str());
  EXPECT_TRUE(page->IsPageModified());
  ASSERT_EQ(seams.responder.questions.size(), 1u) << "one box for the page, no question\n" << seams.responder.Texts();
  EXPECT_TRUE(seams.responder.questions[0].text.contains(ZRQ(ini)));
}

// A garbage SMTP settings file, as the tool's start reads it: its keys show
// the defaults read-only under a line naming the file and why, Apply writes
// the other files but not one byte into it, and the sheet says it once.
TEST(SettingsPages, AnSmtpSettingsFileThatDoesNotParseIsShownReadOnlyAndNeverWritten) {
  zr::test::ZRGuiFakeSeams seams;
  MailApp();
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  const std::string ini = smtp->IniPath();
  const std::string pop3 = ZRGlobalPop3::GetInstance()->IniPath();
  const std::string saved = zr::test::ReadFile(ini);
  const std::string savedPop3 = zr::test::ReadFile(pop3);
  // The first line is neither section, key nor comment, which is the reason the note must give.
  // The "port 2525" further down must not be picked up: the page has to show 25.
  const std::string garbage = std::string("PK\x03\x04 no settings\n\x01\x02 port 2525\n");
  ASSERT_TRUE(zr::test::WriteFile(ini, garbage));
  // Reads the file again so that the loaded object takes on the defaults and the failure, as at a
  // start of the tool. The pages and the sheet below are built on that state.
  smtp->ReadParameters("ZRSmtpServer", true, false);
  {
    auto page = Shown<CZRPage01>();
    EXPECT_EQ(page->Edit(1010)->text(), "25") << "the defaults";
    EXPECT_TRUE(page->Edit(1010)->isReadOnly()) << "SMTP port";
    // A Qt check box has no read-only mode. With this attribute mouse clicks pass it by while it
    // keeps its normal look, unlike a disabled box.
    EXPECT_TRUE(page->Check(1044)->testAttribute(Qt::WA_TransparentForMouseEvents)) << "Smtp Enable";
    // This key lives in the POP3 file, which is readable, so its field must stay open to typing
    // although it is on the same page.
    EXPECT_FALSE(page->Edit(1011)->isReadOnly()) << "POP3 port";
    auto* note = page->findChild<QLabel*>(QStringLiteral("zrUnreadableFiles"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains(ZRQ(ini)) && note->text().contains("line 1 is no section, key or comment"))
        << note->text().toStdString();
    page->Edit(1011)->selectAll();
    QTest::keyClicks(page->Edit(1011), "1110");
    ASSERT_TRUE(page->IsPageModified());
    EXPECT_TRUE(page->OnApply());
    EXPECT_TRUE(seams.responder.questions.empty()) << "the SMTP keys are skipped, not failed";
    EXPECT_EQ(zr::test::ReadFile(ini), garbage);
    EXPECT_EQ(Ini(pop3, "ZRPop3Server", "Pop3 port"), "1110");
  }
  {
    CZRSheet sheet(1, false);
    sheet.show();
    // Lets the event loop run, so that a box raised after the sheet has been shown can arrive
    // before it is counted.
    QTest::qWait(20);
    ASSERT_EQ(seams.responder.questions.size(), 1u);
    EXPECT_TRUE(seams.responder.questions[0].text.contains(ZRQ(ini))) << seams.responder.questions[0].text.toStdString();
    EXPECT_EQ(seams.responder.questions[0].icon, ZRMessageIcon::Error);
    // Shown a second time, the sheet must not repeat the box: the count stays at one.
    sheet.hide();
    sheet.show();
    QTest::qWait(20);
    EXPECT_EQ(seams.responder.questions.size(), 1u) << "said once";
  }
  EXPECT_EQ(zr::test::ReadFile(ini), garbage);
  ASSERT_TRUE(zr::test::WriteFile(ini, saved));
  // Loads the restored file as well; otherwise the shared object would go on holding the defaults
  // and the failure in the tests that follow.
  smtp->ReadParameters("ZRSmtpServer", true, false);
  ASSERT_TRUE(zr::test::WriteFile(pop3, savedPop3));
}

// --- the General page ---------------------------------------------------------------------------

TEST(GeneralPage, SpoolCountsMessageFilesInSubFoldersButNotDotFolders) {
  std::string root = zr::test::MakeTempDir("spool");
  // In the second case "a.in" and "sub/b.in_s" count and "c.rcpt" does not, which makes 2. In the
  // third only "d.in" counts, because a leading dot shuts out both the folder ".x" and the file
  // ".tmp.in".
  const struct {
    const char* name;
    std::vector<const char*> files;
    int count;
  } cases[] = {
      {"recipients only", {"1.rcpt", "2.rcpt"}, 0},
      {"messages and flags", {"a.in", "sub/b.in_s", "c.rcpt"}, 2},
      {"dot folders and names", {".x/c.in", ".tmp.in", "d.in"}, 1},
  };
  for (const auto& c : cases) {
    std::string dir = root + "/" + c.name;
    for (const char* file : c.files) {
      std::string path = dir + "/" + file;
      // install -D creates the missing folders on the way, and copying /dev/null leaves an empty
      // file, so the count can rest on names alone.
      ASSERT_EQ(zr::test::Run({"/usr/bin/install", "-D", "/dev/null", path}), 0);
    }
    EXPECT_EQ(ZRCountSpoolFiles(dir), c.count) << c.name;
  }
  // A folder that does not exist counts as empty.
  EXPECT_EQ(ZRCountSpoolFiles(root + "/missing"), 0);
}

TEST(GeneralPage, EnableRulesTimerAndApplyButton) {
  zr::test::ZRGuiFakeSeams seams;
  // Set before the page is built, which takes its timer interval from it. 500 is too short and
  // gives 60000, while the 5000 further down is above the limit and is used as it is.
  MailApp().m_iGuiRefreshTiming = 500;
  MailApp().m_iModeless = 0;
  auto page = Shown<CZRPage01>();
  EXPECT_EQ(page->Timer().interval(), 60000) << "1000 ms or less gives a minute";
  EXPECT_FALSE(ZRFindControl<QPushButton>(page.get(), 1083)->isVisible());
  MailApp().m_iGuiRefreshTiming = 5000;
  EXPECT_EQ(CZRPage01::RefreshPeriod(), 5000);

  // Both ticked by code, so the click below is certain to switch the service off and its port and
  // dependent option are greyed by that click.
  page->Check(1044)->setChecked(true);
  page->Check(1053)->setChecked(true);
  page->Check(1044)->click();  // Smtp Enable off
  EXPECT_FALSE(page->Edit(1010)->isEnabled());
  EXPECT_FALSE(page->Check(1053)->isEnabled());
  EXPECT_TRUE(page->IsPageModified());

  // A spool counter opens its folder in the file manager.
  ZRFindControl<QPushButton>(page.get(), 1142)->click();
  ASSERT_EQ(seams.urls.opened.size(), 1u);
  EXPECT_EQ(seams.urls.opened[0].toLocalFile(), ZRQ(ZRGlobalSmtp::GetInstance()->m_IncomingDirectory));
  EXPECT_TRUE(seams.responder.questions.empty());
  // The fake now reports that nothing could open the folder; the page has to turn that result into
  // an error box naming the folder.
  seams.urls.answer = false;  // no file manager: said, not swallowed
  ZRFindControl<QPushButton>(page.get(), 1142)->click();
  ASSERT_EQ(seams.responder.questions.size(), 1u);
  EXPECT_EQ(seams.responder.questions[0].text,
            "No Program Could Open the Folder \"" + ZRQ(ZRGlobalSmtp::GetInstance()->m_IncomingDirectory) + "\"");
  EXPECT_EQ(seams.responder.questions[0].icon, ZRMessageIcon::Error);

  // A second page is built after the change, and its button is visible where the first page's was
  // not.
  MailApp().m_iModeless = 1;
  auto modeless = Shown<CZRPage01>();
  EXPECT_TRUE(ZRFindControl<QPushButton>(modeless.get(), 1083)->isVisible());
  // The application object is shared by the tests, so the mode is put back for those that follow.
  MailApp().m_iModeless = 0;
}

TEST(GeneralPage, RefreshSetsFourEventsAndStartRetrieverOne) {
  zr::test::ZRGuiFakeSeams seams;
  auto page = Shown<CZRPage01>();
  const char* names[] = {"ZRSmtp - Saver Event", "ZRPop3 - Saver Event", "ZRSmtp - Statistic Event",
                         "ZRPop3 - Statistic Event", "ZRSmtp - Retriever Event"};
  ZREvent events[5];
  for (int i = 0; i < 5; ++i) {
    // The events are opened by name, so these are the same ones the page sets and the test can
    // watch them from outside.
    ASSERT_TRUE(events[i].OpenCreate(names[i], false, false)) << names[i];
    // A named event may still be set from earlier use, and the checks below would then pass
    // without any click.
    events[i].Reset("test", __LINE__);
  }
  ZRFindControl<QPushButton>(page.get(), 1026)->click();
  // Only the first four names belong to the refresh; the fifth, the retriever's, must stay unset
  // until its own button is clicked.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(events[i].IsSet()) << names[i];
  EXPECT_FALSE(events[4].IsSet());
  ZRFindControl<QPushButton>(page.get(), 1013)->click();
  EXPECT_TRUE(events[4].IsSet());
  // With the SMTP service stopped: a box, and nothing set.
  events[4].Reset("test", __LINE__);
  // Put in place after the click that worked, and after the event was reset, so an event that is
  // set now could only come from the second click.
  seams.services->SetScript("ZRSmtp", {true, true, {ZRServiceState::Stopped}});
  ZRFindControl<QPushButton>(page.get(), 1013)->click();
  EXPECT_FALSE(events[4].IsSet());
  ASSERT_EQ(seams.responder.questions.size(), 1u);
  EXPECT_TRUE(seams.responder.questions[0].text.startsWith("The Service ZRSmtp Is Not Running"));
}

TEST(GeneralPage, TheWatchDogStartsAStoppedServiceAndTheLampShowsTheStart) {
  zr::test::ZRGuiFakeSeams seams;
  // The states are scripted before the page is shown, because the texts and lamps checked first
  // come from that showing.
  seams.services->SetScript("ZRSmtp", {true, true, {ZRServiceState::Stopped}});
  seams.services->SetScript("ZRPop3", {true, true, {ZRServiceState::Running}});
  auto page = Shown<CZRPage01>();
  EXPECT_EQ(page->SmtpPanel()->StateEdit()->text(), "Stopped.");
  // Picture 135 goes with "Stopped." and 136 with "Running."; 138 appears on the way, while a
  // start is pending.
  EXPECT_EQ(page->SmtpPanel()->LampPicture(), 135);
  EXPECT_TRUE(page->SmtpPanel()->StartButton()->isEnabled());
  EXPECT_FALSE(page->SmtpPanel()->StopButton()->isEnabled());
  EXPECT_EQ(page->Pop3Panel()->StateEdit()->text(), "Running.");
  EXPECT_EQ(page->Pop3Panel()->LampPicture(), 136);

  page->Check(1032)->setChecked(true);
  seams.services->SetScript("ZRSmtp", {true, true, {ZRServiceState::StartPending, ZRServiceState::Running}});
  // Attached before the timer routine runs. The pending picture is gone again when OnTimer
  // returns, so only the recorded signals can show that it appeared.
  QSignalSpy lamps(page->SmtpPanel(), &ZRServiceStatePanel::lampChanged);
  // Called directly, so the test does not have to wait out the refresh period.
  page->OnTimer();
  std::vector<std::string> calls = seams.services->Calls();
  // One start for the stopped service and none for the one already running: the watch dog must
  // neither repeat a start nor touch a healthy service.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start ZRSmtp"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start ZRPop3"), 0);
  std::vector<int> pictures;
  for (const QList<QVariant>& signal : lamps) pictures.push_back(signal[0].toInt());
  EXPECT_NE(std::find(pictures.begin(), pictures.end(), 138), pictures.end());
  EXPECT_EQ(page->SmtpPanel()->LampPicture(), 136);
  EXPECT_EQ(page->SmtpPanel()->StateEdit()->text(), "Running.");
  // The refresh has to go on after the watch dog has acted, or a later stop would go unnoticed.
  EXPECT_TRUE(page->Timer().isActive());
}

}  // namespace
