// ZRTableEdit: a configuration tool that changes one table of the registry
// and saves it, for tests where another program changes a table a running
// service uses.
//
//   ZRTableEdit <data-set name> add <cell> [<cell>...]   adds a row
//   ZRTableEdit <data-set name> delete <text>            deletes the rows
//                                                        whose first cell
//                                                        is text
//
// Reads both settings objects from $ZR_HOME (so the table's path is the one
// the services use), reads the table's file, makes the change and saves it
// at once; the save sets the change events of both services, as the
// configuration tool's saves do. Exit code 0 when the table was saved, 1
// when not, 2 for a bad command line.
#include <cstdio>
#include <string>
#include <vector>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRProgramIdentity.h"
#include "ZRTableRegistry.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityMail;

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: ZRTableEdit <data-set name> add <cell>... | delete <text>\n");
    return 2;
  }
  int32_t row = ZRTableRegistry::Find(argv[1]);
  std::string command = argv[2];
  if (row < 0 || (command != "add" && command != "delete") || (command == "delete" && argc != 4)) {
    fprintf(stderr, "unknown table or command\n");
    return 2;
  }
  ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", true, false);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, false);

  ZRAbstractHandler& table = *ZRTableRegistry::Table(row);
  ZRGenericHandlerContext context;
  if (!table.LoadFromFile(&context, ZRTableRegistry::FilePath(row).c_str(), "ZRTableEdit")) return 1;
  if (command == "add") {
    std::vector<std::string> cells(argv + 3, argv + argc);
    uint32_t key = table.Add(&context, cells[0].c_str(), true);
    if (key == 0) return 1;
    for (size_t column = 1; column < cells.size(); ++column)
      if (!table.SetByKey(&context, key, int32_t(column), cells[column].c_str(), true)) return 1;
  } else if (table.DeleteRows(&context, 0, argv[3], true) == 0) {
    return 1;
  }
  return table.SaveIfModified(&context, true, __FILE__, __LINE__) ? 0 : 1;
}
