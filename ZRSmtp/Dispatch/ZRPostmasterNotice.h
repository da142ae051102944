// ZRPostmasterNotice: the one notice a sender gets when its message named
// unknown users of a local domain. With "PostMaster Enable" such mail is
// taken for the postmaster; its sender hears of it once per message
// ("PostMaster Reply"), and not at all when the message is spam.
//
// The dispatcher leaves a note beside the postmaster's copy in Mails
// (".<copy name>.unknown": the sender, then each unknown address, a line
// each; a dot-name, which no stage takes for a message) before the copy
// appears (Note). The mover, once that copy passed its checks and was
// delivered, sends one notice naming every address and removes the note
// (Send); when the checks judged the message spam or listed, or the
// plug-in took it, the note goes without a notice (Drop). A copy that
// stays for the next pass keeps its note.
//
// No state; any thread. Failures are logged ("DSP: "/"MOV: ") and cost
// only the notice.
#pragma once

#include <string>
#include <vector>

namespace zrnotice {

// The note that belongs to a copy in Mails.
std::string NotePath(const std::string& copy);
void Note(const std::string& copy, const std::string& sender, const std::vector<std::string>& addresses);
// delivered: where the copy now is (its header and the attachment of the
// notice).
void Send(const std::string& copy, const std::string& delivered);
void Drop(const std::string& copy);

}  // namespace zrnotice
