// The web host's command line (see ZRWebHostOptions.h).
#include "ZRWebHostOptions.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Holds the usage text and the parser that fills the options struct. Parse takes the words in
// pairs, an option and its value, and writes each accepted value straight into a field: a repeated
// option keeps its last value, and fields set before a refusal stay set.
const char kZRWebHostUsage[] =
    "Usage: ZRWebHost [-socket <path> | -socket 127.0.0.1:<port>] [-pages <folder>]\n"
    "                 [-threads <1-256>] [-user <account>]\n"
    "       ZRWebHost -help\n";

bool ZRWebHostOptions::Parse(int argc, char** argv, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-' && word[0] != '/') {
      *error = std::string("unknown argument ") + word;
      return false;
    }
    ++word;
    // One prefix character is already skipped, so "--help" arrives here as "-help".
    if (strcasecmp(word, "help") == 0 || strcasecmp(word, "h") == 0 || strcmp(word, "?") == 0 ||
        strcmp(word, "-help") == 0) {
      help = true;
      return true;
    }
    if (i + 1 >= argc) {
      *error = std::string("no value after -") + word;
      return false;
    }
    const char* value = argv[++i];
    if (strcasecmp(word, "socket") == 0) {
      socket = value;
    } else if (strcasecmp(word, "pages") == 0) {
      pages = value;
    } else if (strcasecmp(word, "threads") == 0) {
      char* end = nullptr;
      long n = strtol(value, &end, 10);
      // strtol stops at the first non-digit: "8x" leaves end at 'x'. An empty value leaves end at
      // the terminator, hence its own test.
      if (!*value || *end || n < 1 || n > 256) {
        *error = std::string("bad thread count ") + value;
        return false;
      }
      threads = int(n);
    } else if (strcasecmp(word, "user") == 0) {
      user = value;
    } else {
      *error = std::string("unknown argument -") + word;
      return false;
    }
  }
  return true;
}
