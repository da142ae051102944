// ZRThreadNews: the NNTP server session of the mail-access program, one
// thread per accepted connection of a news endpoint (plain, STARTTLS or
// implicit TLS). It serves the news store (ZRNewsStore) with the access the
// News Groups rows grant (ZRNewsGroupRow).
//
// Session (OverridableExecution): "Strict CRLF On News" makes only CR LF end
// a line; the accepted socket is opened (implicit TLS); a denied host, or a
// client the DNS block lists name ("Use DNSBL for NEWS"), is refused
// without a word after "Sleep On DNS Black List" ms; the allowed-hosts table
// decides the allowed-client flag; the greeting is 132 (133 with "Hide
// Software Title").
//
// Commands: lines of at most 512 octets with their CR LF (RFC 3977 3.1); a
// longer one is answered 66 "501" once and dropped whole, never run in
// pieces. An empty line gets no reply. The line is matched by ZRNewsCommand
// (keyword prefixes in table order) and its handler runs; QUIT gets 64 and
// ends the session; an unknown command gets 65 "500" and the session goes
// on, until kMaxUnknownInRow unknown commands in a row end it. After an
// AUTHINFO command the session ends (after its reply) once the failures pass
// the SMTP setting "Max Failure Allowed".
//
// Logins (RFC 4643 2.3): AUTHINFO USER always answers 381 (names cannot be
// probed); the name and password are checked at PASS (or in the AUTHINFO
// SIMPLE line) against the users table: 281, or 481 when they do not
// match; PASS before USER is 482; any AUTHINFO after a login is 502.
// "authenticated" is set only together with a 281. Each failure counts for
// the session and for the address (abuse counter); a success clears the
// address. The transcript and traces show credentials as "****". STARTTLS
// ("Enable News StartTls", which needs the SNEWS certificate and key) is
// 502 inside TLS, after a login (RFC 4642 2.2.2) and while the pair cannot
// be used; it drops any plaintext sent after it. Passwords in clear follow
// the suite's one rule (ZRClearPasswords.h): where it holds them, AUTHINFO
// USER, PASS and SIMPLE answer 483 (RFC 4643 2.2) and CAPABILITIES leaves
// out AUTHINFO USER.
//
// CAPABILITIES lists what works: VERSION 2, READER, POST, AUTHINFO USER
// (until a login, where the rule allows it), HDR, OVER MSGID, NEWNEWS, the
// LIST keywords kept, and STARTTLS where it is offered. DATE answers 111 with UTC. HELP lists the
// commands with their arguments (STARTTLS too where it is offered). Acknowledged only: MODE READER, SLAVE;
// IHAVE answers 435 and reads nothing (not listed). GROUP without a name,
// and a Message-ID argument not of its form (RFC 5536 3.1.3), are syntax
// errors (501). Reading commands are in ZRThreadNewsRead.cpp, POST in
// ZRNewsPost.cpp.
//
// Reading state (RFC 3977 6.1, 6.2): GROUP and LISTGROUP select a group and
// make its first article current (none when it is empty); NEXT and LAST
// move it and name the article's Message-ID; ARTICLE, HEAD, BODY and STAT
// with a number make that article current, with a Message-ID look it up in
// the store's index (any group the session may read; the current article
// stays; 430 when unknown). Without a group: 412, also for XOVER, OVER,
// XHDR and HDR by number.
//
// Transcript ("Mail Debug Enable" and "Mail Debug Enable News"): NEWS<n>.log
// in the log folder, mode 0600. W3C records go to the log of protocol
// "NEWS" when "Pop3 W3C Log Enabled".
//
// Ownership: auto-delete on the listener's thread manager; one thread; the
// class-wide count is atomic. Log lines "TNW: ...".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRClearPasswords.h"
#include "ZRNewsCommand.h"
#include "ZRNntpClient.h"
#include "ZRNewsGroupRow.h"
#include "ZRNewsStore.h"
#include "ZRThreadProtocol.h"

class ZRThreadManager;
struct ZRNewsFeedRow;
struct ZRNewsSince;

class ZRLoginAttempt;

class ZRThreadNews : public ZRThreadProtocol {
 public:
  static constexpr const char* kVersion = "4.9.07.020";
  static constexpr const char* kTitle = "Quillmere - ZRPop3";
  // A command line with its CR LF (RFC 3977 3.1).
  static constexpr size_t kMaxCommandLine = 512;
  static constexpr int kLineBufferSize = 1024;
  static constexpr int kMaxUnknownInRow = 10;
  static constexpr size_t kMaxName = 259;
  // Open ranges of XOVER and XHDR end here.
  static constexpr int32_t kOpenRangeEnd = 2147483647;
  // Output is gathered and written in pieces of about this size.
  static constexpr size_t kSendPiece = 65536;

