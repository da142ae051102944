// ZRRuleBuiltins: the built-in functions a message rule can call, as one
// table of rows in the order the compiler and the executor walk it.
//
// Each row is a name (exact case) and the function that runs the call with
// its arguments on the context's loaded message:
// - True, False, NoOperation (true): constants;
// - HasAttachment, HasDangerousAttachment: an attachment (ZRRuleAttachments)
//   within the loaded bytes; a dangerous one has an extension listed in the
//   SMTP setting "Refused Attachment Types";
// - HeaderFieldEquals, HeaderFieldContains, HeaderFieldMatches (field name
//   with its colon and blank, text): the field's value without its leading
//   blanks equals the text, contains it, or contains the '*' pattern, case
//   ignored; false when the field is not in the header;
// - Check{From,ReplyTo,Sender}In{Friends,Spammers}: a friend or denied
//   keyword (ZRRuleKeywordList) is found in the "From: " or "Reply-To: "
//   value (Sender: either);
// - Add{From,ReplyTo,sender}ToFriends, Add{From,ReplyTo,Sender}ToSpammers:
//   the bare address of the field becomes a keyword (never an empty text,
//   a pattern or anything but local@domain), and the list is saved; true
//   when an address was taken;
// - ForwardTo (recipients), ReplyWithTemplate (template): an automatic mail
//   composed by ZREmail into the SMTP queue (the forward with the SMTP
//   setting "Mail Transfer Template" and the message attached, the reply
//   to the message's sender), the dispatcher woken; never for a message
//   that ZREmail::CheckEmail says must not be answered, nor a forward
//   without recipients; true when the mail was queued;
// - BodyContains (text): the loaded body contains the text, case ignored;
// - MoveMessage, CopyMessage (folder): the message file into the folder of
//   that name under the SMTP setting "Pop3 Directory" (created when
//   missing), never replacing a file there, never under a cut name and
//   never outside that root (a ".." component is refused);
// - DeleteMessage: removes the message file;
// - WriteLog (text): "RPG: " and the text in the daily log; true.
// A failed file operation yields false and logs nothing.
//
// Thread-safe table; the functions run on the calling thread.
#pragma once

#include <cstddef>

class ZRRuleStatementFunction;
struct ZRRuleContext;

struct ZRRuleBuiltin {
  const char* name;
  bool (*run)(const ZRRuleStatementFunction& call, ZRRuleContext& context);
};

// The 27 built-ins in their fixed order.
const ZRRuleBuiltin* ZRRuleBuiltins(size_t* count);
