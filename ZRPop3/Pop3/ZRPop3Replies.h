// ZRPop3Replies: the numbered reply texts of the POP3 session, with their
// built-in texts. Every reply is fetched by number from the reply-text
// table (ZRMessagesTable); an administrator's text replaces the built-in
// one when its conversions match.
//
// 160 to 232 as the session has always numbered them (226 to 229, 231 and
// 232 are the listener's refusals, ZRPop3Protocols); 211 to 217 are the
// session's answers to what it refuses: a message that does not exist or
// was deleted in the session, a QUIT that could not remove every deleted
// message, an over-long command line, a login whose mailbox name is not
// usable, a login command after the login, STLS while it is not offered,
// and an argument that is no whole number in range. 233 (the listener's,
// a client whose address holds its share of connections) and 234 (a client
// that did not log in within "Pop3 TimeOut Login") came later. 192 (an unknown user
// at USER) is gone: USER takes any name, and PASS answers one text, 194,
// for an unknown user and a wrong password alike. The end of a RETR or TOP answer is no reply text: it is
// the fixed "." line of the protocol (ZRPop3Transfer).
//
// No state; any thread.
#pragma once

namespace zrpop3 {

// The built-in text of a number ("" for a number without one).
const char* ReplyText(int number);
// The text to send: the table's, else the built-in one.
const char* ReplyFormat(int number);

}  // namespace zrpop3