  explicit ZRThreadNews(ZRThreadManager* manager, bool autoDelete = true);
  ~ZRThreadNews() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}

  // The class-wide count of live NNTP sessions (the listener reads it
  // against "News Maximum Clients").
  static int NewsClientCount();
  static int IncrementNewsClientCount();
  static int DecrementNewsClientCount();
  // The service's news certificate and key, as its start and its sessions
  // look at them.
  static ZRTlsPair TlsPair();

  // Command handlers: the argument follows the keyword (blanks skipped);
  // true goes on with the session, false ends it (a write failed, or a TLS
  // switch failed).
  bool AuthInfoSimpleResponse(std::string_view argument);
  bool AuthInfoUserResponse(std::string_view argument);
  bool AuthInfoPassResponse(std::string_view argument);
  bool StartTlsResponse(std::string_view argument);
  bool CapaResponse(std::string_view argument);
  bool ModeReaderResponse(std::string_view argument);
  bool HelpResponse(std::string_view argument);
  bool IHaveResponse(std::string_view argument);
  bool SlaveResponse(std::string_view argument);
  bool NewNewsResponse(std::string_view argument);
  // Reading (ZRThreadNewsRead.cpp).
  bool ListResponse(std::string_view argument);
  bool NewGroupsResponse(std::string_view argument);
  bool GroupResponse(std::string_view argument);
  bool LastResponse(std::string_view argument);
  bool NextResponse(std::string_view argument);
  bool ArticleResponse(std::string_view argument);
  bool BodyResponse(std::string_view argument);
  bool HeadResponse(std::string_view argument);
  bool StatResponse(std::string_view argument);
  bool XoverResponse(std::string_view argument);
  bool XhdrResponse(std::string_view argument);
  bool ListGroupResponse(std::string_view argument);
  bool DateResponse(std::string_view argument);
  bool OverResponse(std::string_view argument);
  bool HdrResponse(std::string_view argument);
  // Posting (ZRNewsPost.cpp). PostResponse runs one POST's steps in their
  // order; each step either goes on or has answered the client (the value
  // PostResponse returns): ReceivePost (the article into the store's
  // temporary file, its header read and checked, a Message-ID held here or
  // pending upstream refused), PostGroups (the groups it goes to and the
  // poster's right to post there), QueuePost (every upstream's forward
  // committed to the outgoing queue, the id admitted under the store's
  // lock), ForwardPost (each upstream offered it at once: taken, left
  // waiting, or a refusal for good the poster hears), StorePost (the local
  // copy, and the answer).
  struct Post;
  bool PostResponse(std::string_view argument);
  std::optional<bool> ReceivePost(Post& post);
  std::optional<bool> PostGroups(Post& post);
  std::optional<bool> QueuePost(Post& post);
  std::optional<bool> ForwardPost(Post& post);
  bool StorePost(Post& post);
  // Hands an article in its wire form (zrnews::ForwardArticle) to the
  // upstream server of a feed row; name: the article's file name for the
  // W3C record. Taken, refused for good, or failed on the way.
  // reply (optional) receives the upstream's last reply.
  ZRNntpPosted PostToFeed(const std::string& wire, const ZRNewsFeedRow& row, const std::string& name,
                          std::string* reply = nullptr);

  // Store operations on the session's behalf (a group not in the table
  // finds nothing).
  bool VerifyNewsGroupExist(const std::string& group) const;
  ZRNewsGroupRow GetGroupProperty(const std::string& group) const;
  bool GetReadAccess(const std::string& group) const;
  bool GetWriteAccess(const std::string& group) const;

  bool IsAuthenticated() const { return m_bAuthenticated; }
  bool IsAllowedClient() const { return m_bAllowedClient; }
  int GetFailureCount() const { return m_iFailures; }
  const std::string& GetSelectedGroup() const { return m_SelectedGroup; }
  int32_t GetCurrentArticle() const { return m_iCurrentArticle; }

 protected:
  // A reply by its number (ZRNewsReplies); false when it could not be
  // written.
  bool Reply(int number, ...);
  // A refusal while the data server did not answer: 403 (RFC 3977 3.2.1).
  ReplyKind ClassifyReply(std::string_view text) const override;
  std::string TemporaryFailure(std::string_view refusal) const override;
  // Writes text as it is (and, with log, to the transcript); false on a
  // failed write.
  bool Send(std::string_view text, bool log = true);
  // A W3C record of protocol "NEWS" (when enabled); the record is reset.
  void W3C(const char* method, const char* status, const char* text1 = nullptr, const char* text2 = nullptr,
           const char* tls = nullptr);
  // Reads one line piece of at most size-1 bytes into buffer (with its
  // line end, NUL-terminated); complete tells whether it ended its line.
  // 0 or less when the connection is gone.
  int ReadPiece(char* buffer, int size, bool* complete);
  // The session's store over the settings' news root, built on first use;
  // it keeps its group listings while the folders are unchanged when "Pop3
  // Cache Directories" is on.
  ZRNewsStore& Store();

  // Session state POST shares.
  std::string m_SelectedGroup;  // the name as GROUP gave it; "" for none
  int32_t m_iCurrentArticle = 0;

 private:
  enum class Flow { kGo, kEnd };

  bool StartChecks();
  void CommandLoop();
  // Before a command is read: frees the store's listing once the client
  // has been silent for "Directory Cache Life" seconds; false when the
  // connection is gone.
  bool WaitForCommand();
  Flow HandleLine(std::string_view line);
  Flow Dispatch(const ZRNewsCommand& command);
  void LogClientLine(const ZRNewsCommand& command, std::string_view line);
  bool CheckLogin(const std::string& user, const std::string& password, ZRLoginAttempt& attempt);
  // Whether STARTTLS can be used now (CAPABILITIES and HELP list it then).
  bool StartTlsOffered();
  // STARTTLS and AUTHINFO USER/PASS and SIMPLE, as the suite's rule for
  // passwords in clear has them for this session now.
  ZRClearPasswords ClearPasswords() const;
  void LoginFailed(const char* status, ZRLoginAttempt& attempt);

  // Reading helpers (ZRThreadNewsRead.cpp).
  enum class Part { kArticle, kHead, kBody, kStat };
  // An article a command acts on.
  struct Target {
    std::string group;  // the row's spelling
    int32_t number = 0;
    std::string path;
    bool byId = false;  // named by its Message-ID
  };
  // Picks the article of an ARTICLE-like argument (nothing, a number or a
  // Message-ID); 0 when found, else the reply number to send.
  int ChooseArticle(std::string_view argument, Target* target);
  // The readable article with that Message-ID; false when none.
  bool LocateReadable(const std::string& id, Target* target);
  bool ArticleCommand(std::string_view argument, Part part);
  // Sends the article's part; its header's Xref lines give way to one
  // "Xref: <xref>" at the header's end (none when xref is empty).
  bool SendArticle(const std::string& path, Part part, bool binary, const std::string& xref);
  // Appends to m_Out and sends it once it is large; false when sending
  // failed.
  bool Gather(std::string_view text);
  bool Flush();
  // The LIST ACTIVE lines of groups (those matching wildmat, when not
  // empty; those created after since, when given); false when sending
  // failed.
  bool SendGroups(const std::vector<ZRNewsStore::GroupFolderEntry>& groups, const ZRNewsSince* since,
                  std::string_view wildmat = {});
  // The groups this session may read, by their rows' spelling, with their
  // folders' creation times; false when the data server did not answer
  // while the group table was read. A list command asks it before its
  // first line and then answers the temporary failure (DataServerSilent):
  // an empty list would tell a reader there are no groups at all.
  bool ReadableGroups(std::vector<ZRNewsStore::GroupFolderEntry>* out);
  // The temporary failure (403) in place of an answer the group table
  // could not give.
  bool DataServerSilent();
  bool SelectGroup(const std::string& name);
  // XOVER and OVER (over: the RFC 3977 form with a Message-ID and 423).
  bool OverviewCommand(std::string_view argument, bool over);
  // XHDR and HDR.
  bool HeaderCommand(std::string_view argument, bool hdr);
  int32_t GetFileFromMessageId(const std::string& group, const std::string& id);

  std::unique_ptr<char[]> m_pLine;
  std::unique_ptr<ZRNewsStore> m_pStore;
  std::string m_User;
  std::string m_MessageIdArgument;
  int m_iFailures = 0;
  int m_iUnknownInRow = 0;
  bool m_bAuthenticated = false;
  bool m_bAllowedClient = false;
  bool m_bOpened = false;
  std::string m_Out;  // gathered output of multi-line answers

  static std::atomic<int> s_newsClients;
};
