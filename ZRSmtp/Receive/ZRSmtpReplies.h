// ZRSmtpReplies: the numbered reply texts of the SMTP sessions and
// listeners, with their built-in texts. Every reply is fetched by its
// number from the reply-text table (ZRMessagesTable), an administrator's
// text replacing the built-in one when its conversions match.
//
// Numbers 1 to 5 and 45 are the listener's refusals; 6 to 44 the
// session's; 46 "503 Bad Sequence Of Commands" answers RCPT TO: without a
// transaction and DATA without a new MAIL FROM:.
//
// No state; any thread.
#pragma once

namespace zrsmtp {

// The built-in text of a number ("" for a number without one).
const char* ReplyText(int number);
// The text to send: the table's, else the built-in one.
const char* ReplyFormat(int number);

}  // namespace zrsmtp
