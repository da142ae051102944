// The users tree over 10,000 users, offscreen: the Reload of the
// configuration tool's Users page and the console's Users view (the three
// user tables read from their files again and the tree built from them, in
// a shown tree view). 10,000 POP3 logins, one mailbox each, with an SMTP
// address per mailbox and a retriever row for every tenth. Prints the best
// time beside its bound (2 s: the window stays responsive only below it).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CZRApplication.h"
#include "ZRBenchHome.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRProgramProfile.h"
#include "ZRTableRegistry.h"
#include "ZRUsersTreeModel.h"

namespace {

constexpr int kUsers = 10000;
double g_best = -1;

void WriteTables(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream pop3(folder + "/LocalPop3Users.txt", std::ios::binary);
  std::ofstream smtp(folder + "/LocalUsers.txt", std::ios::binary);
  std::ofstream retr(folder + "/Pop3Config.txt", std::ios::binary);
  for (int i = 0; i < kUsers; ++i) {
    std::string n = std::to_string(i);
    pop3 << "user" << n << "|pw" << n << "|box" << n << "|0||0|0|0||\r\n";
    smtp << "user" << n << "@example.org|box" << n << "|||0||\r\n";
    if (i % 10 == 0) retr << "box" << n << "|0|pop.example.net|110|ext" << n << "|pw|0|\r\n";
  }
}

struct Fixture {
  QTreeView view;
  ZRUsersTreeModel model{kZRProfileMail};
  explicit Fixture(const std::string& folder) {
    ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
    settings->m_AntiSpamEmail = "";
    settings->m_NotifyEmail = "";
    settings->m_PostmasterName = "";
    ZRGlobalPop3::GetInstance()->m_AdministratorName = "";
    ZRTableRegistry::Get<ZRLocalUsersPop3>().SetFilePath(folder + "/LocalPop3Users.txt");
    ZRTableRegistry::Get<ZRLocalUsersSmtp>().SetFilePath(folder + "/LocalUsers.txt");
    ZRTableRegistry::Get<ZRLocalUsersRetr>().SetFilePath(folder + "/Pop3Config.txt");
    view.setModel(&model);
    view.resize(480, 640);
    view.show();
  }
};

std::unique_ptr<Fixture> g_fixture;

void BM_ReloadUsersTree(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    g_fixture->model.RefreshTree(true);
    QApplication::processEvents();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (g_best < 0 || ms < g_best) g_best = ms;
    if (g_fixture->model.rowCount() != kUsers) state.SkipWithError("not every mailbox has its node");
  }
}

BENCHMARK(BM_ReloadUsersTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string root = zrbench::Root();
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  CZRApplication app(kZRProfileMail);
  app.LoadGuiSettings(root + "/home/Config", root + "/home");
  WriteTables(root + "/home/Config");
  g_fixture = std::make_unique<Fixture>(root + "/home/Config");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  printf("Reload of the users tree, %d users: %.0f ms  (bound 2000 ms)\n", kUsers, g_best);
  fflush(stdout);
  g_fixture.reset();
  zrbench::RemoveFolder(root);
  return 0;
}
