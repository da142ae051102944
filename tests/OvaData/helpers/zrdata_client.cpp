// A client program of the data server, for process tests:
//   zrdata_client count            GetCount of "Distribution List"
//   zrdata_client add <text>       Add a row of one text to it
// With "Use Active Template" on, through the process's interface. Exit
// code: 0 for S_OK, 10 for E_ACCESSDENIED, 20 for any other status.
#include <cstdio>
#include <cstring>

#include "ZRBstr.h"
#include "ZRCOMClient.h"
#include "ZRLibrarySettings.h"
#include "ZRSafeArray.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ZRLibrarySettings::SetUseActiveTemplate(true);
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
