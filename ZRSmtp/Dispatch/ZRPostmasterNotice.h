// ZRPostmasterNotice: the one notice a sender gets when its message named
// unknown users of a local domain. With "PostMaster Enable" such mail is
// taken for the postmaster; its sender hears of it once per message
// ("PostMaster Reply"), and not at all when the message is spam.
//
// Only a sender the server knows may hear (SenderMayHear): one of an
// authenticated session or of a host allowed to relay, or a message
// composed here (web mail, the tools). The sender an outside client names
// is its own unchecked text: a notice to it would carry the client's text
// to whatever address it forged (backscatter), so such mail is kept for
// the postmaster alone, as Postfix keeps its own refusals to itself.
//
// The dispatcher leaves a note beside the postmaster's copy in Mails
// (".<copy name>.unknown": the sender, then each unknown address, a line
// each; a dot-name, which no stage takes for a message), synced with its
// folder before the copy appears (Note), so the mover can never take the
// copy without it, even after a crash. The mover, once that copy passed
// its checks and was delivered, sends one notice naming every address and
// removes the note (Send); the list of addresses is folded into lines of
// at most kFoldWidth characters (one longer address stands alone on its
// line), so no relay has to cut a line inside an address. When the checks
// judged the message spam or listed, or the plug-in took it, the note goes
// without a notice (Drop). A copy that stays for the next pass keeps its
// note.
//
// No state; any thread. Failures are logged ("DSP: "/"MOV: ") and cost
// only the notice.
#pragma once

#include <string>
#include <vector>

namespace zrnotice {

// Lines of the folded address list stay within this many characters.
constexpr size_t kFoldWidth = 72;

// The note that belongs to a copy in Mails.
std::string NotePath(const std::string& copy);

// Notes beside a copy in Mails, of any kind (this notice's, a receipt's):
// ".<copy name>.<kind>", a first line and the lines of a list.
std::string NoteBeside(const std::string& copy, const char* kind);
// Writes a note durably (the file and its folder synced); false when it
// could not be written.
[[nodiscard]] bool WriteNote(const std::string& path, const std::string& first, const std::vector<std::string>& list);
// Reads a note and removes it; false when there is none.
bool TakeNote(const std::string& path, std::string* first, std::vector<std::string>* list);
// Writes the note durably (the file and its folder synced); false (logged)
// when it could not be written.
[[nodiscard]] bool Note(const std::string& copy, const std::string& sender, const std::vector<std::string>& addresses);
// delivered: where the copy now is (its header and the attachment of the
// notice).
void Send(const std::string& copy, const std::string& delivered);
void Drop(const std::string& copy);

// Whether the sender of a message in Received may get the notice: the
// message's own trace lines (the first "Return-Path:" and "Received:" the
// SMTP session writes) say the client authenticated ("with ESMTPA" or
// "ESMTPSA", RFC 3848) or came from an allowed host (allowedHost asked
// with its address); a message without the session's trace lines was
// composed here. False for any other session's message, and for a file
// that cannot be read.
bool SenderMayHear(const std::string& message, bool (*allowedHost)(const std::string& address));

// The addresses joined by ", ", a line break (CR LF and a blank) before an
// address that would carry a line past kFoldWidth; firstColumn is where
// the text begins on its first line.
std::string FoldAddresses(const std::vector<std::string>& addresses, size_t firstColumn);

}  // namespace zrnotice
