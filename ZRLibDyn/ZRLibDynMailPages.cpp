// Web-mail and log-file page builders: the toolbar, the list form, the
// folder and message table, the log-file list and one log file. Not built
// yet: each writes nothing and answers 0.
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"

int MenuButtons(ZRWebResponse*) {
  ZRLibDynEnter("MenuButtons");
  return 0;
}

int FormActionStart(ZRWebResponse*) {
  ZRLibDynEnter("FormActionStart");
  return 0;
}

int FormActionEnd(ZRWebResponse*) {
  ZRLibDynEnter("FormActionEnd");
  return 0;
}

int ListMailFiles(ZRWebResponse*, const char*, const char*) {
  ZRLibDynEnter("ListMailFiles");
  return 0;
}

int ListLogFiles(ZRWebResponse*) {
  ZRLibDynEnter("ListLogFiles");
  return 0;
}

int ShowLogFile(ZRWebResponse*, const char*) {
  ZRLibDynEnter("ShowLogFile");
  return 0;
}
