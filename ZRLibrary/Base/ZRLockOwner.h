// ZRLockOwner: who last did something to a lock (a "Class::Method" text and
// a source line), kept for the log lines of a failed wait. The text is
// copied, cut to 63 characters. Not synchronised: the owner of the record
// guards it.
#pragma once

#include <cstring>

struct ZRLockOwner {
  char owner[64] = "";
  int line = 0;

  void Set(const char* text, int at) {
    strncpy(owner, text ? text : "", sizeof(owner) - 1);
    owner[sizeof(owner) - 1] = '\0';
    line = at;
  }
};
