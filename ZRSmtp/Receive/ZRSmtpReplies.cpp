// The SMTP reply texts (see ZRSmtpReplies.h).
#include "ZRSmtpReplies.h"

#include "ZRMessagesTable.h"

namespace {

struct Reply {
  int number;
  const char* text;
};

constexpr Reply kReplies[] = {
    {1, "550 Access Denied, You have been Banned\r\n"},
    {2, "550 Access Denied, You have been Blocked\r\n"},
    {3, "550 Access Denied, You have been Black Listed\r\n"},
    {4, "421 Unsuffisant Resource\r\n"},
    {5, "550 Access Denied, Blocked - Too Many Attempts\r\n"},
    {6, "501 Authentication Canceled\r\n"},
    {7, "535 Authentication Failed\r\n"},
    {8, "214 SMTP servers HELP\r\n"},
    {9, "250 OK\r\n"},
    {10, "250 OK (%s)\r\n"},
    {11, "502 Command Not Implemented\r\n"},
    {12, "502 Command Not Implemented\r\n"},
    {13, "502 Command Not Implemented\r\n"},
    {14, "250 OK - RSET\r\n"},
    {15, "250 OK - NOOP\r\n"},
    {16, "502 TURN Not Implemented\r\n"},
    {17, "252 Cannot VRFY user, but will accept message and attempt delivery\r\n"},
    {18, "252 Cannot EXPN list, but will accept message and attempt delivery\r\n"},
    {19, "503 No Internal Receipient\r\n"},
    {20, "354 Start Mail Input; End With <CRLF>.<CRLF>\r\n"},
    {21, "221 %s Connection Closed\r\n"},
    {22, "250 OK Message Accepted for Delivery\r\n"},
    {23, "502 Command Not Implemented\r\n"},
    {24, "451 4.3.1 Insufficient system storage\r\n"},
    {26, "554 Access Denied\r\n"},
    {27, "220 %s Quillmere (%s) SMTP Server Ready\r\n"},
    {28, "220 %s SMTP (%s) SMTP Server Ready\r\n"},
    {29, "250%c%s %s\r\n"},
    {30, "250%c%s\r\n"},
    {31, "250%cAUTH%c%s\r\n"},
    {32, "530 Delivery Not Allowed To Non-local Recipient, Try Authenticating\r\n"},
    {33, "250 OK %s\r\n"},
    {34, "334 %s\r\n"},
    {35, "503 Already Authenticated\r\n"},
    {36, "500 Auth not recognized\r\n"},
    {37, "504 Unrecognized authentication type\r\n"},
    {38, "220 Ready To Start TLS\r\n"},
    {39, "454 TLS Not Available Due To Temporary Reason\r\n"},
    {40, "550 Internal E/Mail Not Authorized From External\r\n"},
    {41, "250 OK\r\n"},
    {42, "550 SPAM Is Not Authorized\r\n"},
    {43, "235 Authentication Successful\r\n"},
    {44, "552 Message To Large (Exceeds Maximum Size)\r\n"},
    {45, "554 Access Denied, See Report at %s for %s\r\n"},
    {46, "503 Bad Sequence Of Commands\r\n"},
    {47, "501 Syntax Error In Parameters Or Arguments\r\n"},
    {48, "555 Parameters Not Recognized Or Not Implemented\r\n"},
    {49, "452 Insufficient System Storage\r\n"},
    {50, "500 Line Too Long\r\n"},
    {51, "421 %s Too Many Errors, Closing Connection\r\n"},
    {52, "421 %s Timeout Exceeded, Closing Connection\r\n"},
    {53, "538 Encryption Required For Requested Authentication Mechanism\r\n"},
    {54, "503 TLS Already Active\r\n"},
    {55, "421 %s Too Many Authentication Failures, Closing Connection\r\n"},
    {56, "452 4.5.3 Too many recipients\r\n"},
    {57, "250%c%s\r\n"},
    {58, "550 %s: No Such User Or List Here\r\n"},
    {59, "421 Too many connections from your address\r\n"},
    {60, "451 4.7.1 Message Not Scanned, Try Again Later\r\n"},
};

}  // namespace

namespace zrsmtp {

const char* ReplyText(int number) {
  for (const Reply& reply : kReplies)
    if (reply.number == number) return reply.text;
  return "";
}

const char* ReplyFormat(int number) { return ZRMessagesTable::GetInstance()->GetMessage(number, ReplyText(number)); }

}  // namespace zrsmtp
