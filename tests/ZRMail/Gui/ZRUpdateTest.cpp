// The update check and the package download against an update site on
// 127.0.0.1 (https_stub.py with a certificate of a test authority that the
// tests trust): the version rule, the questions with their default
// buttons, the agent, what is refused (an untrusted certificate, plain
// http), and the package that is kept only when whole and verified.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <clocale>
#include <csignal>
#include <random>
#include <string>

#include "CZRDownloadDialog.h"
#include "ZRDownload.h"
#include "ZRSys.h"
#include "ZRGuiFakes.h"
#include "ZRGuiTestSupport.h"
#include "ZRTestCertificates.h"
#include "ZRUpdateCheck.h"
#include "ZRUpdateFile.h"
#include "ZRUpdateFlow.h"

namespace {

using zr::test::ReadFile;
using zr::test::WriteFile;

TEST(ZRUpdateFile, VersionsCompareByTheirNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"4.9.07.020", "4.9.07.020", 0}, {"4.9.07.021", "4.9.07.020", 1}, {"5.0", "4.9.07.020", 1},
      {"4.10.0.000", "4.9.07.020", 1}, {"4.9", "4.9.07.020", -1},       {"4.9.7.20", "4.9.07.020", 0},
      {"5", "5.0.0", 0},               {"4.9.07.020b", "4.9.07.020", 1}, {"10000000000000000000001", "9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(ZRUpdateFile, TheFileGivesVersionSizeAndChecksum) {
  std::string sum(64, 'A');
  ZRUpdateFile file;
  ASSERT_TRUE(ParseUpdateFile("4.9.07.021\r\n123456\r\n" + sum + "\r\nignored\r\n", file));
  EXPECT_EQ(file.version, "4.9.07.021");
  EXPECT_EQ(file.size, 123456);
  EXPECT_EQ(file.sha256, std::string(64, 'a'));
  ASSERT_TRUE(ParseUpdateFile("5.0\n", file));  // one line: size 0, no checksum
  EXPECT_EQ(file.size, 0);
  EXPECT_EQ(file.sha256, "");
  // The same ZRUpdateFile is parsed into again, so size and checksum must be set anew and not left
  // over. A size that is no number and a checksum of 63 digits instead of 64 do not refuse the
  // file; they read as 0 and empty. The bad inputs below all fail on their first line.
  ASSERT_TRUE(ParseUpdateFile("5.0\nabc\n" + std::string(63, 'a') + "\n", file));
  EXPECT_EQ(file.size, 0);
  EXPECT_EQ(file.sha256, "");
  for (const char* bad : {"", "\n5.0\n", "<html>\n", "5.0; rm -rf /\n"}) EXPECT_FALSE(ParseUpdateFile(bad, file)) << bad;
}

std::string Sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// The update site, the stub's folder and the seams of one test.
class UpdateSite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stub must be up first, since its port goes into the site's address. The site settings
    // are shared beyond this object, which is why TearDown puts the defaults back before it stops
    // the stub.
    m_Stub = Start(true);
    ASSERT_GT(m_iPort, 0);
    ZRUpdateSite site;
    site.base = QUrl(QStringLiteral("https://localhost:%1/").arg(m_iPort));
    site.authorities = QSslCertificate::fromPath(QString::fromStdString(m_Certificate.ca));
    site.timeoutMs = 10000;
    site.systemProxy = false;
    site.downloadFolder = QString::fromStdString(m_Downloads);
    ZRUpdateSite::Set(site);
  }
  void TearDown() override {
    ZRUpdateSite::Set(ZRUpdateSite::Default());
    Stop(m_Stub);
  }

  // Each call takes a new folder and overwrites m_Folder and m_iPort, so Serve, Requests and Site
  // then speak of the stub started last. The stub's port is read from a file; the wait is at most
  // 400 times 25 ms, 10 s, and port 0 means that it never came.
  pid_t Start(bool tls) {
    m_Folder = zr::test::MakeTempDir("site");
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ZR_SOURCE_DIR) + "/tests/ZRMail/Gui/https_stub.py",
                                     m_Folder};
    if (tls) argv.insert(argv.end(), {"--cert", m_Certificate.cert, "--key", m_Certificate.key});
    pid_t pid = zr::test::Spawn(argv);
    for (int i = 0; i < 400 && ReadFile(m_Folder + "/port").empty(); ++i) usleep(25000);
    std::string port = ReadFile(m_Folder + "/port");
    m_iPort = port.empty() ? 0 : std::stoi(port);
    return pid;
  }
  static void Stop(pid_t pid) {
    // kill with -1, the value m_Stub starts with, would signal every process this user may signal,
    // and 0 the whole process group. Waiting after the signal reaps the child.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    zr::test::WaitChild(pid, 10000);
  }
  void Serve(const std::string& path, const std::string& bytes) {
    zr::sys::MakeDirs(m_Folder + "/files/" + path.substr(0, path.rfind('/')));
    WriteFile(m_Folder + "/files/" + path, bytes);
  }
  std::string Requests() { return ReadFile(m_Folder + "/requests.log"); }
  QString Site() const { return QStringLiteral("https://localhost:%1/").arg(m_iPort); }

  ZRUpdateCheck::Result Check(bool beta) {
    ZRUpdateCheck check("ZRMail");
    // The spy is attached before the check, because the answer may come within the call itself;
    // waiting for a second signal would then run to the time limit. Without an answer the default
    // Result is returned.
    QSignalSpy spy(&check, &ZRUpdateCheck::checked);
    EXPECT_TRUE(check.Check(beta));
    if (spy.isEmpty()) {
      EXPECT_TRUE(spy.wait(15000));
    }
    return spy.isEmpty() ? ZRUpdateCheck::Result() : spy.at(0).at(0).value<ZRUpdateCheck::Result>();
  }

  zr::test::GuiApp m_Gui;
  zr::test::ZRGuiFakeSeams m_Seams;
  zr::test::SignedCertificate m_Certificate{"localhost"};
  std::string m_Folder;
  std::string m_Downloads = zr::test::MakeTempDir("downloads");
  pid_t m_Stub = -1;
  int m_iPort = 0;
};

