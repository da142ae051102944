// ZRAccessSession: the duties the mail-access sessions (POP3, IMAP) share
// around their own protocol, written once:
//
//   Record  one W3C line: the session's record gets the method, status,
//           user and the optional URI and first free text, is written
//           under the protocol's journal name when "Pop3 W3C Log
//           Enabled" is on, and is cleared in every case (the connection
//           part, addresses and TLS marks, stays).
//   Admit   the check a session makes itself once its connection is open
//           (the listener's checks ran before): the client's address
//           takes a slot in the shared address table of the protocol;
//           a denied host, or a client a DNS block list names (when the
//           protocol's "Use DNSBL for ..." is on; not asked again when
//           the listener's look-up just found the address on no list),
//           gets the REJECT record
//           and, after the SMTP setting "Sleep On DNS Black List" when it
//           is above 100 ms, no line at all: the caller closes. An
//           admitted client gets the ACCEPT record unless "Pop3
//           Optimized" is on.
//   Login   the bookkeeping of a login: a failure raises the abuse counter
//           of the client's address (the listeners refuse it past "Banned
//           Max Count") and writes LOGERR, a success clears the counter
//           and writes LOGON. Neither ever records a password: only the
//           user name and the mechanism go into the line.
//
// Passwords never reach these functions. Thread-safety: each session
// calls them on its own thread with its own record; the tables they touch
// lock themselves.
#pragma once

#include <cstdint>
#include <string_view>

class ZRThreadSocketAccept;

namespace zraccess {

void Record(ZRThreadSocketAccept& session, const char* journal, const char* method, const char* status,
            std::string_view user = {}, const char* uri = nullptr, const char* text1 = nullptr);

// True when the client may go on; slot receives its address-table slot
// (-1 when none), which the session frees with ZRShareResetIp at its end.
bool Admit(ZRThreadSocketAccept& session, const char* journal, int32_t counter, int useDnsbl, int* slot);

// Which field of the record names the mechanism: IMAP writes it as the
// URI, POP3 as the first free text.
enum class MechanismField { kUri, kText1 };

void LoginSucceeded(ZRThreadSocketAccept& session, const char* journal, std::string_view user,
                    const char* mechanism, MechanismField field);
void LoginFailed(ZRThreadSocketAccept& session, const char* journal, std::string_view user, const char* mechanism,
                 MechanismField field);

}  // namespace zraccess
