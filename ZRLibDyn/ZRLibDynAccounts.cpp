// Accounts, passwords and web sessions: the users table's login check, the
// administrator's name, and the session id and time each user's row keeps
// (columns 4 and 5) for the web front ends.
//
// A session id counts only in the row of the request's user (ignoring
// case), only while that row is not disabled, only when the web host
// issued it (the row holds the web host's cell of it among the user's
// sessions, ZRWebSession), and only until it has been idle for the
// "Session Life Time"; an empty id never counts. A sign-in adds a session
// beside the user's others; a sign-out ends its own. Neither passwords nor
// session ids reach a log line.
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "ZRCrypt.h"
#include "ZRGlobalPop3.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRRtlEncode.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRWebSession.h"

namespace {

constexpr int32_t kColumnSessionId = 4;
constexpr int32_t kColumnSessionTime = 5;

// Updates that reload, change and save the users table run one at a time.
std::mutex g_UsersUpdate;

ZRLocalUsersPop3& Users() { return ZRTableRegistry::Get<ZRLocalUsersPop3>(); }


bool Empty(const char* text) { return !text || !*text; }

constexpr ZRWebSession::Issuer kIssuer = ZRWebSession::Issuer::kWebHost;

// The user's first row (ignoring case, the name as a login means it) into
// item; false when none.
bool FindUser(ZRGenericHandlerContext* context, const char* user, ZRGenericItem* item) {
  return !Empty(user) &&
         Users().FindI(context, ZRLocalUsersPop3::kColumnUser, ZRLocalUsersPop3::LoginName(user).c_str(), item, true);
}

// The key of the user's row when it holds that session id and is not
// disabled; 0 otherwise.
uint32_t SessionRow(ZRGenericHandlerContext* context, const char* user, const char* id, int64_t* lastUse) {
  if (!id || !ZRWebSession::IsId(id)) return 0;
  ZRGenericItem row(&Users(), Users().GetMaxCols());
  if (!FindUser(context, user, &row)) return 0;
  if (row.GetInt(ZRLocalUsersPop3::kColumnDisabled) == 1) return 0;
  int64_t last = ZRWebSession::LastUse(row.View(kColumnSessionId), row.GetTime(kColumnSessionTime), kIssuer, id);
  if (last < 0) return 0;
  if (lastUse) *lastUse = last;
  return row.GetKey();
}

// A session of id added to the row's others; "" ends every session the
// row holds, of both front ends.
void StoreSession(ZRGenericHandlerContext* context, uint32_t key, const char* id) {
  if (*id)
    ZRWebSession::Open(Users(), context, key, kIssuer, id);
  else
    ZRWebSession::EndAllBut(Users(), context, key, kIssuer, "");
}

// A fresh session for the row; the id into out (64 bytes).
void NewSession(ZRGenericHandlerContext* context, uint32_t key, char* out) {
  memset(out, 0, 64);
  ZRCreateSessionID(out, 63);
  StoreSession(context, key, out);
}

// Users added or changed by another program since the table was read can
// sign in without a restart: the table is read again first when its file
// changed (the sessions of this process kept).
void FollowUsersFile(ZRGenericHandlerContext* context) {
  if (!ZRLibDynFileChanged(Users())) return;
  std::lock_guard<std::mutex> update(g_UsersUpdate);
  if (!Users().LockOrReturn("ZRLibDynAccounts", __LINE__)) return;
  context->SetLocked(true);
  ZRLibDynReloadIfChanged(Users(), context);
  context->SetLocked(false);
  Users().UnLock();
}

bool CheckAndFind(ZRGenericHandlerContext* context, const char* user, const char* password, ZRGenericItem* row) {
  FollowUsersFile(context);
  if (Empty(user) || !password || !Users().CheckUserAndPassword(context, user, password)) {
    ZRLibDynLog("ZRLibDynAccounts", "DLL: User/Password %s not Found", user ? user : "");
    return false;
  }
  if (!FindUser(context, user, row)) {
    ZRLibDynLog("ZRLibDynAccounts", "DLL: User %s not Found", user ? user : "");
    return false;
  }
  return true;
}

}  // namespace

int CheckUserPassword(const char* user, const char* password) {
  ZRLibDynEnter("CheckUserPassword");
  ZRGenericHandlerContext context;
  ZRGenericItem row(&Users(), Users().GetMaxCols());
  // No session of its own: its caller registers the one whose id it hands
  // out (one made here, whose id nobody holds, would take a place among
  // the user's sessions).
  return CheckAndFind(&context, user, password, &row) ? 1 : 0;
}

int CheckUserAdmin(const char* user, const char* password, char* buffer, int capacity) {
  ZRLibDynEnter("CheckUserAdmin");
  if (!ZRLibDynOutputOk(buffer, capacity)) return 0;
  ZRGenericHandlerContext context;
  ZRGenericItem row(&Users(), Users().GetMaxCols());
  FollowUsersFile(&context);
  if (Empty(user) || !password || !Users().CheckUserAndPassword(&context, user, password)) {
    ZRLibDynLog("ZRLibDynAccounts", "DLL: User/Password %s not Found", user ? user : "");
    return 0;
  }
  if (strcasecmp(ZRLocalUsersPop3::LoginName(user).c_str(), ZRGlobalPop3::GetInstance()->m_AdministratorName.c_str()) !=
      0) {
    ZRLibDynLog("ZRLibDynAccounts", "DLL: User %s is not ADMIN", user ? user : "");
    return 0;
  }
  if (!FindUser(&context, user, &row)) {
    ZRLibDynLog("ZRLibDynAccounts", "DLL: User %s is not found", user ? user : "");
    return 0;
  }
  char id[64];
  NewSession(&context, row.GetKey(), id);
  ZRLibDynPutText(buffer, capacity, id, capacity - 1);
  return 1;
}

