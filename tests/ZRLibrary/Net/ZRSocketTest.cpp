// TLS contexts, outgoing connections (time-outs, restrictions, TLS with and
// without verification against openssl s_server, STARTTLS), and the
// connection checks over tables held in memory.
#include "ZRSSLFunctions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <thread>
#include <unistd.h>

#include "ZRDailyLog.h"
#include "ZRGlobalSmtp.h"
#include "ZRNetSys.h"
#include "ZRNetTestSupport.h"
#include "ZRSSLContext.h"
#include "ZRSSLSession.h"
#include "ZRSocket.h"
#include "ZRSocketConnect.h"
#include "ZRSys.h"

using zr::test::Contains;
using zr::test::DailyLog;

// One context object is rebuilt by every InitServer call, so each expectation also shows that a
// rebuild gives up what the build before it left behind: a valid context turns invalid on a bad
// file. InitServer returns an object whose IsValid tells how that build went.
TEST(ZRSSLContext, ServerContextsFromCertificateFiles) {
  zr::test::TestCertificate good;
  ZRSSLContext context;
  EXPECT_TRUE(context.InitServer(good.cert.c_str(), good.key.c_str(), false)->IsValid());
  // A certificate file without authorities is still usable; the failed
  // verify-locations load is at most logged.
  // A second build frees the first OpenSSL context (checked by ASan).
  EXPECT_TRUE(context.InitServer(good.cert.c_str(), good.key.c_str(), true)->IsValid());
  EXPECT_STREQ(context.GetCertificateFile(), good.cert.c_str());

  // The key file is encrypted, and OpenSSL's default is to ask for the pass phrase on the
  // terminal, which would block a server. The log line shows that a callback answers instead, so
  // the build fails at once.
  zr::test::TestCertificate protectedKey("localhost", "secret");
  EXPECT_FALSE(context.InitServer(protectedKey.cert.c_str(), protectedKey.key.c_str(), false)->IsValid());
  EXPECT_TRUE(Contains(DailyLog(), "SSL: NoPassPhraseCallback has been invoked"));

  EXPECT_FALSE(context.InitServer("/nonexistent.cert", good.key.c_str(), false)->IsValid());
  EXPECT_TRUE(Contains(DailyLog(), "SSL: SSL_CTX_use_certificate_file"));
  // Both files are well formed here; only the key belongs to another certificate. The build has to
  // notice the mismatch itself, or it would surface later, in every handshake.
  zr::test::TestCertificate other;
  EXPECT_FALSE(context.InitServer(good.cert.c_str(), other.key.c_str(), false)->IsValid());

  // Built from the flag alone, a context needs no certificate files; the next test uses one like
  // it as the connecting side.
  EXPECT_TRUE(ZRSSLContext(true).IsValid());
}

