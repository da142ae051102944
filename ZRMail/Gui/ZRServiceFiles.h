// ZRServiceFiles: what the services read of the files a desktop program
// writes (their two settings files, the rule file and every table file of
// the registry), as the contents each held at one moment (a digest per
// file; a missing or unreadable file counts as absent). A desktop program
// takes one before it writes and asks whether to restart the services
// only when a later one differs: an edit typed and taken back, a write
// declined over another program's change, a file loaded again instead,
// rules not saved change no file, and a restart would change nothing.
//
// GUI thread only (the settings objects and the table registry).
#pragma once

#include <cstddef>
#include <map>
#include <string>

class ZRServiceFiles {
 public:
  // The files as they are now.
  static ZRServiceFiles Take();
  bool operator==(const ZRServiceFiles& other) const = default;

 private:
  std::map<std::string, size_t> m_Digests;  // path -> digest of its bytes
};
