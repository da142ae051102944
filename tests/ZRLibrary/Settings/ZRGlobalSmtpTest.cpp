// SMTP settings: a fresh start, the defaults, every special rule (floors,
// held ranges, adjustments, the inbox rule, the password move, the TLS
// gate), the named objects and the reply texts loaded at start.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ZRGlobalSmtp.h"
#include "ZRKernelObjects.h"
#include "ZRLibrarySettings.h"
#include "ZRMessagesTable.h"
#include "ZRRtlCrypt.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRSettingsTestSupport.h"

namespace {

// The SMTP catalogue's keys (zr::test::CatalogueKeys).
std::set<std::string> CatalogueKeys(bool tlsFiles) {
  size_t count = 0;
  const ZRSettingsKey* rows = ZRGlobalSmtp::Keys(&count);
  return zr::test::CatalogueKeys(rows, count, tlsFiles);
}

// Where the settings were read from: written besides the catalogue's keys.
const std::vector<std::string> kPlaceKeys = {"Smtp Server Configuration Directory", "Smtp Server Initialization File"};

// A configuration folder holding a ZRSmtpServer.ini with the given lines,
// read in this process.
ZRGlobalSmtp* ReadWith(const std::string& config, const std::string& lines, bool worker = false) {
  ZRGlobalData::SetConfigDirectory(config.c_str());
  zr::test::WriteFile(config + "/ZRSmtpServer.ini", "[ZRSmtpServer]\n" + lines);
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", false, worker);
  return smtp;
}

std::string Scramble(const char* text) {
  char buffer[512];
  return ZRCryptString(text, buffer, sizeof buffer, false);
}

std::string Unscramble(const std::string& text) {
  char buffer[512];
  return ZRDeCryptString(text.c_str(), buffer, sizeof buffer, false);
}

TEST(ZRGlobalSmtp, FreshStartWritesEveryKeyAndCreatesTheFolders) {
  zr::test::Install install;
  auto report = install.Start("sp", false);
  ASSERT_FALSE(report.empty());
  auto keys = zr::test::IniMap(install.Config() + "/ZRSmtpServer.ini");
  // Every key of the catalogue ("Unused" among them), and where they were read from.
  auto [missing, beyond] = zr::test::KeysDifference(keys, CatalogueKeys(false));
  EXPECT_EQ(missing, std::vector<std::string>());
  EXPECT_EQ(beyond, kPlaceKeys);
  EXPECT_EQ(keys["Use Multiple SSL Context"], "Unused");
  EXPECT_EQ(keys.count("Smtp Auth Password"), 1u);
  EXPECT_EQ(keys["Smtp Auth Password Crypted"], "");
  EXPECT_EQ(keys["DynDNS Password"], "");
  const char* folders[] = {
      "Received", "SmtpDone", "Domains", "DomainsMail1", "DomainsMail2", "DomainsMail3",
      "DomainsMail4", "DomainsMail5", "DomainsRetry", "Mails", "Incoming", "Pop3External",
      "Pop3Retriever", "Pop3Mail", "Working", "Pop3Mail/SPAM/INBOX", "Pop3Mail/SPAM/REPLY",
      "Pop3Mail/SPAMSA/INBOX", "Pop3Mail/SPAMSA/REPLY", "Pop3Mail/VIRUSREPLY/INBOX",
      "Pop3Mail/REFUSED/INBOX", "Pop3Mail/BANNED/INBOX", "SmtpLog", "SpamAssassinLog", "Pop3Log",
      "Template", "WhoIs", "Config"};
  for (const char* folder : folders) EXPECT_TRUE(zr::test::IsDir(install.home + "/" + folder)) << folder;
  EXPECT_EQ(keys["Archive Directory"], "");
  // The catalogue of the texts this start used.
  EXPECT_NE(zr::test::ReadFile(install.Config() + "/MessagesText.smtp.txt").find("4,421 Unsuffisant Resource"),
            std::string::npos);
}

TEST(ZRGlobalSmtp, SmtpsAndLdapsFilesOpenTheirTlsKeys) {
  zr::test::Install install;
  zr::sys::MakeDirs(install.Config());
  for (const char* name : {"smtps.cert", "smtps.key", "ldaps.cert", "ldaps.key"}) {
    zr::test::WriteFile(install.Config() + "/" + name, "x");
  }
  auto report = install.Start("sp", false);
  auto keys = zr::test::IniMap(install.Config() + "/ZRSmtpServer.ini");
  auto [missing, beyond] = zr::test::KeysDifference(keys, CatalogueKeys(true));
  EXPECT_EQ(missing, std::vector<std::string>());
  EXPECT_EQ(beyond, kPlaceKeys);
  EXPECT_EQ(keys["Enable Ldap StartTls"], "1");
  EXPECT_EQ(keys["Enable Smtp SASL"], "0");
  EXPECT_EQ(report["smtp starttls"], "1");
}

// Defaults typed from the key tables, not taken from the code's rows.
TEST(ZRGlobalSmtp, Defaults) {
  zr::test::Install install;
  auto report = install.Start("sp", false);
  auto keys = zr::test::IniMap(install.Config() + "/ZRSmtpServer.ini");
  const std::string c = install.Config(), b = install.home;
  const std::string domain = keys["Local Host Name"] + ".dyndns.invalid";
  const std::pair<const char*, std::string> expected[] = {
      {"General Log Directory", b + "/Log"},
      {"Count Filename", c + "/Count.dat"},
      {"Rules Filename", c + "/MessagesRules.rules"},
      {"Messages Filename", c + "/MessagesText.txt"},
      {"CA - Cert Auth LDAPS Key", c + "/ldaps.key"},
      {"Spam Directory", b + "/Pop3Mail/SPAM/INBOX"},
      {"Spam Assassin Reply Directory", b + "/Pop3Mail/SPAMSA/REPLY"},
      {"Pop3 Timer", "1800"},
      {"Mailer Retry Timer", "3600"},
      {"Mailer Notify Phase", "7"},
      {"Whois Abuse Mailbox", "OrgAbuseEmail:,e-mail:,email:,notify:,TechEmail:,OrgTechEmail:,abuse-mailbox:"},
      {"Maximum Message Size", "15728640"},
      {"Postmaster Name", "POSTMASTER"},
      {"Local Domain", domain},
      {"Anti Spam Email", "antispam@" + domain},
      {"Execution Email", "execution(to be changed)@" + domain},
      {"Time Zone", "AUTO"},
      {"AntiSpam Status", "X-Spam-Status: Yes"},
      {"Internic ORGID", "RIPE ARIN APNIC"},
      {"Thread Retriever Count", "8"},
      {"Sleep On DNS Black List", "1000"},
      {"DynDNS Get", "nic/update?hostname=putyourhosthere&wildcard=ON"},
      {"DynDNS Forced Refresh Time", "1814400"},
      {"DynDNS Round Trip Time", "4"},
      {"DynDns CheckIP String", "Current IP Address: "},
      {"Signature Flag", "16777215"},
      {"Smtp TimeOut Smtp Check Recv", "15"},
      {"EMail Illegal Characters", "!%"},
      {"Restart Program On Lock Error", "2"},
      {"Use Automatic Lock", "1"},
      {"Use Active Template", "0"},
      {"Ignore Smtp Quit Response S", "1"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(keys[key], value) << key;
  EXPECT_FALSE(keys["Local Host Name"].empty());
  EXPECT_EQ(report["postmaster"], "POSTMASTER@" + domain);
}

TEST(ZRGlobalSmtp, FloorsRangesAndAdjustments) {
  std::string config = zr::test::MakeTempDir("rules") + "/Config";
  ZRGlobalSmtp* smtp = ReadWith(config,
                                "Maximum Message Size=1000\n"
                                "Mailer Short Timer=1\n"
                                "Thread Mailer Count=200\n"
                                "Thread Retriever Count=-4\n"
                                "Mailer Notify Phase=6\n"
                                "DynDNS Refresh Time=30\n"
                                "Smtp DNS BL Thread Count=17\n"
                                "Smtp Restart Delay=100000\n");
  auto keys = zr::test::IniMap(config + "/ZRSmtpServer.ini");
  EXPECT_EQ(smtp->m_MaximumMessageSize, 262144);
  EXPECT_EQ(keys["Maximum Message Size"], "262144");
  EXPECT_EQ(keys["Mailer Short Timer"], "60");
  EXPECT_EQ(smtp->m_ThreadMailerCount, 96);
  EXPECT_EQ(keys["Thread Mailer Count"], "200");
  EXPECT_EQ(smtp->m_ThreadRetrieverCount, 1);
  EXPECT_EQ(keys["Thread Retriever Count"], "-4");
  EXPECT_EQ(smtp->m_SmtpDnsBlThreadCount, 16);
  EXPECT_EQ(smtp->m_MailerNotifyPhase, 7);
  EXPECT_EQ(keys["Mailer Notify Phase"], "6");
  EXPECT_EQ(smtp->m_DynDnsRefreshTime, 60);
  EXPECT_EQ(keys["DynDNS Refresh Time"], "30");
  // A restart waits a minute at most between its stop and its start.
  EXPECT_EQ(smtp->m_SmtpRestartDelay, 60);
  EXPECT_EQ(keys["Smtp Restart Delay"], "100000");
}

TEST(ZRGlobalSmtp, MailboxFoldersEndInInbox) {
  std::string root = zr::test::MakeTempDir("inbox");
  ZRGlobalSmtp* smtp = ReadWith(root + "/Config",
                                "Spam Directory=" + root + "/x/y\n"
                                "Banned Directory=" + root + "/x/inbox\n"
                                "Virus Reply Directory=" + root + "\\v\\w\\\n"
                                "Archive Directory=" + root + "/archive\n"
                                "Refused Messages Directory=\n");
  auto keys = zr::test::IniMap(root + "/Config/ZRSmtpServer.ini");
  EXPECT_EQ(keys["Spam Directory"], root + "/x/y/INBOX");
  EXPECT_EQ(smtp->m_SpamDirectory, root + "/x/y/INBOX");
  EXPECT_EQ(keys["Banned Directory"], root + "/x/inbox");
  EXPECT_EQ(smtp->m_VirusReplyDirectory, root + "/v/w/INBOX");
  EXPECT_TRUE(zr::test::IsDir(root + "/x/y/INBOX"));
  EXPECT_TRUE(zr::test::IsDir(root + "/v/w"));
  EXPECT_TRUE(zr::test::IsDir(root + "/archive"));  // made only when set
  EXPECT_EQ(keys["Refused Messages Directory"], "");  // never "/INBOX"
}

TEST(ZRGlobalSmtp, PasswordsLiveOnlyInTheirCryptedKeys) {
  std::string root = zr::test::MakeTempDir("pw");
  std::string crypted = Scramble("relay-secret");
  ZRGlobalSmtp* smtp = ReadWith(root + "/Config",
                                "Smtp Auth Password Crypted=" + crypted + "\n"
                                "Smtp Auth Password=stale\n"
                                "DynDNS Password=plain-dyn\n");
  auto keys = zr::test::IniMap(root + "/Config/ZRSmtpServer.ini");
  // A stored scrambled password wins and empties the plain key.
  EXPECT_EQ(smtp->m_SmtpAuthPassword, "relay-secret");
  EXPECT_EQ(keys["Smtp Auth Password"], "");
  EXPECT_EQ(keys["Smtp Auth Password Crypted"], crypted);
  // A plain password is moved into its scrambled key.
  EXPECT_EQ(smtp->m_DynDnsPassword, "plain-dyn");
  EXPECT_EQ(keys["DynDNS Password"], "");
  EXPECT_EQ(Unscramble(keys["DynDNS Password Crypted"]), "plain-dyn");
  // The next read finds it there.
  smtp->ReadParameters("ZRSmtpServer", false, false);
  EXPECT_EQ(smtp->m_DynDnsPassword, "plain-dyn");
}

TEST(ZRGlobalSmtp, WorkerObjectsFollowTheSettingsInForce) {
  std::string config = zr::test::MakeTempDir("objects") + "/Config";
  ZRGlobalSmtp* smtp = ReadWith(config, "Thread Mailer Count=200\nThread Retriever Count=3\nSingle Anti Virus=0\n", true);
  auto exists = [](const char* name) {
    zr::sys::Handle h = zr::sys::OpenEvent(name);
    if (!h) h = zr::sys::OpenSemaphore(name);
    if (h) zr::sys::CloseHandle(h);
    return h != nullptr;
  };
  EXPECT_TRUE(exists("Global\\ZRSmtp - Smtp Mail 0000 Event"));
  EXPECT_TRUE(exists("Global\\ZRSmtp - Smtp Mail 0095 Event"));
  EXPECT_FALSE(exists("Global\\ZRSmtp - Smtp Mail 0096 Event"));
  EXPECT_TRUE(exists("Global\\ZRSmtp - Retriever Mail 0002 Event"));
  EXPECT_FALSE(exists("Global\\ZRSmtp - Retriever Mail 0003 Event"));
  EXPECT_FALSE(exists("Global\\ZRSmtp - Count Anti Virus Semaphore"));
  EXPECT_TRUE(exists("Global\\ZRSmtp - Count Anti Spam Assassin Semaphore"));
  EXPECT_EQ(smtp->m_EventMailerMail.size(), 96u);
  // A wake-up event created here starts reset.
  EXPECT_EQ(zr::sys::WaitForSingleObject(smtp->m_EventMover.GetHandle(), 0), zr::sys::kWaitTimeout);
  smtp->ReadParameters("ZRSmtpServer", false, false);
  EXPECT_FALSE(exists("Global\\ZRSmtp - Smtp Mail 0000 Event"));
}

TEST(ZRGlobalSmtp, ReplyTextsLoadWithTheAdministratorFirst) {
  std::string config = zr::test::MakeTempDir("texts") + "/Config";
  zr::sys::MakeDirs(config);
  zr::test::WriteFile(config + "/Replies.txt", "26,554 Go Away\\r\\n\n");
  zr::test::WriteFile(config + "/Replies.smtp.txt", "26,554 Access Denied\\r\\n\n27,250 OK\\r\\n\n");
  ZRGlobalSmtp* smtp = ReadWith(config, "Messages Filename=" + config + "/Replies.txt\n");
  EXPECT_EQ(ZRGlobalData::FilePath("Messages Filename"), config + "/Replies.txt");
  EXPECT_EQ(smtp->m_MessagesFilename, config + "/Replies.txt");
  ZRMessagesTable* texts = ZRMessagesTable::GetInstance();
  EXPECT_STREQ(texts->GetMessage(26, "554 Access Denied\r\n"), "554 Go Away\r\n");
  EXPECT_TRUE(zr::test::IsDir(config));
  EXPECT_EQ(zr::test::ReadFile(config + "/Replies.pop3.txt"), "");  // created empty
}

}  // namespace

TEST(ZRGlobalSmtp, HandsItsValuesToTheFileAndCommandClasses) {
  std::string config = zr::test::MakeTempDir("Config");
  ReadWith(config,
           "Directory Cache Life=30\nDirectory Entries Count=64\nDirectory Table Count=8\n"
           "Extra Command=/usr/bin/true\nExtra Command Time Out=9\n");
  EXPECT_EQ(ZRLibrarySettings::DirectoryCacheLife(), 30);
  EXPECT_EQ(ZRLibrarySettings::DirectoryEntriesCount(), 64);
  EXPECT_EQ(ZRLibrarySettings::DirectoryTableCount(), 8);
  EXPECT_EQ(ZRLibrarySettings::ExtraCommand(), "/usr/bin/true");
  EXPECT_EQ(ZRLibrarySettings::ExtraCommandTimeOut(), 9);
}
