// ZRReturnReceipt: the receipts a message asks for with its
// "Return-Receipt-To:" field. A receipt means delivery: one goes for each
// recipient the message reached, after it was stored in that recipient's
// mailbox (the mover) or after the next server's 2xx to the final "." (the
// outbound mailer); none for a recipient refused or still queued, none for
// an unknown user whose mail the postmaster keeps, and none when the
// service merely accepted the message. Its text names the recipient (the
// template's <rcpt/>) and what the delivery answered (<error/>).
//
// Who may ask: only a client the service trusts (an allowed host or an
// authenticated session); an outside sender cannot make the service mail
// an address of its choosing. The request never lives in the message
// text, which outsiders write (a fetched message, a re-queued one, a file
// placed in a queue folder): the SMTP session records it in the envelope,
// as a "^<address>" line of the recipients file (EnvelopeLine), which no
// client line reaches and no template copies. The dispatcher carries it
// on: into the queue entry of each foreign domain (the same line, for the
// mailer) and into a note beside each local copy in Mails
// (".<copy name>.receipt": the receipt address, then the recipients that
// copy delivers to), on disk before the copy appears. The mover sends the
// note's receipts once the copy is delivered and drops the note when the
// copy is refused (Deliver, Drop). Texts that come in any other way (a
// composed mail, remote retrieval, a rule's transfer) get an envelope
// without the line. The old header field of the request means nothing any
// more and is dropped from every text (ZRReceiptField.h).
//
// A receipt is a notice (ZREmail::SetNotice): from the null sender, never
// to a null address. No state; any thread. A receipt that cannot be queued
// is logged by the composer and not retried.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zrreceipt {

// The first character of the envelope line that holds the request.
inline constexpr char kEnvelopeKind = '^';

// The envelope line of a request for a receipt address ("" when the
// address gives none: one bare address, nothing that could end a line).
std::string EnvelopeLine(const std::string& receiptAddress);
// The receipt address of an envelope line that is a request, "" for any
// other line.
std::string AddressOfLine(std::string_view line);

// The note beside a local copy in Mails.
std::string NotePath(const std::string& copy);
// Writes the note of a copy (durably: file and folder synced); false
// (logged) when it could not be written.
[[nodiscard]] bool Note(const std::string& copy, const std::string& receiptAddress, const std::vector<std::string>& recipients);
// After the copy's delivery to delivered: one receipt per recipient of the
// note, then the note goes. Nothing without a note.
void Deliver(const std::string& copy, const std::string& delivered);
// The copy was refused (or taken by a rule): the note goes without receipts.
void Drop(const std::string& copy);

// Queues the receipt of one delivered recipient to the receipt address;
// messagePath gives the subject and header fields. True when it was queued.
bool Send(const std::string& messagePath, const std::string& receiptAddress, const std::string& recipient,
          const std::string& answer);

}  // namespace zrreceipt
