// ZRSmtpFileTools: the console tools that work on message files.
//
//   Resequence   renumbers the message files ("*.in", "*.in_<flags>") of a
//                folder tree: each file keeps the date and time of the
//                first 14 digits of its name and gets the next sequence
//                number ("<YYYYMMDDhhmmss><9 digits>.in", flag letters
//                dropped), subfolders first, dot-folders skipped; only
//                regular files count (a link or FIFO under a message's
//                name is passed over, never waited on). A new name that is
//                taken is never overwritten: the file keeps its name, two
//                lines on stderr say so and the tool ends with 1. With the
//                whole mailbox store
//                the final number becomes the unique-number counter, so new
//                messages follow the renumbered ones.
//   Refresh      sets each regular message file's last-write time to its
//                "Date:" header (the time as written, read as local time).
//
// A folder that cannot be read is a failure (its reason on stderr, exit
// code 1). Progress on stdout. For the console's one thread.
#pragma once

#include <cstdint>
#include <string>

class ZRSmtpFileTools {
 public:
  // Renumbers the tree under folder, continuing after *sequence; false
  // when a file could not be renamed.
  static bool Resequence(const std::string& folder, const std::string& pattern, uint32_t* sequence);
  // True when the folder can be listed, else its reason on stderr.
  static bool Readable(const std::string& folder);
  // -resequence <file path>: the path's folder, "*.in*", from 0.
  static int ResequenceFolderOf(const char* path);
  // -resequenceall: the mailbox store ("Mail Directory"), "*.*", then the
  // counter.
  static int ResequenceAll();

  // -refresh <path>: folder and pattern from the path ("*.in*" when the
  // pattern is empty).
  static int Refresh(const char* path);
  static void RefreshTree(const std::string& folder, const std::string& pattern);
  // The file's time from its Date header; false when it has none.
  static bool RefreshFile(const std::string& path);
};
