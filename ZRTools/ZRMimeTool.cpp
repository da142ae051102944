// ZRMimeTool: the MIME structure of one message file as the IMAP server
// answers it.
//
//   ZRMimeTool [--embedded-message-seen] bodystructure FILE
//       prints the BODYSTRUCTURE text (literals included, no line end added)
//   ZRMimeTool [--embedded-message-seen] section FILE SECTION
//       writes the bytes BODY[SECTION] answers ("" the whole message,
//       HEADER, TEXT, 1, 2.1, 3.HEADER, 2.MIME ...)
//   ZRMimeTool dump FILE
//       prints the part tree with its offsets
//
// --embedded-message-seen reads message/rfc822 parts as the setting
// "Embedded Message Seen" does when it is on. Exit code 0 on success, 1
// on any failure (the file cannot be read, the section names no part, a
// usage error), with the reason on stderr.
#include <cstdio>
#include <cstring>
#include <string>

#include "ZRFile.h"
#include "ZRMailParser.h"
#include "ZRServiceAccount.h"

namespace {

int Usage(const char* program) {
  fprintf(stderr,
          "usage: %s [--embedded-message-seen] bodystructure FILE\n"
          "       %s [--embedded-message-seen] section FILE SECTION\n"
          "       %s dump FILE\n",
          program, program, program);
  return 1;
}

bool Load(ZRMailParser& parser, ZRFile& file, const char* path) {
  if (!file.FileOpen(path, "rb", false)) {
    fprintf(stderr, "ZRMimeTool: cannot open %s\n", path);
    return false;
  }
  if (!parser.Parse(file)) {
    fprintf(stderr, "ZRMimeTool: cannot read %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Started by root: the service account before anything is read.
  zr::sys::DropRootFirst(argc, argv);
  int arg = 1;
  bool embedded = false;
  if (arg < argc && strcmp(argv[arg], "--embedded-message-seen") == 0) {
    embedded = true;
    ++arg;
  }
  if (arg >= argc) return Usage(argv[0]);
  std::string command = argv[arg++];
  ZRMailParser parser;
  parser.SetEmbeddedMessageSeen(embedded);
  ZRFile file;
  if (command == "bodystructure" && argc - arg == 1) {
    if (!Load(parser, file, argv[arg])) return 1;
    const char* text = parser.BodyStructure();
    fwrite(text, 1, strlen(text), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (command == "section" && argc - arg == 2) {
    if (!Load(parser, file, argv[arg])) return 1;
    int64_t start = 0, end = 0;
    if (!parser.SectionRange(argv[arg + 1], &start, &end)) {
      fprintf(stderr, "ZRMimeTool: no section %s\n", argv[arg + 1]);
      return 1;
    }
    std::string_view data = parser.GetData();
    fwrite(data.data() + start, 1, size_t(end - start), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (command == "dump" && argc - arg == 1) {
    if (!Load(parser, file, argv[arg])) return 1;
    parser.Dump(stdout);
    return 0;
  }
  return Usage(argv[0]);
}
