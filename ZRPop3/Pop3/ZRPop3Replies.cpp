// The reply texts of the POP3 session (see ZRPop3Replies.h).
#include "ZRPop3Replies.h"

#include "ZRMessagesTable.h"

namespace zrpop3 {

namespace {

// One built-in text. It doubles as a printf format, and its line end is part of the text.
struct Reply {
  int number;
  const char* text;
};

// The number is a key, not a position: the list has gaps (174, or 177 to 180), so rows may be
// added anywhere. The conversions in a text must agree with the arguments the session passes to
// Reply; 230, for one, takes two strings, the version and the stamp. The "+OK" or "-ERR" at the
// start counts too, since ClassifyReply judges a reply by it.
constexpr Reply kReplies[] = {
    {160, "+OK\r\n"},
    {161, "-ERR Unknown Command\r\n"},
    {162, "+OK POP3 Server Signing Off\r\n"},
    {163, "+OK\r\n"},
    {164, "-ERR\r\n"},
    {165, "+OK Begin TLS Negotiation\r\n"},
    {166, "-ERR Command Not Permitted When TLS Or SSL Already Active\r\n"},
    {167, "-ERR \r\n"},
    {168, "+OK\r\n"},
    {169, "+OK Capability List Follows\r\n"},
    {170, "%s\r\n"},
    {171, "%s\r\n"},
    {172, ".\r\n"},
    {173, "+ %s\r\n"},
    {175, "+OK\r\n"},
    {176, "-ERR No Additionnal Information\r\n"},
    {181, "LOGIN\r\n"},
    {182, "PLAIN\r\n"},
    {183, "CRAM-MD5\r\n"},
    {184, "NTLM\r\n"},
    {185, ".\r\n"},
    {190, "+OK %d %d\r\n"},
    {191, "+OK\r\n"},
    {193, "+OK\r\n"},
    {194, "-ERR invalid user name or password\r\n"},
    {196, ".\r\n"},
    {200, "+OK\r\n"},
    {202, "+OK\r\n"},
    {203, "+OK %d Octets\r\n"},
    {205, "-ERR\r\n"},
    {206, "+OK\r\n"},
    {207, "+OK %d %s\r\n"},
    {208, "%d %s\r\n"},
    {209, ".\r\n"},
    {210, "-ERR\r\n"},
    {211, "-ERR No Such Message\r\n"},
    {212, "-ERR Some Deleted Messages Not Removed\r\n"},
    {213, "-ERR Command Line Too Long\r\n"},
    {214, "-ERR Mailbox Not Available\r\n"},
    {215, "-ERR Command Not Permitted After Login\r\n"},
    {216, "-ERR STLS Is Not Offered\r\n"},
    {217, "-ERR Invalid Argument\r\n"},
    {218, "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.\r\n"},
    {220, "-ERR Message %d Cannot Be Deleted\r\n"},
    {221, "+OK Message %d Deleted\r\n"},
    {222, "+OK %d Messages (%d octets)\r\n"},
    {223, "+OK %d %d\r\n"},
    {224, "%d %d\r\n"},
    {230, "+OK POP3 Server Version %s Ready %s\r\n"},
    {234, "-ERR Disconnected: no login in time\r\n"},
};

}  // namespace

// A plain search from the top, so the first row would win if a number stood there twice. An
// unlisted number gives an empty string and not null, which keeps the result usable as a format.
const char* ReplyText(int number) {
  for (const Reply& reply : kReplies)
    if (reply.number == number) return reply.text;
  return "";
}

const char* ReplyFormat(int number) { return ZRMessagesTable::GetInstance()->GetMessage(number, ReplyText(number)); }

}  // namespace zrpop3