TEST_F(UpdateSite, ThePublishedVersionDecidesTheQuestionAndItsDefault) {
  struct Case {
    const char* version;
    const char* question;
    int defaultButton;
  } cases[] = {
      {"4.9.07.020", "Your Installed Version seems to be the last Released Version\r\n"
                     "Do you want to download the file anyway ?", 7},
      {"4.9.07.021", "A New Version (4.9.07.021) exists\r\nDo You want to download it ?", 6},
      {"5.0", "A New Version (5.0) exists\r\nDo You want to download it ?", 6},
      {"4.10.0.000", "A New Version (4.10.0.000) exists\r\nDo You want to download it ?", 6},
  };
  for (const Case& c : cases) {
    Serve("Ova/updateMSI.txt", std::string(c.version) + "\n2000\n" + std::string(64, 'b') + "\n");
    m_Seams.responder.questions.clear();
    // 7 declines, so Answer returns false and no download starts. The default button is 7 when the
    // published version is the installed one and 6, the Yes, when it is newer.
    m_Seams.responder.answers = {7};
    ZRUpdateCheck::Result result = Check(false);
    ASSERT_EQ(result.outcome, ZRUpdateCheck::Outcome::Answered) << c.version;
    EXPECT_FALSE(ZRUpdateFlow::Answer(result, nullptr));
    ASSERT_EQ(m_Seams.responder.questions.size(), 1u) << c.version;
    EXPECT_EQ(m_Seams.responder.questions[0].text.toStdString(), c.question);
    EXPECT_EQ(m_Seams.responder.questions[0].defaultButton, c.defaultButton) << c.version;
    EXPECT_EQ(result.package.toString(), Site() + "SETUP/OvaSetup.msi");
  }
  // The whole log is compared, one line for each of the four cases, so it also shows that
  // declining asked the site for no package.
  EXPECT_EQ(Requests(), "Ova/updateMSI.txt Quillmere - ZRMail Check Agent/4.9.07.020 " + Site().toStdString() + "\n" +
                            "Ova/updateMSI.txt Quillmere - ZRMail Check Agent/4.9.07.020 " + Site().toStdString() +
                            "\n" + "Ova/updateMSI.txt Quillmere - ZRMail Check Agent/4.9.07.020 " +
                            Site().toStdString() + "\n" + "Ova/updateMSI.txt Quillmere - ZRMail Check Agent/4.9.07.020 " +
                            Site().toStdString() + "\n");

  // The beta file is missing (404); a file without a checksum offers nothing.
  m_Seams.responder.questions.clear();
  EXPECT_FALSE(ZRUpdateFlow::Answer(Check(true), nullptr));
  Serve("Ova/updateMSI.txt", "5.0\n2000\n");
  EXPECT_FALSE(ZRUpdateFlow::Answer(Check(false), nullptr));
  ASSERT_EQ(m_Seams.responder.questions.size(), 2u);
  EXPECT_EQ(m_Seams.responder.questions[0].text.toStdString(),
            "Beta Update file Cannot be Located\r\nTry to download it directly from web site");
  EXPECT_EQ(m_Seams.responder.questions[1].text.toStdString(),
            "A New Version (5.0) exists\r\nTry to download it directly from web site");
  EXPECT_EQ(m_Seams.responder.questions[1].buttons, 0);
}

