// Runs the web library's start-up in a fresh process and says what it
// found: "config=<configuration directory> users=<rows of the users table>".
#include <cstdio>

#include "ZRGlobalData.h"
#include "ZRLibDyn.h"

int main() {
  if (LibDynLoaded() != 1) return 1;
  printf("config=%s users=%d\n", ZRGlobalData::ConfigDirectory().c_str(), GetPUCount());
  return 0;
}
