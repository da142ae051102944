// Whether a recipient's domain is local, where the tables do not say (the
// domain is neither "Local Domain", nor a row of DomainsNames.txt, nor the
// domain of a users-table row): the name servers are asked on threads of
// their own, many domains at once, never on the thread that hands mail on.
//
//   AskWhetherLocal  the answer when one is known (kept kKeepMs), else
//                    kPending: the question is asked (once, however many
//                    callers ask meanwhile) and, once answered, the
//                    dispatcher is woken ("ZRSmtp - Dispatcher Event"), so
//                    a message that waited for it goes on at its next pass.
//
// The answer is ZRLocalIdentity::IsLocalDomain's. An answer given without
// the tables the data server did not give is not kept (asked again at the
// next question). At most kMostAsking questions are asked at once; more
// wait in order. The threads hold no lock while they wait on a name
// server.
//
// Any thread; the answers live until the program ends.
#pragma once

#include <cstdint>
#include <string>

namespace zrsmtp {

enum class DomainAnswer { kLocal, kForeign, kPending };

constexpr int64_t kDomainAnswerKeepMs = 60000;
constexpr int kMostAsking = 16;

DomainAnswer AskWhetherLocal(const std::string& domain);
// Drops every kept answer (tests, a changed table).
void ForgetDomainAnswers();
// Whether a question is being asked or waits to be; how many were asked
// since the program started.
bool DomainQuestionsPending();
uint64_t DomainQuestionsAsked();

}  // namespace zrsmtp
