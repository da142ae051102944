// The report list over a large table, offscreen: painting one page of
// 262,144 rows against the same page of 1,024 rows (a list reads only the
// cells it shows, so the two should be close: the bound is 2x), and Ctrl+A
// over 262,144 rows (bound 200 ms). Prints each figure beside its baseline.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CZRApplication.h"
#include "CZRListCtrl.h"
#include "ZRAbstractHandler.h"
#include "ZRBenchHome.h"
#include "ZRGenericHandlerContext.h"

namespace {

const ZRColumnDef kColumns[] = {
    {"Name", 140, nullptr, 0x1}, {"Count", 80, nullptr, 0x10}, {"Ratio", 80, nullptr, 0x100},
    {"Password", 80, nullptr, 0x2}, {"Age", 110, nullptr, 0x4000},
};

struct Fixture {
  ZRTableDef def;
  ZRAbstractHandler table;
  QWidget window;
  CZRListCtrl* list;
  explicit Fixture(int rows, const char* name) : def{name, 262144, 5, kColumns, -1}, table(def) {
    ZRGenericHandlerContext context;
    std::vector<uint32_t> keys;
    keys.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
      std::string a = "user" + std::to_string(i), b = std::to_string(i), c = std::to_string(i) + ".25",
                  d = std::to_string(i * 60);
      keys.push_back(table.Add(&context, {a.c_str(), b.c_str(), c.c_str(), "secret", d.c_str()}, false));
    }
    list = new CZRListCtrl(&window);
    list->SetColumnsFromHandler(&table);
    list->SetRowKeys(std::move(keys));
    list->resize(640, 480);
    window.resize(640, 480);
    window.show();
    // The middle of the table: a page a reader scrolled to.
    list->scrollTo(list->Model()->index(rows / 2, 0));
  }
};

std::map<std::string, double> g_best;  // best milliseconds per figure

void Record(const std::string& name, double ms) {
  auto found = g_best.find(name);
  if (found == g_best.end() || ms < found->second) g_best[name] = ms;
}

// Made on first use, gone before the application object (widgets must not
// outlive it).
std::unique_ptr<Fixture> g_small, g_large;

Fixture& Small() {
  if (!g_small) g_small = std::make_unique<Fixture>(1024, "Bench List Small");
  return *g_small;
}
Fixture& Large() {
  if (!g_large) g_large = std::make_unique<Fixture>(262144, "Bench List Large");
  return *g_large;
}

void PaintPage(benchmark::State& state, Fixture& fixture, const std::string& name) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    QPixmap page = fixture.list->viewport()->grab();
    benchmark::DoNotOptimize(page);
    Record(name, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_PaintPage1024(benchmark::State& state) { PaintPage(state, Small(), "page of 1,024 rows"); }
void BM_PaintPage262144(benchmark::State& state) { PaintPage(state, Large(), "page of 262,144 rows"); }

void BM_SelectAll262144(benchmark::State& state) {
  Fixture& fixture = Large();
  for (auto _ : state) {
    fixture.list->UnselectAll();
    auto start = std::chrono::steady_clock::now();
    QTest::keyClick(fixture.list, Qt::Key_A, Qt::ControlModifier);
    QApplication::processEvents();
    Record("Ctrl+A over 262,144 rows", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (fixture.list->GetSelectedCount() != 262144) state.SkipWithError("not every row was selected");
  }
}

BENCHMARK(BM_PaintPage1024)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PaintPage262144)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SelectAll262144)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string root = zrbench::Root();
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  CZRApplication app(kZRProfileMail);
  app.LoadGuiSettings(root + "/home/Config", root + "/home");

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double small = g_best["page of 1,024 rows"], large = g_best["page of 262,144 rows"];
  printf("page of 262,144 rows: %.2f ms  vs  page of 1,024 rows: %.2f ms  (ratio %.2f, bound 2.00)\n", large, small,
         small > 0 ? large / small : 0.0);
  printf("Ctrl+A over 262,144 rows: %.2f ms  (bound 200 ms)\n", g_best["Ctrl+A over 262,144 rows"]);
  fflush(stdout);
  g_small.reset();
  g_large.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