namespace {

// The suite both ends of an in-memory handshake agree on ("" when the
// handshake fails): a client context of the suite against a server
// context whose suites and highest version the test sets.
std::string AgreedSuite(ZRSSLContext& client, ZRSSLContext& server) {
  // OpenSSL is loaded at run time, so its functions are reached through this table and not by
  // direct calls.
  ZRSSLFunctions& f = ZRSSL();
  SSL* clientSide = f.SSL_new(client.GetContext());
  SSL* serverSide = f.SSL_new(server.GetContext());
  BIO* clientBio = nullptr;
  BIO* serverBio = nullptr;
  // The two BIOs are joined back to back in memory: what one side writes, the other reads. A size
  // of 0 takes OpenSSL's default buffer.
  f.BIO_new_bio_pair(&clientBio, 0, &serverBio, 0);
  // With the same BIO for reading and writing, SSL_set_bio takes over a single reference, so
  // SSL_free later releases the BIO and nothing else here may free it.
  f.SSL_set_bio(clientSide, clientBio, clientBio);
  f.SSL_set_bio(serverSide, serverBio, serverBio);
  // SSL_do_handshake fails on a session that has no role yet, so both roles are set before the
  // loop.
  f.SSL_set_connect_state(clientSide);
  f.SSL_set_accept_state(serverSide);
  bool clientDone = false, serverDone = false, failed = false;
  // Neither side can finish alone, so they take turns. In TLS 1.2 the client sends its hello and
  // waits, the server answers and waits, the client sends its key exchange, the server finishes,
  // and the client finishes in the third round. The bound of 64 ends a handshake that neither
  // completes nor fails; it then counts as failed.
  for (int round = 0; round < 64 && !failed && !(clientDone && serverDone); ++round) {
    // The pairs carry pointers to the flags, so writing through done changes the locals that the
    // loop condition reads.
    for (auto [ssl, done] : {std::pair{clientSide, &clientDone}, std::pair{serverSide, &serverDone}}) {
      if (*done) continue;
      int r = f.SSL_do_handshake(ssl);
      // SSL_get_error needs the result of the call just made on the same session, before any other
      // OpenSSL call on this thread. WANT_READ and WANT_WRITE only mean that the other side has to
      // move first.
      int e = r == 1 ? SSL_ERROR_NONE : f.SSL_get_error(ssl, r);
      failed = failed || (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE);
      *done = r == 1;
    }
  }
  // The suite is read before the sessions are freed. One side can be done while the other has
  // failed, so both flags are needed; the client's view is enough, as both ends then hold the same
  // suite.
  std::string suite = clientDone && serverDone ? f.SSL_CIPHER_get_name(f.SSL_get_current_cipher(clientSide)) : "";
  f.SSL_free(clientSide);
  f.SSL_free(serverSide);
  return suite;
}

}  // namespace