// An untrusted certificate fetches nothing; neither does an address that is
// not https (the plain site never hears of it).
TEST_F(UpdateSite, OnlyAVerifiedHttpsSiteIsAsked) {
  Serve("Ova/updateMSI.txt", "5.0\n1\n");
  ZRUpdateSite site = ZRUpdateSite::Current();
  // Without the test authority the stub's certificate cannot be verified, so the TLS handshake
  // fails before any request is sent and the log stays empty.
  site.authorities.clear();
  ZRUpdateSite::Set(site);
  EXPECT_EQ(Check(false).outcome, ZRUpdateCheck::Outcome::NotLocated);
  EXPECT_EQ(Requests(), "");

  pid_t plain = Start(false);
  // The file is served again because the plain stub has a folder of its own. An http address ends
  // as NoSession, not NotLocated. TearDown knows only m_Stub, so this second stub is stopped at
  // the end of the test.
  Serve("Ova/updateMSI.txt", "5.0\n1\n");
  site.base = QUrl(QStringLiteral("http://localhost:%1/").arg(m_iPort));
  ZRUpdateSite::Set(site);
  m_Seams.responder.questions.clear();
  ZRUpdateCheck::Result result = Check(false);
  EXPECT_EQ(result.outcome, ZRUpdateCheck::Outcome::NoSession);
  ZRUpdateFlow::Answer(result, nullptr);
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  EXPECT_EQ(m_Seams.responder.questions[0].text.toStdString(), "Internet Session cannot be established");
  EXPECT_EQ(Requests(), "");
  Stop(plain);
}

class Download : public UpdateSite {
 protected:
  void SetUp() override {
    UpdateSite::SetUp();
    std::mt19937 random(7);
    for (int i = 0; i < 300000; ++i) m_Package += char(random());
  }
  // Checks, answers Yes and waits for the download's end.
  ZRDownload::Outcome Run(const std::string& update, std::function<void()> during = {}) {
    Serve("Ova/updateMSI.txt", update);
    // The package itself has to be served before Run is called. Yes makes Answer open the window
    // that Running then returns; the spy is on its download before during is called, since during
    // may run the event loop past the end.
    m_Seams.responder.answers = {6};
    EXPECT_TRUE(ZRUpdateFlow::Answer(Check(false), nullptr));
    CZRDownloadDialog* window = CZRDownloadDialog::Running();
    if (!window) return ZRDownload::Outcome::Failed;
    QSignalSpy finished(&window->Download(), &ZRDownload::finished);
    if (during) during();
    if (finished.isEmpty()) {
      EXPECT_TRUE(finished.wait(20000));
    }
    return finished.isEmpty() ? ZRDownload::Outcome::Failed : finished.at(0).at(0).value<ZRDownload::Outcome>();
  }
  // Hidden files are listed too, so a partial download under a dotted name would be noticed.
  QStringList Kept() { return QDir(QString::fromStdString(m_Downloads)).entryList(QDir::Files | QDir::Hidden); }
  // The size is the package's true one whatever sum is given, so a test can make the checksum
  // alone wrong.
  std::string Update(const std::string& sum) { return "5.0\n" + std::to_string(m_Package.size()) + "\n" + sum + "\n"; }

  std::string m_Package;
};

