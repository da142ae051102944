// A client program of the data server, for process tests:
//   zrdata_client count            GetCount of "Distribution List"
//   zrdata_client add <text>       Add a row of one text to it
//   zrdata_client change <data set> <first cell> <column> <text> <ready file> <go file>
//                                  sets the cell of the row whose first cell
//                                  is given, creates the ready file, waits
//                                  (up to 30 s) for the go file, then saves
//                                  the table: exit code 0 saved, 30 not
//   zrdata_client append <data set> <first cell> <ready file> <go file>
//                                  the same for a new row of one cell
// With "Use Active Template" on, through the process's interface. Exit
// code: 0 for S_OK, 10 for E_ACCESSDENIED, 20 for any other status.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "ZRAbstractHandler.h"
#include "ZRBstr.h"
#include "ZRCOMClient.h"
#include "ZRLibrarySettings.h"
#include "ZRSafeArray.h"

namespace {

// A client that changes a row, then saves when told: one client program
// among several with unsaved changes in the server.
int ChangeThenSave(char** argv) {
  ZRAbstractHandler* table = ZRAbstractHandler::GetHandler(argv[2]);
  if (!table) return 2;
  ZRGenericHandlerContext context;
  ZRGenericItem row(table, table->GetMaxCols());
  if (!table->FindI(&context, 0, argv[3], &row, true)) return 21;
  if (!table->SetByKey(&context, row.GetKey(), atoi(argv[4]), argv[5], true)) return 22;
  if (FILE* ready = fopen(argv[6], "w")) fclose(ready);
  for (int i = 0; i < 3000 && access(argv[7], F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return table->SaveIfModified(&context, true, __FILE__, __LINE__) ? 0 : 30;
}

// The same for a row it adds.
int AddThenSave(char** argv) {
  ZRAbstractHandler* table = ZRAbstractHandler::GetHandler(argv[2]);
  if (!table) return 2;
  ZRGenericHandlerContext context;
  if (table->Add(&context, argv[3], true) == 0) return 21;
  if (FILE* ready = fopen(argv[4], "w")) fclose(ready);
  for (int i = 0; i < 3000 && access(argv[5], F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return table->SaveIfModified(&context, true, __FILE__, __LINE__) ? 0 : 30;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ZRLibrarySettings::SetUseActiveTemplate(true);
  if (strcmp(argv[1], "change") == 0) return argc > 7 ? ChangeThenSave(argv) : 2;
  if (strcmp(argv[1], "append") == 0) return argc > 5 ? AddThenSave(argv) : 2;
  ZRCOMClient client;
  IZRDataHandler* handler = client.GetDataHandler();
  if (!handler) return 20;
  ZRBstr set("Distribution List");
  HRESULT status = E_FAIL;
  if (strcmp(argv[1], "count") == 0) {
    int32_t count = 0;
    status = handler->GetCount(set.GetBstr(), &count);
    printf("%d\n", int(count));
  } else if (strcmp(argv[1], "add") == 0 && argc > 2) {
    ZRSafeArray row(1);
    row.SetAt(0, argv[2]);
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_ARRAY;
    item.parray = row.GetSafeArray();
    uint32_t key = 0;
    status = handler->Add(&key, set.GetBstr(), &item);
  }
  printf("0x%08x\n", unsigned(status));
  if (status == S_OK) return 0;
  return status == E_ACCESSDENIED ? 10 : 20;
}
