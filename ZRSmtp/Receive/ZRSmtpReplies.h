// ZRSmtpReplies: the numbered reply texts of the SMTP sessions and
// listeners, with their built-in texts. Every reply is fetched by its
// number from the reply-text table (ZRMessagesTable), an administrator's
// text replacing the built-in one when its conversions match.
//
// Numbers 1 to 5 and 45 are the listener's refusals; 6 to 44 the
// session's; 46 to 53 the replies RFC 5321, RFC 1870 and RFC 4954 name
// for what the session's older texts did not cover: 46 a command out of
// sequence, 47 a bad argument, 48 an unknown parameter, 49 a spool without
// room, 50 a line too long, 51 and 52 the end of a session after too many
// errors or a time-out, 53 a password mechanism before STARTTLS, 54
// STARTTLS inside TLS, 55 the end of a session after too many failed
// logins, 56 a transaction's recipients over the limit, 57 and 58 the
// answers of VRFY and EXPN where the administrator allows them, 59 the
// listener's refusal of an address that holds its share of connections
// ("Smtp Maximum Clients Per Address"), 60 the end of data of a message
// the virus scanner did not answer for (a mail filter's temporary
// failure: the client tries again later). Where a
// built-in text's code said another thing than the RFC's (TURN, DATA
// without recipient, the spool's failure, the refused senders, a message
// over the size limit, SEND, SAML and SOML that did nothing, VRFY and EXPN
// that claimed a refusal, RFC 5321 3.5.3 and 7.3), the code is the RFC's
// and the wording stays where it still fits.
//
// No state; any thread.
#pragma once

namespace zrsmtp {

// The built-in text of a number ("" for a number without one).
const char* ReplyText(int number);
// The text to send: the table's, else the built-in one.
const char* ReplyFormat(int number);

}  // namespace zrsmtp