int CheckAdministrator(const char* user) {
  ZRLibDynEnter("CheckAdministrator");
  if (!Empty(user) &&
      strcasecmp(ZRLocalUsersPop3::LoginName(user).c_str(), ZRGlobalPop3::GetInstance()->m_AdministratorName.c_str()) ==
          0)
    return 1;
  ZRLibDynLog("ZRLibDynAccounts", "DLL: User %s is not ADMIN", user ? user : "");
  return 0;
}

int FindSession(const char* user, const char* sessionId) {
  ZRLibDynEnter("FindSession");
  if (Empty(sessionId)) return 0;
  ZRGenericHandlerContext context;
  FollowUsersFile(&context);  // a row disabled meanwhile ends its session now
  int64_t lastUse = 0;
  if (SessionRow(&context, user, sessionId, &lastUse) == 0) {
    ZRLibDynLog("ZRLibDynAccounts", "DLL: Session of %s Not Found", user ? user : "");
    return 0;
  }
  if (zr::sys::Now() < lastUse + ZRGlobalPop3::GetInstance()->m_SessionLifeTime) return 1;
  ZRLibDynLog("ZRLibDynAccounts", "DLL: Time Out on Session of %s", user ? user : "");
  return 0;
}

int RefreshSession(const char* user, const char* sessionId) {
  ZRLibDynEnter("RefreshSession");
  if (Empty(sessionId)) return 0;
  ZRGenericHandlerContext context;
  uint32_t key = SessionRow(&context, user, sessionId, nullptr);
  if (key == 0) {
    ZRLibDynLog("ZRLibDynAccounts", "DLL: Session of %s Not Found", user ? user : "");
    return 0;
  }
  ZRWebSession::Touch(Users(), &context, key, kIssuer, sessionId);
  return 1;
}

int EndSession(const char* user, const char* sessionId) {
  ZRLibDynEnter("EndSession");
  if (Empty(sessionId)) return 0;
  ZRGenericHandlerContext context;
  ZRGenericItem row(&Users(), Users().GetMaxCols());
  if (!FindUser(&context, user, &row)) return 0;
  ZRWebSession::End(Users(), &context, row.GetKey(), kIssuer, sessionId);
  return 1;
}

int RegisterSession(const char* user, const char* sessionId) {
  ZRLibDynEnter("RegisterSession");
  ZRGenericHandlerContext context;
  ZRGenericItem row(&Users(), Users().GetMaxCols());
  if (FindUser(&context, user, &row)) StoreSession(&context, row.GetKey(), sessionId ? sessionId : "");
  return 1;
}

int ChangeUserPassword(const char* user, const char* oldPassword, const char* newPassword,
                       const char* confirmation) {
  ZRLibDynEnter("ChangeUserPassword");
  return ChangeUserPasswordChecked(user, oldPassword, newPassword, confirmation) == 1 ? 1 : 0;
}

int ChangeUserPasswordChecked(const char* user, const char* oldPassword, const char* newPassword,
                              const char* confirmation) {
  ZRLibDynEnter("ChangeUserPasswordChecked");
  // An empty password would lock the user out: every check refuses one.
  if (Empty(user) || Empty(newPassword) || !confirmation || strcmp(newPassword, confirmation) != 0) return 0;
  if (!oldPassword) return 0;
  std::lock_guard<std::mutex> update(g_UsersUpdate);
  ZRLocalUsersPop3& users = Users();
  if (!users.LockOrReturn("ZRLibDynAccounts", __LINE__)) return 0;
  ZRGenericHandlerContext context;
  context.SetLocked(true);
  ZRLibDynReloadIfChanged(users, &context);
  int result = 0;
  ZRGenericItem row(&users, users.GetMaxCols());
  std::string name = ZRLocalUsersPop3::LoginName(user);
  if (!users.CheckUserAndPassword(&context, name.c_str(), oldPassword)) {
    result = -1;  // the caller's failed-login rule logs it
  } else if (FindUser(&context, name.c_str(), &row) &&
             users.SetByKey(&context, row.GetKey(), ZRLocalUsersPop3::kColumnPassword, newPassword, true)) {
    // A new password ends every session the old one opened.
    for (int32_t at = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, name.c_str()); at >= 0;
         at = users.NextI(&context, ZRLocalUsersPop3::kColumnUser, name.c_str(), at))
      StoreSession(&context, users.GetKey(&context, at, true), "");
    result = ZRLibDynSaveNow(users, &context) ? 1 : 0;
  }
  context.SetLocked(false);
  users.UnLock();
  return result;
}

int CryptText(const char* text, char* buffer, int capacity) {
  ZRLibDynEnter("CryptText");
  if (!ZRLibDynOutputOk(buffer, capacity)) return 0;
  ZRCrypt crypt;
  const char* scrambled = crypt.CryptText(text);
  return ZRLibDynPutText(buffer, capacity, scrambled ? scrambled : "", capacity - 1);
}
