// Mail-access settings: a fresh start, the defaults, the floors and the
// range, the TLS gate, the configuration pointer and the named objects.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZRGlobalPop3.h"
#include "ZRKernelObjects.h"
#include "ZRSettingsPorts.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRSettingsTestSupport.h"

namespace {

const char* const kTlsFiles[] = {"pop3s", "imaps", "tunnel", "snews", "https"};

// The POP3 catalogue's keys (zr::test::CatalogueKeys).
std::set<std::string> CatalogueKeys(bool tlsFiles) {
  size_t count = 0;
  const ZRSettingsKey* rows = ZRGlobalPop3::Keys(&count);
  return zr::test::CatalogueKeys(rows, count, tlsFiles);
}

// Where the settings were read from: written besides the catalogue's keys.
const std::vector<std::string> kPlaceKeys = {"Pop3 Server Configuration Directory", "Pop3 Server Initialization File"};

TEST(ZRGlobalPop3, FreshStartWritesEveryKeyAndTheConfigurationPointer) {
  zr::test::Install install;
  ASSERT_FALSE(install.Start().empty());
  std::string ini = install.Config() + "/ZRPop3Server.ini";
  auto keys = zr::test::IniMap(ini);
  // Every key of the catalogue but the five StartTls/SASL pairs, and where they were read from.
  auto [missing, beyond] = zr::test::KeysDifference(keys, CatalogueKeys(false));
  EXPECT_EQ(missing, std::vector<std::string>());
  EXPECT_EQ(beyond, kPlaceKeys);
  EXPECT_EQ(keys.count("Enable Pop3 StartTls"), 0u);
  EXPECT_EQ(keys.count("Enable Pop3 SASL"), 0u);
  for (const char* folder : {"Pop3Mail", "Pop3Done", "Pop3Log", "Html"}) {
    EXPECT_TRUE(zr::test::IsDir(install.home + "/" + folder)) << folder;
  }
  auto pointer = zr::test::IniMap(install.sysroot + "/etc/quillmere/ZRPop3Init.ini");
  EXPECT_EQ(pointer["Config Directory"], install.Config());

  // A second start changes neither file, nor rewrites the pointer.
  struct stat pointerBefore, pointerAfter;
  ASSERT_EQ(stat((install.sysroot + "/etc/quillmere/ZRPop3Init.ini").c_str(), &pointerBefore), 0);
  std::string before = zr::test::ReadFile(ini);
  std::string smtpBefore = zr::test::ReadFile(install.Config() + "/ZRSmtpServer.ini");
  ASSERT_FALSE(install.Start("sp").empty());
  EXPECT_EQ(zr::test::ReadFile(ini), before);
  EXPECT_EQ(zr::test::ReadFile(install.Config() + "/ZRSmtpServer.ini"), smtpBefore);
  ASSERT_EQ(stat((install.sysroot + "/etc/quillmere/ZRPop3Init.ini").c_str(), &pointerAfter), 0);
  EXPECT_EQ(pointerBefore.st_ino, pointerAfter.st_ino);
}

TEST(ZRGlobalPop3, CertificatesOpenTheTlsKeys) {
  zr::test::Install install;
  zr::sys::MakeDirs(install.Config());
  for (const char* name : kTlsFiles) {
    zr::test::WriteFile(install.Config() + "/" + name + ".cert", "cert");
    zr::test::WriteFile(install.Config() + "/" + name + ".key", "key");
  }
  auto report = install.Start();
  auto keys = zr::test::IniMap(install.Config() + "/ZRPop3Server.ini");
  auto [missing, beyond] = zr::test::KeysDifference(keys, CatalogueKeys(true));
  EXPECT_EQ(missing, std::vector<std::string>());
  EXPECT_EQ(beyond, kPlaceKeys);
  EXPECT_EQ(keys["Enable Tunnel StartTls"], "1");
  EXPECT_EQ(keys["Enable News SASL"], "0");
  EXPECT_EQ(report["pop3 starttls"], "1");
}

TEST(ZRGlobalPop3, AMissingKeyFileSwitchesThatProtocolOff) {
  std::string config = zr::test::MakeTempDir("nokey") + "/Config";
  ZRGlobalData::SetConfigDirectory(config.c_str());
  for (const char* name : kTlsFiles) {
    zr::test::WriteFile(config + "/" + name + ".cert", "cert");
    if (std::string(name) != "pop3s") zr::test::WriteFile(config + "/" + name + ".key", "key");
  }
  zr::test::WriteFile(config + "/ZRPop3Server.ini", "[ZRPop3Server]\nEnable Pop3 StartTls=1\n");
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  pop3->ReadParameters("ZRPop3Server", false, false);
  EXPECT_EQ(pop3->m_EnablePop3StartTls, 0);  // the stored 1 is not read
  EXPECT_EQ(pop3->m_EnablePop3Sasl, 0);
  EXPECT_EQ(pop3->m_EnableImapStartTls, 1);
  auto keys = zr::test::IniMap(config + "/ZRPop3Server.ini");
  EXPECT_EQ(keys.count("Enable Pop3 SASL"), 0u);
  EXPECT_EQ(keys["Enable Imap SASL"], "0");
}

// Defaults typed from the key tables, not taken from the code's rows.
TEST(ZRGlobalPop3, Defaults) {
  zr::test::Install install;
  ASSERT_FALSE(install.Start().empty());
  auto keys = zr::test::IniMap(install.Config() + "/ZRPop3Server.ini");
  const std::string c = install.Config(), b = install.home;
  const std::pair<const char*, std::string> expected[] = {
      {"Pop3 Server Initialization File", c + "/ZRPop3Server.ini"},
      {"Pop3 Server Configuration Directory", c},
      {"Hosts Allowed Filename", c + "/HostsAllowed.txt"},
      {"Filter Filename", c + "/IISFilters.txt"},
      {"Mail Directory", b + "/Pop3Mail"},
      {"CA - Cert Auth SNEWS Key", c + "/snews.key"},
      {"Log Directory", b + "/Pop3Log"},
      {"Administrator Name", "ADMINISTRATOR"},
      {"Imap Folder Use Slash", "1"},
      {"Http Icon Folder", "i.p.folder.inbox.gif"},
      {"Http Target Reply", "_blank"},
      {"TimeOut IMAP IDLE in Seconds", "60"},
      {"Clean Log File After", "604800"},
      {"Session Life Time", "120"},
      {"Alt Http port", "8081"},
      {"News Message Maximum Size", "33554432"},
      {"Pop3 Service IP", "0.0.0.0"},
      {"Active Directory Authentication With Ova", "1"},
      {"Pop3 DNS BL Thread Count", "8"},
      {"Use DNSBL for NEWS", "1"},
      {"Inbox Directory Name", "INBOX"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(keys[key], value) << key;
}

TEST(ZRGlobalPop3, FloorsAreWrittenBackTheRangeIsNot) {
  struct Case {
    const char* dnsbl;
    int inForce;
    const char* delay;
    int delayInForce;
  } cases[] = {{"40", 16, "100000", 60}, {"0", 1, "-3", 0}, {"5", 5, "7", 7}};
  for (const Case& c : cases) {
    std::string config = zr::test::MakeTempDir("floor") + "/Config";
    ZRGlobalData::SetConfigDirectory(config.c_str());
    zr::test::WriteFile(config + "/ZRPop3Server.ini",
                        std::string("[ZRPop3Server]\nClean Pop3 Delay=10\nSession Life Time=5\n"
                                    "Pop3 DNS BL Thread Count=") + c.dnsbl + "\nPop3 Restart Delay=" + c.delay + "\n");
    ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
    pop3->ReadParameters("ZRPop3Server", false, false);
    auto keys = zr::test::IniMap(config + "/ZRPop3Server.ini");
    EXPECT_EQ(pop3->m_CleanPop3Delay, 300);
    EXPECT_EQ(keys["Clean Pop3 Delay"], "300");
    EXPECT_EQ(pop3->m_SessionLifeTime, 60);
    EXPECT_EQ(keys["Session Life Time"], "60");
    EXPECT_EQ(pop3->m_Pop3DnsBlThreadCount, c.inForce);
    EXPECT_EQ(keys["Pop3 DNS BL Thread Count"], c.dnsbl);
    EXPECT_EQ(pop3->m_Pop3RestartDelay, c.delayInForce);
    EXPECT_EQ(keys["Pop3 Restart Delay"], c.delay);
  }
}

// A value no number of its key's kind reads as the default the settings
// catalogue gives, and the log names the key: never the number the text
// begins with, nor one wrapped into 32 bits.
TEST(ZRGlobalPop3, AnUnusableNumberIsTheDefaultAndTheKeyIsLogged) {
  static std::vector<std::string> lines;
  lines.clear();
  ZRGlobalData::SetLogSink([](const char* line) { lines.push_back(line); });
  std::string config = zr::test::MakeTempDir("unusable") + "/Config";
  ZRGlobalData::SetConfigDirectory(config.c_str());
  zr::test::WriteFile(config + "/ZRPop3Server.ini",
                      "[ZRPop3Server]\nSession Life Time=abc\nPop3 DNS BL Thread Count=4294967301\n");
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  pop3->ReadParameters("ZRPop3Server", false, false);
  ZRGlobalData::SetLogSink(nullptr);
  EXPECT_EQ(pop3->m_SessionLifeTime, 120);
  EXPECT_EQ(pop3->m_Pop3DnsBlThreadCount, 8);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_NE(all.find("Key <Session Life Time> Holds 'abc', No Number It Can Take: Its Default 120 Is Used"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Key <Pop3 DNS BL Thread Count> Holds '4294967301'"), std::string::npos) << all;
}

// A typed port is 1 to 65535; a service refuses only the listener's port
// it would wrap (0 is the system's pick, an alternate's 0 or less its
// protocol's own port), in force or as the file holds it now.
TEST(ZRGlobalPop3, PortsThatAreNoPorts) {
  const std::pair<const char*, bool> typed[] = {{"1", true},      {" 65535 ", true}, {"0", false},   {"65536", false},
                                                {"-1", false},    {"350259", false}, {"", false},    {"25a", false},
                                                {"000110", false}};
  for (const auto& [text, port] : typed) EXPECT_EQ(ZRPortProblem(text).empty(), port) << text;
  EXPECT_TRUE(ZRIsPortKey("ZRPop3Server", "alt imap PORT"));
  EXPECT_TRUE(ZRIsPortKey("ZRSmtpServer", "Forwarding Port"));
  EXPECT_FALSE(ZRIsPortKey("ZRSmtpServer", "Pop3 port"));

  struct Case {
    const char* key;
    const char* value;
    bool refused;
  } cases[] = {{"Pop3 port", "350259", true}, {"Imap port", "70000", true}, {"News Port", "-1", true},
               {"Http port", "0", false},      {"Pop3 port", "65535", false}, {"Alt Imap port", "-1", false},
               {"Alt Imap port", "0", false},  {"Alt Http port", "65536", true}};
  for (const Case& c : cases) {
    std::string config = zr::test::MakeTempDir("ports") + "/Config";
    ZRGlobalData::SetConfigDirectory(config.c_str());
    std::string ini = config + "/ZRPop3Server.ini";
    zr::test::WriteFile(ini, std::string("[ZRPop3Server]\n") + c.key + "=" + c.value + "\n");
    ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
    pop3->ReadParameters("ZRPop3Server", false, false);
    std::string expected = c.refused ? "settings file '" + ini + "': key '" + c.key + "' holds " + c.value +
                                           ", which is no port (1 to 65535)"
                                     : "";
    EXPECT_EQ(ZRListenerPortProblem(*pop3), expected) << c.key << "=" << c.value;
    EXPECT_EQ(ZRListenerPortProblem(*pop3, true), expected) << c.key << "=" << c.value;
    // The file changed since the read: the next start meets what it holds.
    ASSERT_TRUE(pop3->WriteValue(c.key, c.refused ? "110" : "350259"));
    EXPECT_EQ(ZRListenerPortProblem(*pop3, true).empty(), c.refused) << c.key;
  }
}

// A program outside the installation finds the configuration through the
// pointer the last read wrote.
TEST(ZRGlobalPop3, TheConfigurationPointerLeadsBackToTheFolder) {
  std::string config = zr::test::MakeTempDir("pointer") + "/Config";
  ZRGlobalData::SetConfigDirectory(config.c_str());
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", false, false);
  ZRGlobalData::SetConfigDirectory(zr::test::MakeTempDir("elsewhere").c_str());
  EXPECT_EQ(ZRGlobalPop3::ReadConfigPointer(), config);
  EXPECT_EQ(ZRGlobalPop3::ReadConfigPointer("NoSuchSide"), "");
}

TEST(ZRGlobalPop3, SerializeMutexOnlyWithWorkerObjects) {
  std::string config = zr::test::MakeTempDir("mutex") + "/Config";
  ZRGlobalData::SetConfigDirectory(config.c_str());
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  const char* name = "Global\\ZRPop3 - Pop3 Serialize Mutex";
  pop3->ReadParameters("ZRPop3Server", false, false);
  EXPECT_EQ(zr::sys::OpenMutex(name), nullptr);
  pop3->ReadParameters("ZRPop3Server", false, true);
  zr::sys::Handle h = zr::sys::OpenMutex(name);
  EXPECT_NE(h, nullptr);
  zr::sys::CloseHandle(h);
  EXPECT_NE(pop3->m_EventStopThreads.GetHandle(), nullptr);
  pop3->ReadParameters("ZRPop3Server", false, false);
}

}  // namespace
