// ZRReturnReceipt: the receipts a message asks for with its
// "Return-Receipt-To:" field. A receipt means delivery: one goes for each
// recipient the message reached, after it was stored in that recipient's
// mailbox (the mover) or after the next server's 2xx to the final "." (the
// outbound mailer); none for a recipient refused or still queued, and none
// when the service merely accepted the message. Its text names the
// recipient (the template's <rcpt/>) and what the delivery answered
// (<error/>).
//
// Who may ask: only a client the service trusts (an allowed host or an
// authenticated session), as when receipts were sent at acceptance; an
// outside sender cannot make the service mail an address of its choosing.
// The SMTP session records such a request in the stored message as the
// field "X-Ova-Smtp-Receipt: <address>" at the end of its header and drops
// that field from every client's text, so only a request it checked
// reaches the mover or the mailer; the mailer does not pass the field on.
// The mover honours it only in messages that came through the service's
// own session (the Mails folders), never in fetched ones.
//
// A receipt is a notice (ZREmail::SetNotice): from the null sender, never
// to a null address. No state; any thread. A receipt that cannot be queued
// is logged by the composer and not retried.
#pragma once

#include <string>
#include <string_view>

namespace zrreceipt {

// The field's name, without its colon.
inline constexpr const char* kField = "X-Ova-Smtp-Receipt";

// The field as the session writes it for a receipt address ("" when the
// address gives none).
std::string FieldLine(const std::string& receiptAddress);
// Whether a header line is the field (whatever its value).
bool IsField(std::string_view headerLine);
// The address of a header line that is the field, or "" for any other line.
std::string AddressOf(std::string_view headerLine);
// The receipt address a stored message's header asks for, "" for none.
std::string Requested(const std::string& messagePath);
// Queues the receipt of one delivered recipient to the receipt address;
// messagePath gives the subject and header fields. True when it was queued.
bool Send(const std::string& messagePath, const std::string& receiptAddress, const std::string& recipient,
          const std::string& answer);

}  // namespace zrreceipt
