// ZRWebSession: how both web front ends (the mail-access service's HTTP
// server and the web host's pages) keep a web session in the users table
// (Local Pop3 Users, columns Session ID and Session Time), one rule for
// both.
//
// A session id is 16 lower-case hexadecimal digits from getrandom
// (ZRCreateSessionID), handed to the browser as the QVSESSION cookie. The
// table never holds the id itself: the Session ID cell holds the name of
// the front end that issued it, ":", and the HMAC-MD5 of the id under the
// label "QVSESSION <name>" (32 hexadecimal digits). So
//   - the users file, which the suite's group reads and both front ends
//     save, holds nothing that signs anyone in;
//   - an id counts only in the front end that issued it: the same cookie
//     name reaches both (cookies ignore ports, and the web host's path lies
//     below the other's "/"), and neither takes the other's cell as its own.
// The anti-forgery token (ZRWebFormToken) is another HMAC of the id, so the
// cell tells nothing of it either.
//
// A user may hold several sessions at once (a phone and a desktop, both
// front ends): the cell holds one entry per session, separated by blanks,
// each "<front end>:<digest>@<last use>" (seconds since 1970). An entry
// without "@" (the one session a cell held before) takes its last use
// from the Session Time cell, which always holds the newest last use of
// the row. Every write drops the sessions idle longer than the "Session
// Life Time" and keeps at most kPerFrontEnd of each front end, the most
// recently used: a sign-in never ends a session of the other front end
// or one used more recently. A session ends by its own sign-out (only
// that one), by a password change (every other session of the user, in
// both front ends) or by idleness.
//
// The cell functions are pure; comparisons take a time that does not
// depend on where two texts differ. The row functions change one row of
// the users table (its own copy or the data server's); a program's
// changes of one row are made one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZRLocalUsersPop3;
class ZRGenericHandlerContext;
class ZRGenericItem;

class ZRWebSession {
 public:
  // The front end that issues and honours a session.
  enum class Issuer { kWebMail, kWebHost };

  // A fresh session id.
  static std::string NewId();
  // True when id has the form of a session id (hexadecimal, 16 to 127
  // digits): anything else is never looked up.
  static bool IsId(std::string_view id);
  // The Session ID cell for id issued by issuer ("" for an empty id).
  static std::string Cell(Issuer issuer, std::string_view id);
  // True when cell holds id, issued by issuer.
  static bool Holds(std::string_view cell, Issuer issuer, std::string_view id);
  // True when cell holds a session issued by issuer (whichever id).
  static bool IssuedBy(std::string_view cell, Issuer issuer);

  // The sessions a row keeps for each front end, at most.
  static constexpr size_t kPerFrontEnd = 8;

  // One session of a row: its cell (Cell) and its last use.
  struct Entry {
    std::string cell;
    int64_t time = 0;
  };
  // The entries of a Session ID cell whose Session Time cell is
  // cellTime; what has no entry's form is left out.
  static std::vector<Entry> Entries(std::string_view cell, int64_t cellTime);
  // The Session ID cell of entries, and their newest last use (0 for none).
  static std::string CellOf(const std::vector<Entry>& entries);
  static int64_t NewestOf(const std::vector<Entry>& entries);
  // The last use of id's session in the row's cells; -1 when the row
  // holds none.
  static int64_t LastUse(std::string_view cell, int64_t cellTime, Issuer issuer, std::string_view id);
  // entries without the sessions idle more than life seconds at now, and
  // the oldest of a front end beyond kPerFrontEnd.
  static void Prune(std::vector<Entry>* entries, int64_t now, int64_t life);

  // --- the users table's row of key -----------------------------------
  // A new session of id: added to the row's others; false when the row
  // is gone.
  static bool Open(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Issuer issuer,
                   std::string_view id);
  // id's session used now; false when the row does not hold it.
  static bool Touch(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Issuer issuer,
                    std::string_view id);
  // id's session ended, the others kept.
  static void End(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Issuer issuer,
                  std::string_view id);
  // Every session of the row ended but id's of issuer (an empty id: all).
  static void EndAllBut(ZRLocalUsersPop3& users, ZRGenericHandlerContext* context, uint32_t key, Issuer issuer,
                        std::string_view id);
};
