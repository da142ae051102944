// ZRWriteUnit: writes a service's systemd unit for the package at build
// time, with the service shell's own unit writer, so the packaged units
// never drift from the ones the shell would write; the packaged units are
// confined (ServiceConfig::sandbox).
//
//   ZRWriteUnit <file> <name> <description> <program> <user> <group> <home> <umask> <binds-ports 0|1>
//
// Exit code 0, or 1 with the reason on stderr.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZRServiceManager.h"

int main(int argc, char** argv) {
  if (argc != 10) {
    fprintf(stderr, "usage: ZRWriteUnit <file> <name> <description> <program> <user> <group> <home> <umask> <0|1>\n");
    return 1;
  }
  zr::sys::ServiceConfig config;
  config.name = argv[2];
  config.displayName = argv[3];
  config.program = argv[4];
  config.automatic = true;
  config.user = argv[5];
  config.group = argv[6];
  config.home = argv[7];
  config.umask = mode_t(strtoul(argv[8], nullptr, 8));
  config.bindsPorts = std::string(argv[9]) == "1";
  config.sandbox = true;
  std::string text = zr::sys::SystemdUnitText(config);
  if (text.empty()) {
    fprintf(stderr, "ZRWriteUnit: %s: a value cannot go into a unit file\n", argv[2]);
    return 1;
  }
  FILE* out = fopen(argv[1], "w");
  if (!out || fputs(text.c_str(), out) < 0 || fclose(out) != 0) {
    fprintf(stderr, "ZRWriteUnit: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