// TLS 1.3 suite names begin with "TLS_", so the first check is a prefix test. Each later step
// narrows what the peer can do and runs a fresh handshake, since settings on a context reach only
// the sessions created after them.
TEST(ZRSSLContext, OutgoingTlsPrefersForwardSecrecyAndStillReachesAnOlderPeer) {
  zr::test::TestCertificate pair;
  ZRSSLFunctions& f = ZRSSL();
  ZRSSLContext client(true);
  ZRSSLContext server(pair.cert.c_str(), pair.key.c_str(), true);
  ASSERT_TRUE(client.IsValid() && server.IsValid());
  // A peer of the suite: TLS 1.3, or its first suite below it.
  EXPECT_EQ(AgreedSuite(client, server).rfind("TLS_", 0), 0u);
  // SSL_CTX_set_max_proto_version is a macro over SSL_CTX_ctrl, so the control call is made
  // directly through the table. Without the cap TLS 1.3 would win again and the suites below it
  // would never be tried.
  f.SSL_CTX_ctrl(server.GetContext(), SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  EXPECT_EQ(AgreedSuite(client, server), "ECDHE-RSA-AES128-GCM-SHA256");
  // A peer that has only an older suite is still reached in TLS (a
  // delivery is not sent in clear for it).
  ASSERT_EQ(f.SSL_CTX_set_cipher_list(server.GetContext(), "AES128-SHA"), 1);
  EXPECT_EQ(AgreedSuite(client, server), "AES128-SHA");
  // A server of the suite takes no such suite.
  ZRSSLContext older(false);
  // This client is capped at TLS 1.2 and offers only suites with plain RSA key exchange. The cap
  // matters because SSL_CTX_set_cipher_list leaves the TLS 1.3 suites alone, and the two ends
  // could still agree on one of those.
  older.InitClient();
  ASSERT_EQ(f.SSL_CTX_set_cipher_list(older.GetContext(), "AES128-SHA:AES256-GCM-SHA384"), 1);
  f.SSL_CTX_ctrl(older.GetContext(), SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  // A new server context is needed, because the first one had its suites and highest version
  // changed above.
  ZRSSLContext strict(pair.cert.c_str(), pair.key.c_str(), true);
  EXPECT_EQ(AgreedSuite(older, strict), "");
}

TEST(ZRSSLContext, MissingLibraryFailsOnlyTls) {
  // A fresh process: OpenSSL is loaded once per process, and this one may
  // have loaded it already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child process would not reach this one, so the child folds both
  // results into its exit code: 0 only if the context is invalid and both lines were logged. The
  // library path is set before anything there asks for OpenSSL. That the child gets as far as
  // _exit shows that a missing library does not end the process.
  EXPECT_EXIT(
      {
        setenv("ZR_LIBSSL", "/nonexistent/libssl.so.3", 1);
        zr::test::TestCertificate good;
        ZRSSLContext context;
        bool valid = context.InitServer(good.cert.c_str(), good.key.c_str(), false)->IsValid();
        bool logged = Contains(DailyLog(), "SSL: Unable to load Library /nonexistent/libssl.so.3") &&
                      Contains(DailyLog(), "SSL: Error - The Function has not been Found in Dll's");
        _exit(!valid && logged ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Time-outs in range, and no Nagle delay: a message's short final "." line
// must not wait for the peer's delayed acknowledgement.
TEST(ZRSocketConnect, TimeOutsAreHeldWithinTheirRangeAndWritesGoOutAtOnce) {
  zr::test::LoopbackListener peer;
  struct Case {
    int asked, expected;
  };
  // The limits are 15 and 600 seconds: 5 is raised to 15, 9999 is lowered to 600, and 30 passes
  // unchanged. The socket reports milliseconds, so 30 is read back as 30000.
  for (Case c : {Case{5, 15}, Case{9999, 600}, Case{30, 30}}) {
    ZRSocketConnect out;
    ASSERT_TRUE(out.Connect(peer.port, "127.0.0.1", false, c.asked, c.asked, ZRSocket::kRestrictNone));
    EXPECT_EQ(zr::sys::GetReceiveTimeOut(out.GetConnectSocket()), c.expected * 1000) << c.asked;
    EXPECT_EQ(zr::sys::GetSendTimeOut(out.GetConnectSocket()), c.expected * 1000) << c.asked;
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(out.GetConnectSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_EQ(noDelay, 1);
    // Taking each connection off the listener's queue keeps the cases apart while the listener
    // serves all three.
    int accepted = peer.Accept();
    close(accepted);
  }
}

// One object is used for all the attempts, so each failure must leave it without a socket (-1) and
// ready for the next Connect.
TEST(ZRSocketConnect, RefusedTargetsAndFailures) {
  ZRSocketConnect out;
  EXPECT_FALSE(out.Connect(25, "", false, 15, 15, ZRSocket::kRestrictNone));
  EXPECT_FALSE(out.Connect(25, "127.0.0.1", false, 15, 15, ZRSocket::kRestrictLoopback));
  EXPECT_TRUE(Contains(DailyLog(), "SCO: Connection to <127.0.0.1:25> is not Allowed"));
  EXPECT_EQ(out.GetConnectSocket(), -1);
  // IPv6 addresses, taken as written, are refused alike, an IPv4-mapped
  // one as its IPv4 address.
  EXPECT_FALSE(out.Connect(25, "::1", false, 15, 15, ZRSocket::kRestrictLoopback));
  EXPECT_TRUE(Contains(DailyLog(), "SCO: Connection to <[::1]:25> is not Allowed"));
  EXPECT_FALSE(out.Connect(25, "::ffff:127.0.0.1", false, 15, 15, ZRSocket::kRestrictLoopback));
  EXPECT_TRUE(Contains(DailyLog(), "SCO: Connection to <[::ffff:127.0.0.1]:25> is not Allowed"));
  EXPECT_EQ(out.GetConnectSocket(), -1);
  // Names under .invalid are reserved and never resolve, so this fails in the lookup, before any
  // connection is tried.
  EXPECT_FALSE(out.Connect(25, "no-such-host.invalid", false, 15, 15, ZRSocket::kRestrictNone));
  EXPECT_TRUE(Contains(DailyLog(), "SCO: Host 'no-such-host.invalid' Address Not Found"));
  // A port nobody listens on.
  int port;
  {
    // The listener picks a free port and gives it up at the end of the block, which leaves a port
    // number that was valid a moment ago and now refuses connections.
    zr::test::LoopbackListener gone;
    port = gone.port;
  }
  EXPECT_FALSE(out.Connect(port, "127.0.0.1", false, 15, 15, ZRSocket::kRestrictNone));
  EXPECT_EQ(out.GetConnectSocket(), -1);
}

// A host a person typed: every address it has must be global, and a
// refusal says why, naming the address; no connection is tried.
// A socket bound to a port of this host and connected to that same port
// meets itself (TCP's simultaneous open): nobody was reached.
TEST(ZRSocketConnect, AConnectionThatMeetsItselfReachedNobody) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in self is still 0, so the kernel chooses one; getsockname then writes it into self,
  // which becomes both the socket's own address and the target.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  socklen_t size = sizeof self;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&self), &size), 0);
  // The kernel itself would let this connect succeed. ConnectSocket has to compare the two ends
  // and report the same error as a port where nobody listens, so that callers need no extra case.
  EXPECT_FALSE(zr::sys::ConnectSocket(s, self));
  EXPECT_EQ(errno, ECONNREFUSED);
  close(s);
}

// The literals cover link-local, shared, multicast, loopback and unique local ranges, and a
// private IPv4 address mapped into IPv6. A literal is named as it was written; a host name is
// quoted, followed by its offending address. For localhost only the start is compared, as that
// address may be IPv4 or IPv6.
TEST(ZRSocketConnect, AGlobalOnlyTargetIsRefusedForAnyAddressThatIsNot) {
  const struct {
    const char* host;
    const char* refusal;
  } cases[] = {
      {"169.254.169.254", "169.254.169.254 is not a public address"},
      {"100.64.0.1", "100.64.0.1 is not a public address"},
      {"224.0.0.1", "224.0.0.1 is not a public address"},
      {"127.0.0.1", "127.0.0.1 is not a public address"},
      {"fe80::1", "fe80::1 is not a public address"},
      {"fc00::1", "fc00::1 is not a public address"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1 is not a public address"},
      {"localhost", "'localhost' has the address "},
      {"no-such-host.invalid", "'no-such-host.invalid' has no address"},
  };
  for (const auto& c : cases) {
    ZRSocketConnect out;
    EXPECT_FALSE(out.Connect(43, c.host, false, 15, 15, ZRSocket::kRestrictGlobal)) << c.host;
    EXPECT_TRUE(Contains(out.Refusal(), c.refusal)) << c.host << ": " << out.Refusal();
    EXPECT_EQ(out.GetConnectSocket(), -1);
  }
  // The other restrictions leave no refusal text behind.
  ZRSocketConnect out;
  EXPECT_FALSE(out.Connect(25, "no-such-host.invalid", false, 15, 15, ZRSocket::kRestrictNone));
  EXPECT_EQ(out.Refusal(), "");
}

// The list of self-signed hosts lives in a process-wide object, so it is emptied on both sides of
// each test; a host left in it would let a later test's unverified server through. The tables
// belong to the fixture and start empty for each test.
class OutgoingTls : public testing::Test {
 protected:
  void SetUp() override { ZRGlobalSmtp::GetInstance()->m_TlsSelfSignedHosts.clear(); }
  void TearDown() override { ZRGlobalSmtp::GetInstance()->m_TlsSelfSignedHosts.clear(); }
  zr::test::FakeTables tables;
};

// The last argument of Connect says whether credentials will be sent. Without them an unverifiable
// certificate is accepted but still recorded and logged. The inner block closes the connection
// before the server's output is examined.
TEST_F(OutgoingTls, SelfSignedServerWithoutCredentialsSendsSniAndRecordsTheCertificate) {
  zr::test::TestCertificate self;
  zr::test::OpensslServer server({"-cert", self.cert, "-key", self.key});
  ASSERT_GT(server.Port(), 0);
  {
    ZRSocketConnect out;
    ASSERT_TRUE(out.Connect(server.Port(), "localhost", true, 15, 15, ZRSocket::kRestrictNone, false));
    EXPECT_TRUE(out.GetTLS());
    EXPECT_GT(out.WriteLine("hello\r\n"), 0);
  }
  EXPECT_TRUE(Contains(server.Output(), "server name")) << server.Output();
  EXPECT_TRUE(Contains(server.Output(), "localhost"));
  ASSERT_EQ(tables.certificates.size(), 1u);
  // OpenSSL releases differ in the spaces they print around the equals sign, so both forms are
  // accepted.
  EXPECT_TRUE(Contains(tables.certificates.begin()->second.first, "CN = localhost") ||
              Contains(tables.certificates.begin()->second.first, "CN=localhost"));
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "SCO: Server Serial: <"));
  EXPECT_TRUE(Contains(log, "SSL: Server certificate Subject: <"));
}

TEST_F(OutgoingTls, CredentialsNeedAVerifiedServerUnlessTheHostIsListed) {
  zr::test::TestCertificate self;
  {
    zr::test::OpensslServer server({"-cert", self.cert, "-key", self.key});
    ZRSocketConnect out;
    EXPECT_FALSE(out.Connect(server.Port(), "localhost", true, 15, 15, ZRSocket::kRestrictNone, true));
    EXPECT_EQ(out.GetConnectSocket(), -1);  // a failed handshake closes the connection
    EXPECT_TRUE(Contains(DailyLog(), "SSL: Server Certificate Not Verified <localhost>"));
    EXPECT_TRUE(tables.certificates.empty());
  }
  {
    // The entry differs from the host in case and follows a semicolon and a space, so the match
    // must ignore case and trim the entries.
    ZRGlobalSmtp::GetInstance()->m_TlsSelfSignedHosts = "mx.example.test; LOCALHOST";
    zr::test::OpensslServer server({"-cert", self.cert, "-key", self.key});
    ZRSocketConnect out;
    EXPECT_TRUE(out.Connect(server.Port(), "localhost", true, 15, 15, ZRSocket::kRestrictNone, true));
  }
}

// Both servers present a chain that ends in the trusted authority of the moment. In the second
// block only the name differs from the host asked for, so the refusal there can come from nothing
// but the name check.
TEST_F(OutgoingTls, VerificationChecksTheChainAndTheName) {
  zr::test::SignedCertificate signedForLocalhost("localhost");
  // The system's trusted authorities are replaced by the test's own.
  setenv("SSL_CERT_FILE", signedForLocalhost.ca.c_str(), 1);
  {
    zr::test::OpensslServer server({"-cert", signedForLocalhost.cert, "-key", signedForLocalhost.key});
    ZRSocketConnect out;
    EXPECT_TRUE(out.Connect(server.Port(), "localhost", true, 15, 15, ZRSocket::kRestrictNone, true));
  }
  zr::test::SignedCertificate signedForOther("other.example.test");
  setenv("SSL_CERT_FILE", signedForOther.ca.c_str(), 1);
  {
    zr::test::OpensslServer server({"-cert", signedForOther.cert, "-key", signedForOther.key});
    ZRSocketConnect out;
    EXPECT_FALSE(out.Connect(server.Port(), "localhost", true, 15, 15, ZRSocket::kRestrictNone, true));
  }
  // The environment outlives the test; left set, it would replace the trusted authorities for the
  // tests that follow.
  unsetenv("SSL_CERT_FILE");
}

TEST_F(OutgoingTls, SwitchToTlsAfterStartTls) {
  zr::test::TestCertificate self;
  zr::test::LoopbackListener listener;
  std::string received;
  // The peer thread writes received and the test reads it only after join, so the string needs no
  // lock.
  std::thread peer([&] {
    int fd = listener.Accept();
    zr::test::SendAll(fd, "220 ready\r\n");
    std::string command = zr::test::ReceiveUntil(fd, "\r\n");
    // The reply and the extra line go out in a single send, so both are likely to sit in the
    // client's buffer before it starts the handshake.
    zr::test::SendAll(fd, command == "STARTTLS\r\n" ? "220 go ahead\r\nJUNK\r\n" : "500 no\r\n");
    ZRSSLContext context;
    context.InitServer(self.cert.c_str(), self.key.c_str(), true);
    ZRSSLSession session;
    session.New(&context);
    if (session.Accept(fd)) {
      session.Write("250 inside\r\n", 12);
      char buf[64] = {};
      int n = session.Read(buf, sizeof(buf));
      if (n > 0) received.assign(buf, size_t(n));
    }
    session.Shutdown();
    close(fd);
  });
  ZRSocketConnect out;
  ASSERT_TRUE(out.Connect(listener.port, "localhost", false, 15, 15, ZRSocket::kRestrictNone));
  char line[256];
  EXPECT_EQ(out.ReadLine(line, sizeof(line)), 11);
  out.WriteLine("STARTTLS\r\n");
  EXPECT_GT(out.ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "220 go ahead\r\n");
  // "JUNK" came in clear before the handshake: it must not be read as TLS data.
  ASSERT_TRUE(out.SwitchToTLS(false));
  EXPECT_TRUE(out.GetTLS());
  // Had the clear text been kept, the first line read here would be "JUNK" and not the peer's
  // greeting from inside TLS.
  EXPECT_GT(out.ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "250 inside\r\n");
  out.WriteLine("QUIT\r\n");
  peer.join();
  EXPECT_EQ(received, "QUIT\r\n");
}

// --- connection checks ------------------------------------------------------------

class Checks : public testing::Test {
 protected:
  // The expected results below rest on these values: more than 20 failures ban, and a count lapses
  // after 900 seconds. The clock is fixed, so time passes only where a test moves it.
  void SetUp() override {
    ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
    smtp->m_BannedTreatment = 2;
    smtp->m_BannedMaxCount = 20;
    smtp->m_BannedValidity = 900;
    zr::sys::SetNow(1'000'000);
  }
  void TearDown() override { zr::sys::ClearNow(); }
  zr::test::FakeTables tables;
};

TEST_F(Checks, RangeActionsSetBothFlagsAndLogBoth) {
  tables.ranges["198.51.100.7"] = "BS";
  tables.ranges["198.51.100.8"] = "S";
  bool banned = false, spam = false;
  EXPECT_TRUE(ZRSocket::TestActions("198.51.100.7", &banned, &spam));
  EXPECT_TRUE(banned && spam);
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "SCK: Address has been Banned <198.51.100.7>"));
  EXPECT_TRUE(Contains(log, "SCK: Address <198.51.100.7> is Considered as Spam and is Banned"));
  // Both flags are still true from the first address, so a false banned here shows that
  // TestActions writes each flag and does not merely set the ones that apply.
  EXPECT_TRUE(ZRSocket::TestActions("198.51.100.8", &banned, &spam));
  EXPECT_TRUE(!banned && spam);
  EXPECT_FALSE(ZRSocket::TestActions("198.51.100.9", &banned, &spam));
}

TEST_F(Checks, AllowedHostsWinOverDeniedHosts) {
  tables.denied = {"192.0.2.1", "192.0.2.2"};
  tables.allowed = {"192.0.2.2"};
  EXPECT_TRUE(ZRSocket::TestDeniedHost("192.0.2.1"));
  EXPECT_FALSE(ZRSocket::TestDeniedHost("192.0.2.2"));
  EXPECT_FALSE(ZRSocket::TestDeniedHost("192.0.2.3"));
  EXPECT_TRUE(Contains(DailyLog(), "SCK: Denied Host <192.0.2.1>"));
}

// The count alone does not ban. In the third case 21 failures with 20 gaps of 46 seconds span 920
// seconds, more than the validity of 900, and the address stays free; in the first the same 21
// span 100 seconds and ban it.
TEST_F(Checks, AbuseCounterBansByRateWithinTheWindow) {
  struct Case {
    const char* name;
    int failures;
    int64_t spacing;  // seconds between failures
    int64_t checkAfter;
    bool banned;
  };
  const Case cases[] = {
      {"21 failures within 100 s", 21, 5, 1, true},
      {"20 failures are not more than the maximum", 20, 5, 1, false},
      {"21 failures spread past the window", 21, 46, 1, false},
      {"21 failures in one second, checked in it", 21, 0, 0, true},
      {"36 failures in one second, checked a second later", 36, 0, 1, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string address = "192.0.2." + std::to_string(100 + n++);
    zr::sys::SetNow(1'000'000);
    for (int i = 0; i < c.failures; ++i) {
      ZRSocket::AddToBanned(address.c_str());
      // The clock does not move after the last failure, so checkAfter is the exact time between
      // that failure and the check.
      if (i + 1 < c.failures) zr::sys::AdvanceNow(c.spacing);
    }
    zr::sys::AdvanceNow(c.checkAfter);
    EXPECT_EQ(ZRSocket::TestBanned(address.c_str()), c.banned) << c.name;
  }
  // A failure more than the validity after the previous one starts again at 1.
  ZRSocket::AddToBanned("192.0.2.200");
  zr::sys::AdvanceNow(901);
  ZRSocket::AddToBanned("192.0.2.200");
  EXPECT_EQ(tables.banned["192.0.2.200"].abuses, 1);
  // A good login clears the count and keeps the row.
  ZRSocket::RemoveFromBanned("192.0.2.100");
  EXPECT_EQ(tables.banned["192.0.2.100"].abuses, 0);
  EXPECT_FALSE(ZRSocket::TestBanned("192.0.2.100"));
}

TEST_F(Checks, AbuseTreatmentDecidesWhoIsCounted) {
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->m_BannedTreatment = 0;
  ZRSocket::AddToBanned("192.0.2.1");
  EXPECT_TRUE(tables.banned.empty());
  // The row is put in by hand, since nothing is stored with treatment 0. Its 100 abuses are far
  // above the maximum of 20, yet the address is not banned: this treatment switches off the check
  // as well as the counting.
  tables.banned["192.0.2.1"] = {100, 1'000'000 - 10, 1'000'000};
  EXPECT_FALSE(ZRSocket::TestBanned("192.0.2.1"));
  smtp->m_BannedTreatment = 1;
  ZRSocket::AddToBanned("192.168.1.5");
  // count is used because indexing the map would itself create the row. Treatment 1 leaves this
  // private address out, and treatment 2 counts it.
  EXPECT_EQ(tables.banned.count("192.168.1.5"), 0u);
  smtp->m_BannedTreatment = 2;
  ZRSocket::AddToBanned("192.168.1.5");
  EXPECT_EQ(tables.banned["192.168.1.5"].abuses, 1);
}

// Eight threads of 100 failures must give exactly 800. If reading and writing back the count were
// not one step, two threads could store the same number and the total would fall short. The clock
// stands still, so no count lapses on the way.
TEST_F(Checks, ConcurrentFailuresAllCount) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) ZRSocket::AddToBanned("192.0.2.77");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(tables.banned["192.0.2.77"].abuses, 800);
}

TEST_F(Checks, BlockListReportIsCleanedAndCut) {
  tables.dnsbl["192.0.2.9"] = "listed\r\nInjected: yes\t" + std::string(300, 'x');
  char report[ZRSocket::kReportSize];
  // The address is listed, but a second argument of 0 turns the lookup off; the next call has it
  // on for an address that is not listed.
  EXPECT_FALSE(ZRSocket::TestDnsBL("192.0.2.9", 0, report, sizeof(report)));
  EXPECT_FALSE(ZRSocket::TestDnsBL("192.0.2.8", 1, report, sizeof(report)));
  ASSERT_TRUE(ZRSocket::TestDnsBL("192.0.2.9", 1, report, sizeof(report)));
  // The answer has 322 characters and is cut to 127 plus the closing NUL. CR, LF and tab each
  // become one space, which gives the two spaces after "listed"; a line break left in could start
  // a new line wherever the report is written.
  EXPECT_EQ(strlen(report), 127u);
  EXPECT_EQ(std::string(report, 24), "listed  Injected: yes xx");
  EXPECT_TRUE(Contains(DailyLog(), "SCK: Address <192.0.2.9> considered as a Spammer by DNSBL"));
}