TEST_F(Download, AWholeVerifiedPackageIsSavedAndNothingElseHappens) {
  Serve("SETUP/OvaSetup.msi", m_Package);
  EXPECT_EQ(Run(Update(Sha256(m_Package))), ZRDownload::Outcome::Saved);
  EXPECT_EQ(ReadFile(m_Downloads + "/OvaSetup.msi"), m_Package);
  EXPECT_EQ(Kept(), QStringList{QStringLiteral("OvaSetup.msi")});
  EXPECT_NE(Requests().find("SETUP/OvaSetup.msi Quillmere - ZRMail Download Agent/4.9.07.020 "), std::string::npos);
  ASSERT_FALSE(m_Seams.responder.questions.empty());
  EXPECT_EQ(m_Seams.responder.questions.back().text.toStdString(),
            "The Setup Package was Saved as\r\n" + m_Downloads + "/OvaSetup.msi\r\nInstall it with your package manager");
  EXPECT_TRUE(m_Seams.urls.opened.empty());       // never opened
  EXPECT_TRUE(m_Seams.services->calls.empty());   // no service stopped
  EXPECT_EQ(CZRDownloadDialog::Running(), nullptr);
}

TEST_F(Download, AWrongChecksumOrACutBodyKeepsNothing) {
  Serve("SETUP/OvaSetup.msi", m_Package);
  // The body is served whole and with the right size; the checksum is that of the package with one
  // byte more, so only the comparison can fail.
  EXPECT_EQ(Run(Update(Sha256(m_Package + "x"))), ZRDownload::Outcome::Failed);
  EXPECT_TRUE(Kept().isEmpty()) << Kept().join(",").toStdString();
  EXPECT_EQ(m_Seams.responder.questions.back().text.toStdString(),
            "The Download Failed: The Package's SHA-256 Does Not Match\r\nNothing was Kept");

  WriteFile(m_Folder + "/files/SETUP/OvaSetup.msi.cut", "");
  EXPECT_EQ(Run(Update(Sha256(m_Package))), ZRDownload::Outcome::Failed);
  EXPECT_TRUE(Kept().isEmpty()) << Kept().join(",").toStdString();
}

// Abort during the transfer keeps nothing and says nothing; a second
// download meanwhile is refused.
TEST_F(Download, AbortKeepsNothingAndOneDownloadRunsAtATime) {
  Serve("SETUP/OvaSetup.msi", m_Package);
  WriteFile(m_Folder + "/files/SETUP/OvaSetup.msi.slow", "");
  size_t asked = 0;
  ZRDownload::Outcome outcome = Run(Update(Sha256(m_Package)), [&] {
    // Waiting for progress means that the transfer is under way when the second download is tried
    // and the abort comes. The questions are counted after the refusal and before the abort: the
    // last one is then the refusal, and an unchanged count later shows that the abort asked
    // nothing.
    QSignalSpy progress(&CZRDownloadDialog::Running()->Download(), &ZRDownload::progress);
    ASSERT_TRUE(progress.wait(10000));
    EXPECT_EQ(CZRDownloadDialog::Open(QUrl(Site() + "SETUP/OvaSetup.msi"), 1, QString(64, 'a')), nullptr);
    asked = m_Seams.responder.questions.size();
    CZRDownloadDialog::AbortRunning();
  });
  WriteFile(m_Folder + "/release", "");
  EXPECT_EQ(outcome, ZRDownload::Outcome::Aborted);
  EXPECT_EQ(m_Seams.responder.questions[asked - 1].text.toStdString(), "A Download is Already Running");
  EXPECT_EQ(m_Seams.responder.questions.size(), asked);  // the abort asks and tells nothing
  EXPECT_TRUE(Kept().isEmpty()) << Kept().join(",").toStdString();
}

TEST(ZRDownload, TheProgressLineKeepsItsPointInAnyLocale) {
  const char* previous = setlocale(LC_NUMERIC, nullptr);
  // A later setlocale may overwrite the string the first one returned, so it is copied before the
  // locale changes.
  std::string saved = previous ? previous : "C";
  if (!setlocale(LC_NUMERIC, "fr_FR.UTF-8")) GTEST_SKIP() << "fr_FR.UTF-8 is not generated here";
  // 1536000 bytes are 1500 Kb, and over 2 s that is 750 Kb/s; the 1964000 bytes left are about
  // 1918 Kb, or 2.56 s, shown cut to 0:02. The French locale would write a comma in the rate.
  EXPECT_EQ(ZRDownload::ProgressLine(1536000, 3500000, 2).toStdString(),
            "Downloaded   1500 Kb at  750.00 Kb/s (remains  0:02)");
  // No time has passed, so there is nothing to divide by: rate and remaining time are shown as 0.
  EXPECT_EQ(ZRDownload::ProgressLine(4096, 3500000, 0).toStdString(),
            "Downloaded      4 Kb at    0.00 Kb/s (remains  0:00)");
  setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
