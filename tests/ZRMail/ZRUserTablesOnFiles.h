// The three user tables of the users tree on files of a test's own folder,
// for the tests of the tool's users page and the console's users view: the
// POP3 login "bob" of the mailbox "Sales", the SMTP address "orders@x.org"
// of the mailbox "orders" and the retriever row a test gives (none when
// empty). No standing accounts: the tree is these rows'. Restore puts each
// table back on its own file. AddLoginAsAnotherProgram is a service saving
// the POP3 logins' file meanwhile, from its own copy of the table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"

namespace zr::test {

class UserTablesOnFiles {
 public:
  void Use(const std::string& folder, std::vector<const char*> retriever) {
    m_Folder = folder;
    ZRGlobalSmtp::GetInstance()->m_AntiSpamEmail = "";
    ZRGlobalSmtp::GetInstance()->m_NotifyEmail = "";
    ZRGlobalSmtp::GetInstance()->m_PostmasterName = "";
    ZRGlobalPop3::GetInstance()->m_AdministratorName = "";
    ZRGenericHandlerContext context;
    for (auto [table, name, row] :
         {std::tuple<ZRGenericHandler*, const char*, std::vector<const char*>>{
              &ZRTableRegistry::Get<ZRLocalUsersPop3>(), "LocalPop3Users.txt", {"bob", "pw", "Sales", "0"}},
          {&ZRTableRegistry::Get<ZRLocalUsersSmtp>(), "LocalUsers.txt", {"orders@x.org", "orders", "", "", "0"}},
          {&ZRTableRegistry::Get<ZRLocalUsersRetr>(), "Pop3Config.txt", retriever}}) {
      m_Kept.emplace_back(table, table->GetFilePath());
      table->InitRows(&context, 0);
      table->SetFilePath(folder + "/" + name);
      if (!row.empty()) table->Add(&context, row.data(), row.size(), true);
      table->SetModified(true);
      ASSERT_TRUE(table->SaveIfModified(&context, true, __FILE__, __LINE__));
    }
  }

  void Restore() {
    ZRGenericHandlerContext context;
    for (auto& [table, path] : m_Kept) {
      table->SetFilePath(path);
      table->Load(&context);
    }
    m_Kept.clear();
  }

  // Adds the login "carol" of the mailbox "Sales"; the file's text afterwards.
  std::string AddLoginAsAnotherProgram() {
    ZRLocalUsersPop3 service;
    service.SetFilePath(m_Folder + "/LocalPop3Users.txt");
    ZRGenericHandlerContext context;
    EXPECT_TRUE(service.Load(&context));
    service.Add(&context, {"carol", "pw", "Sales", "0"}, true);
    EXPECT_TRUE(service.Save(&context));
    return ReadFile(m_Folder + "/LocalPop3Users.txt");
  }

 private:
  std::string m_Folder;
  std::vector<std::pair<ZRGenericHandler*, std::string>> m_Kept;
};

}  // namespace zr::test
