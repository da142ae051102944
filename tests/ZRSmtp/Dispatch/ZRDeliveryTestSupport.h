// Support of the delivery tests: an installation with settings and tables,
// messages dropped into the spool folders, and stand-in scripts for the
// external commands.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZRGenericHandlerContext.h"
#include "ZRDomainAnswers.h"
#include "ZRGlobalSmtp.h"
#include "ZRMailStore.h"
#include "ZRSmtpTestSupport.h"
#include "ZRTableRegistry.h"

namespace zrdelivery_test {

using zrsmtp_test::Exists;
using zrsmtp_test::Names;

inline std::string Home() { return zr::test::Home(); }
inline std::string Folder(const std::string& relative) { return Home() + "/" + relative; }

// The settings every delivery test starts from, with the test's own keys.
inline void Install(std::map<std::string, std::string> keys = {}, const std::string& localUsers = "") {
  std::map<std::string, std::string> base = {{"Local Domain", "localdomain"},
                                             {"Consider MX Not Local", "0"},
                                             {"Check Email DnsBL", "0"}};
  for (auto& [k, v] : keys) base[k] = v;
  zrsmtp_test::WriteTable("LocalUsers.txt", localUsers);
  zrsmtp_test::ReadSettings(base);
  zrsmtp_test::LoadTables();
  // Answers of the name servers kept under an earlier test's settings.
  zrsmtp::ForgetDomainAnswers();
}

// A table's rows replaced by the text of its file.
template <typename Table>
void SetRows(const std::string& file, const std::string& rows) {
  zrsmtp_test::WriteTable(file, rows);
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<Table>().LoadFromFile(&context, (zrsmtp_test::ConfigFolder() + "/" + file).c_str(),
                                             "ZRSmtpServer");
}

// A message as the SMTP server stores it: the envelope sender's
// Return-Path, a Received line naming the source address.
inline std::string Message(const std::string& source = "192.0.2.77", const std::string& extraHeader = "",
                           const std::string& body = "Hello there.\r\n") {
  return "Return-Path: <sender@remote.test>\r\nReceived: from client.test ([" + source + "]) by localdomain\r\n" +
         "From: sender@remote.test\r\n" +
         "To: bob@localdomain\r\nSubject: test\r\n" + extraHeader + "\r\n" + body;
}

inline std::string Put(const std::string& path, const std::string& text) {
  zr::sys::MakeDirs(path.substr(0, path.rfind('/')));
  zr::test::WriteFile(path, text);
  return path;
}

// An executable script in the test's folder.
inline std::string Script(const std::string& name, const std::string& body) {
  std::string path = zr::test::MakeTempDir("bin") + "/" + name;
  zr::test::WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// The message files of a folder (store names).
inline std::vector<std::string> Messages(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& n : Names(folder)) {
    if (ZRMailStore::IsMessageName(n)) out.push_back(n);
  }
  return out;
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace zrdelivery_test
