// The NNTP session's reply lines (see ZRNewsReplies.h).
#include "ZRNewsReplies.h"

#include "ZRMessagesTable.h"

namespace {

// Maps the session's reply numbers to the text sent to the client. ZRNewsReplyBuiltIn searches the
// constant table, and ZRNewsReplyFormat builds on it: it first makes sure the number is known,
// then offers the built-in text to ZRMessagesTable and returns what comes back. Some rows are
// printf formats, so a caller has to know which arguments its number takes. Nothing here formats
// or sends a line.
struct ReplyRow {
  // The key callers ask by, not the status code on the wire: row 65 sends code 500. Several rows
  // may share a code, as 72 and 105 do with 502, so the code cannot serve as the key.
  int number;
  const char* text;
};

// 66 is a free number: an over-long command line (RFC 3977 3.1). 135 to
// 153 and 156 are the replies of RFC 3977, 4642 and 4643 that the older
// command set had no line for.
constexpr ReplyRow kReplies[] = {
    {64, "205 Closing Connection - Goodbye!\r\n"},
    {65, "500 Command Not Recognized\r\n"},
    {66, "501 Command Line Too Long\r\n"},
    {67, "101 Capability List:\r\n"},
    {68, "%s\r\n"},
    {69, ".\r\n"},
    {70, "382 Continue With TLS Negotiation\r\n"},
    {71, "580 Can Not Initiate TLS Negotiation\r\n"},
    {72, "502 Command Unavailable\r\n"},
    {73, "200 Hello, You Can Post\r\n"},
    {74, "340 Send Article To Be Posted. End With <CR-LF>.<CR-LF>\r\n"},
    {75, "441 Posting Failed\r\n"},
    {76, "441 Posting Not Allowed\r\n"},
    {77, "240 Article Posted ok\r\n"},
    {80, "100 Help Text Follows\r\n"},
    {81, ".\r\n"},
    // The article is refused before it is sent: nothing is read for it.
    {82, "435 Article Not Wanted\r\n"},
    {83, "412 No Newsgroup Selected\r\n"},
    {84, "420 No Current Article Has Been Selected\r\n"},
    {85, "422 No Previous Article In This Group\r\n"},
    {86, "223 %d %s Article Retrieved - Request Text Separately\r\n"},
    {87, "231 List Of New Newsgroups Follows\r\n"},
    {88, ".\r\n"},
    {89, "230 List Of New Articles By Message-Id Follows\r\n"},
    {90, ".\r\n"},
    {91, "412 No Newsgroup selected\r\n"},
    {92, "420 No Current Article Has Been Selected\r\n"},
    {93, "421 No Next Article In This Group\r\n"},
    {94, "223 %d %s Article Retrieved - Request Text Separately\r\n"},
    {95, "202 Slave Status Noted\r\n"},
    {96, "412 No Newsgroup Has Been Selected\r\n"},
    {97, "420 No Current Article Has Been Selected\r\n"},
    {98, "423 No Such Article Number In This Group\r\n"},
    {99, ".\r\n"},
    {100, "223 %d %s Article retrieved - Request Text Separately\r\n"},
    {101, "411 No Such News Group\r\n"},
    {102, "211 %d %d %d %s Group Selected\r\n"},
    {105, "502 No Permission\r\n"},
    {106, "412 No news group current selected\r\n"},
    {107, "420 No article(s) selected\r\n"},
    {108, "430 No Such Article\r\n"},
    {109, "221 Header follows\r\n"},
    {110, ".\r\n"},
    {111, "502 No Permission\r\n"},
    {112, "412 No News Group Current Selected\r\n"},
    {113, "420 No Article(s) Selected\r\n"},
    {114, "224 Overview Information Follows\r\n"},
    {115, ".\r\n"},
    {116, "350 Continue with authorization sequence\r\n"},
    {117, "452 Authorization rejected\r\n"},
    {118, "502 No Permission\r\n"},
    {119, "281 Authentication Accepted\r\n"},
    {120, "381 More authentication information required\r\n"},
    {121, "502 No permission\r\n"},
    {122, "502 No Permission\r\n"},
    {123, "281 Authentication Accepted\r\n"},
    {124, "481 Authentication Failed\r\n"},
    {125, "215 List Of Newsgroups Follows\r\n"},
    {126, ".\r\n"},
    {132, "200 %s - News Server (%s) Ready - Posting Allowed\r\n"},
    {133, "200 News Server (%s) Ready - Posting Allowed\r\n"},
    {134, "215 information follows\r\n"},
    {135, "111 %s\r\n"},
    {136, "501 Syntax Error\r\n"},
    {137, "501 Unknown LIST Keyword\r\n"},
    {138, "503 %s Not Available\r\n"},
    {139, "215 Newsgroup Descriptions In Form \"group description\"\r\n"},
    {140, "215 Headers And Metadata Items Supported\r\n"},
    {141, "215 Newsgroup Creation Times In Form \"group time who\"\r\n"},
    {142, "211 %d %d %d %s Article Numbers Follow\r\n"},
    {143, "430 No Article With That Message-ID\r\n"},
    {144, "225 Headers Follow\r\n"},
    {145, "482 Authentication Commands Issued Out Of Sequence\r\n"},
    {146, "502 Command Unavailable\r\n"},
    {147, "441 435 Duplicate %s\r\n"},
    {148, "441 %s\r\n"},
    {149, "215 Newsgroups In Form \"group high low status\"\r\n"},
    {150, "423 No Articles In That Range\r\n"},
    {151, "215 Default Distributions In Form \"weight:group-pattern:distribution\"\r\n"},
    {152, "215 Newsgroup Moderators In Form \"group-pattern:submission-template\"\r\n"},
    {153, "215 Recommended Subscriptions In Form \"group\"\r\n"},
    {155, "400 Idle too long before a login, closing connection\r\n"},
    {156, "483 Encryption required for authentication\r\n"},
};

}  // namespace

// Searches row by row because the numbers have gaps, for example from 77 to 80, and so cannot
// index the array. Each number occurs once; with a duplicate, the earlier row would win. The
// returned text is a string literal and stays valid for the whole run.
const char* ZRNewsReplyBuiltIn(int number) {
  for (const ReplyRow& row : kReplies)
    if (row.number == number) return row.text;
  return nullptr;
}

// The conversions in the built-in row set the arguments and their order: 102 takes three integers
// and then a string, 86 an integer and then a string. Changing them in a row means changing the
// callers that format it.
const char* ZRNewsReplyFormat(int number) {
  const char* builtin = ZRNewsReplyBuiltIn(number);
  // An unknown number never reaches the messages table, so a text stored there under a number
  // without a row here has no effect.
  if (!builtin) return ".\r\n";
  const char* text = ZRMessagesTable::GetInstance()->GetMessage(number, builtin);
  // A null from the table falls back to the built-in text, so callers always get a string.
  return text ? text : builtin;
}
