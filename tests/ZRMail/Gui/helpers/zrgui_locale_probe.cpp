// Shows a float cell of a table in the report list after the GUI
// application object was made, and prints what the list shows, the C
// library's decimal point and a "%.1f" of 1.5, separated by '|'.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "CZRApplication.h"
#include "CZRListCtrl.h"
#include "ZRAbstractHandler.h"
#include "ZRGenericHandlerContext.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  CZRApplication app(kZRProfileMail);
  const ZRColumnDef columns[] = {{"Name", 100, nullptr, 0x1}, {"Ratio", 80, nullptr, 0x100}};
  ZRTableDef def{"Locale Probe", 16, 2, columns, -1};
  ZRAbstractHandler table(def);
  ZRGenericHandlerContext context;
  uint32_t key = table.Add(&context, {"a", "1.5"}, true);
  float back = table.GetFloatByKey(&context, key, 1, true);
  CZRListCtrl list;
  list.SetColumnsFromHandler(&table);
  list.SetRowKeys({key});
  printf("%s|%s|%.1f|%g\n", list.GetItemText(0, 1).toUtf8().constData(), localeconv()->decimal_point, 1.5,
         double(back));
  return 0;
}
