// The IMAP4 load-test dialogue (see ZRTestImap4Thread.h).
#include "ZRTestImap4Thread.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Plays a short IMAP4 session for each client of a load test and decides which replies count as
// success. RunDialogue sets the order; the base class's step calls come back here through
// ReadResponse, which skips untagged lines and hands the deciding one to JudgeLine. m_iTag moves
// on once per step, not once per client.
ZRTestImap4Thread::ZRTestImap4Thread(ZRThreadManager* manager) : ZRTestThreadBase(manager, 143) {}

std::string ZRTestImap4Thread::Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

bool ZRTestImap4Thread::TaggedOk(const std::string& line) {
  size_t tagEnd = line.find(' ');
  if (tagEnd == std::string::npos || tagEnd == 0) return false;
  // For "0002 OK done" tagEnd is 4 and word is 5, and the space at index 7 accepts it; "0002 OKAY"
  // fails there.
  size_t word = tagEnd + 1;
  if (line.size() < word + 2 || strncasecmp(line.c_str() + word, "OK", 2) != 0) return false;
  return line.size() == word + 2 || strchr(" \r\n", line[word + 2]) != nullptr;
}

std::string ZRTestImap4Thread::NextTag() {
  char tag[16];
  snprintf(tag, sizeof tag, "%04d", ++m_iTag);
  return tag;
}

void ZRTestImap4Thread::RunDialogue() {
  m_iTag = 0;
  OpenClients();
  // The upgrade must come before LOGIN, which carries the password. It takes tag 0001, so LOGIN
  // then uses 0002.
  if (m_bTLS) UpgradeClients("[STARTTLS]", NextTag() + " STARTTLS");
  RunStep("[LOGIN]", NextTag() + " LOGIN " + Quoted(m_UserName) + " " + Quoted(m_Password), true);
  RunStep("[SELECT]", NextTag() + " SELECT \"INBOX\"", true);
  Pause();
  RunStep("[LOGOUT]", NextTag() + " LOGOUT", true);
  CloseClients();
}

int ZRTestImap4Thread::JudgeLine(const char* tag, const std::string& line) {
  bool greeting = strcmp(tag, "[ANNOUNCE]") == 0;
  if ((greeting && !line.empty() && line[0] == '*') || TaggedOk(line)) return int(line.size());
  SetLastError(line);
  return -1;
}

int ZRTestImap4Thread::ReadResponse(ZRSocketConnect& client, const char* tag) {
  // The greeting is one line; a command's reply runs to its tagged line.
  bool greeting = strcmp(tag, "[ANNOUNCE]") == 0;
  std::string line;
  // The bound ends the wait on a server that sends untagged lines without end.
  for (int read = 0; read < kMaxUntagged; ++read) {
    int result = ReadLine(client, tag, line);
    if (result <= 0) return result;
    if (greeting || line.empty() || line[0] != '*') return JudgeLine(tag, line) < 1 ? -1 : result;
  }
  SetLastError(std::string(tag) + " - Too Many Untagged Lines\r\n");
  return -1;
}
