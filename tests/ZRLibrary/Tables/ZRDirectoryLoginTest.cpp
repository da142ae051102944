// The directory login: never a password over a connection that is not TLS,
// the bind names, and (when Debian's slapd is installed) a real bind over
// TLS to a directory the test starts on a loopback port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ZRDomainAuthenticator.h"
#include "ZRLocalUsersPop3.h"
#include "ZRTableTestSupport.h"

using namespace zr::test;

namespace {

// A loopback listener that takes one connection, keeps what the client
// sends until it has been quiet for a while, and hangs up (it speaks no
// TLS and no LDAP).
class Recorder {
 public:
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname then reads
  // back. The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns. The thread is started in the body, when all members, m_Bytes included,
  // already exist.
  Recorder() {
    m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(m_Listen, 4);
    getsockname(m_Listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_Port = ntohs(a.sin_port);
    m_Thread = std::thread([this] { Serve(); });
  }
  // Joins before closing, because Serve may still be polling the listening socket.
  ~Recorder() {
    if (m_Thread.joinable()) m_Thread.join();
    close(m_Listen);
  }
  int Port() const { return m_Port; }
  // Waits for the thread to end, so m_Bytes can be read without a lock. Once joined, the thread is
  // no longer joinable, and a second call or the destructor goes straight on.
  std::string Received() {
    if (m_Thread.joinable()) m_Thread.join();
    return m_Bytes;
  }

 private:
  // Ends in bounded time if nobody connects: after 5 seconds without a client it returns, and the
  // join in Received returns with an empty text. With a client it reads until 300 ms pass without
  // data or the other side closes.
  void Serve() {
    pollfd p{m_Listen, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    int client = accept(m_Listen, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    pollfd c{client, POLLIN, 0};
    while (poll(&c, 1, 300) > 0) {
      ssize_t n = recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      m_Bytes.append(buffer, size_t(n));
    }
    close(client);
  }
  int m_Listen = -1;
  int m_Port = 0;
  std::thread m_Thread;
  std::string m_Bytes;
};

const char* kPassword = "Directory-Secret-4242";

}  // namespace

TEST(ZRDirectoryLogin, NoPasswordCrossesAConnectionWithoutTls) {
  for (const char* scheme : {"", "ldaps://", "ldap://"}) {
    SCOPED_TRACE(std::string("scheme '") + scheme + "'");
    // A new listener for every scheme, since each one serves a single connection.
    Recorder peer;
    std::string controller = std::string(scheme) + "127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_FALSE(
        ZRLocalUsersPop3::ZRCheckDomainCredentials("alice", "EXAMPLE", kPassword, controller.c_str(), "example.test"));
    std::string bytes = peer.Received();
    // The two searches below prove something only if bytes arrived at all; an attempt that never
    // connected would pass them too.
    EXPECT_FALSE(bytes.empty()) << "the client reached the listener";
    EXPECT_EQ(bytes.find(kPassword), std::string::npos);
    EXPECT_EQ(bytes.find("alice"), std::string::npos) << "not even the name";
  }
}

TEST(ZRDirectoryLogin, BindNamesAndRefusedNames) {
  ZRLdapAuthenticator plain;
  EXPECT_EQ(plain.BindName("alice", "EXAMPLE", "example.test"), "alice@example.test");
  EXPECT_EQ(plain.BindName("alice", "EXAMPLE", ""), "EXAMPLE\\alice");
  // In the template form %u is replaced by the user name, and the domain arguments do not appear
  // in the result.
  ZRLdapAuthenticator templated({"uid=%u,ou=people,dc=test", "", 10});
  EXPECT_EQ(templated.BindName("alice", "", ""), "uid=alice,ou=people,dc=test");
  // The comma and the equals sign of the name are escaped, so the whole input stays one uid value.
  // Left as they are, they would add an "ou=admins" part and point the bind at another entry.
  EXPECT_EQ(templated.BindName("x,ou=admins", "", ""), "uid=x\\,ou\\=admins,ou=people,dc=test");
  EXPECT_EQ(ZRLdapAuthenticator::DirectoryAddress("dc1.example.test"), "ldaps://dc1.example.test");
  EXPECT_EQ(ZRLdapAuthenticator::DirectoryAddress("ldap://dc1:389"), "ldap://dc1:389");
  EXPECT_FALSE(ZRIsDirectoryUserName(""));
  // A carriage return inside the name and the delete character 0x7f are both refused, while "@" is
  // allowed.
  EXPECT_FALSE(ZRIsDirectoryUserName("a\rb"));
  EXPECT_FALSE(ZRIsDirectoryUserName("a\x7f"));
  EXPECT_TRUE(ZRIsDirectoryUserName("alice@example.test"));
  // Refused before any connection: nobody listens on port 1.
  EXPECT_FALSE(plain.Authenticate("alice", "EXAMPLE", "", "127.0.0.1:1", ""));
  EXPECT_FALSE(plain.Authenticate("al\nice", "EXAMPLE", kPassword, "127.0.0.1:1", ""));
}

namespace {

// Debian's slapd on loopback ports with a configuration, certificates and
// one user of its own (uid=alice,ou=people,dc=test).
class Slapd {
 public:
  static constexpr const char* kBinary = "/usr/sbin/slapd";
  static constexpr const char* kUserPassword = "Alice-Pw-9021";

  // The order matters: the certificates and the configuration must exist before slapadd reads
  // them, and the data is loaded before the server opens the database. On failure why gets the
  // reason, which the test prints as it skips.
  bool Start(std::string* why) {
    m_Dir = MakeTempDir("slapd");
    if (!Certificates() || !Configure()) {
      *why = "the test directory could not be set up";
      return false;
    }
    if (Run({"/usr/sbin/slapadd", "-q", "-f", m_Dir + "/slapd.conf", "-l", m_Dir + "/data.ldif"}) != 0) {
      *why = "slapadd failed";
      return false;
    }
    m_Ldaps = FreePort();
    m_Ldap = FreePort();
    std::string urls = "ldaps://127.0.0.1:" + std::to_string(m_Ldaps) + "/ ldap://127.0.0.1:" + std::to_string(m_Ldap) + "/";
    m_Pid = Spawn({kBinary, "-d", "0", "-f", m_Dir + "/slapd.conf", "-h", urls});
    // Tries up to 250 times with 20 ms between, about 5 seconds, and needs both ports to answer.
    for (int i = 0; i < 250; ++i) {
      if (Listening(m_Ldaps) && Listening(m_Ldap)) return true;
      int status = 0;
      if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        // waitpid has already collected the child, so its number may be given to another process;
        // -1 keeps the destructor from sending a signal to it.
        m_Pid = -1;
        break;
      }
      usleep(20000);
    }
    *why = "slapd did not start";
    return false;
  }
  ~Slapd() {
    if (m_Pid > 0) {
      kill(m_Pid, SIGTERM);
      WaitChild(m_Pid, 10000);
    }
  }
  std::string Dir() const { return m_Dir; }
  int LdapsPort() const { return m_Ldaps; }
  int LdapPort() const { return m_Ldap; }

 private:
  // Binds to port 0, notes the number the system chose and closes the socket again, so that slapd
  // can bind it by number.
  static int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
  }
  // A completed connect is enough; nothing is sent, and the connection is closed at once.
  static bool Listening(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
  }
  bool Certificates() {
    const std::string d = m_Dir;
    WriteFile(d + "/server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    const std::vector<std::string> key = {"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                                          "ec_paramgen_curve:P-256", "-out"};
    // Takes the argument list by value, so key stays unchanged and serves for both key files; it
    // ends in "-out", and the path added here completes it.
    auto with = [](std::vector<std::string> argv, const std::string& last) {
      argv.push_back(last);
      return argv;
    };
    return Run(with(key, d + "/ca.key")) == 0 && Run(with(key, d + "/server.key")) == 0 &&
           Run({"/usr/bin/openssl", "req", "-x509", "-new", "-key", d + "/ca.key", "-days", "2", "-subj",
                "/CN=Test Directory CA", "-out", d + "/ca.pem"}) == 0 &&
           Run({"/usr/bin/openssl", "req", "-new", "-key", d + "/server.key", "-subj", "/CN=localhost", "-out",
                d + "/server.csr"}) == 0 &&
           Run({"/usr/bin/openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
                d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext", "-out",
                d + "/server.pem"}) == 0;
  }
  // Creates the database directory first, since slapd's mdb backend does not make it. In the LDIF
  // a blank line ends an entry, and parents come before their children: dc=test, then ou=people,
  // then alice.
  bool Configure() {
    const std::string d = m_Dir;
    mkdir((d + "/db").c_str(), 0700);
    return WriteFile(d + "/slapd.conf",
                     "include /etc/ldap/schema/core.schema\n"
                     "include /etc/ldap/schema/cosine.schema\n"
                     "include /etc/ldap/schema/inetorgperson.schema\n"
                     "pidfile " + d + "/slapd.pid\n"
                     "modulepath /usr/lib/ldap\n"
                     "moduleload back_mdb\n"
                     "TLSCACertificateFile " + d + "/ca.pem\n"
                     "TLSCertificateFile " + d + "/server.pem\n"
                     "TLSCertificateKeyFile " + d + "/server.key\n"
                     "database mdb\n"
                     "maxsize 10485760\n"
                     "suffix \"dc=test\"\n"
                     "rootdn \"cn=admin,dc=test\"\n"
                     "directory " + d + "/db\n") &&
           WriteFile(d + "/data.ldif",
                     "dn: dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: test\no: test\n\n"
                     "dn: ou=people,dc=test\nobjectClass: organizationalUnit\nou: people\n\n"
                     "dn: uid=alice,ou=people,dc=test\nobjectClass: inetOrgPerson\nuid: alice\ncn: Alice\nsn: A\n"
                     "userPassword: " + std::string(kUserPassword) + "\n");
  }

  std::string m_Dir;
  int m_Ldaps = 0;
  int m_Ldap = 0;
  // Stays -1 while no server is running, and then the destructor has nothing to stop.
  pid_t m_Pid = -1;
};

}  // namespace

TEST(ZRDirectoryLogin, BindsOverTlsToARealDirectory) {
  if (access(Slapd::kBinary, X_OK) != 0) GTEST_SKIP() << "slapd is not installed";
  Slapd slapd;
  std::string why;
  if (!slapd.Start(&why)) GTEST_SKIP() << why;
  ZRLdapAuthenticator directory({"uid=%u,ou=people,dc=test", slapd.Dir() + "/ca.pem", 10});
  // By address: libldap checks "localhost" against the machine's own name.
  std::string ldaps = "ldaps://127.0.0.1:" + std::to_string(slapd.LdapsPort());
  std::string startTls = "ldap://127.0.0.1:" + std::to_string(slapd.LdapPort());
  EXPECT_TRUE(directory.Authenticate("alice", "", Slapd::kUserPassword, ldaps.c_str(), ""));
  EXPECT_TRUE(directory.Authenticate("alice", "", Slapd::kUserPassword, startTls.c_str(), ""));
  EXPECT_FALSE(directory.Authenticate("alice", "", "wrong", ldaps.c_str(), ""));
  // The password is right but belongs to alice; the directory has no entry for bob.
  EXPECT_FALSE(directory.Authenticate("bob", "", Slapd::kUserPassword, ldaps.c_str(), ""));
  EXPECT_FALSE(directory.Authenticate("alice", "", "", ldaps.c_str(), "")) << "no anonymous bind";
  // The certificate must verify: without the test CA it does not.
  ZRLdapAuthenticator untrusted({"uid=%u,ou=people,dc=test", "", 10});
  EXPECT_FALSE(untrusted.Authenticate("alice", "", Slapd::kUserPassword, ldaps.c_str(), ""));
  EXPECT_FALSE(untrusted.Authenticate("alice", "", Slapd::kUserPassword, startTls.c_str(), ""));
  // Through the users table, with this directory set as the one in force.
  ZRSetDomainAuthenticator(&directory);
  EXPECT_TRUE(ZRLocalUsersPop3::ZRCheckDomainCredentials("alice", "", Slapd::kUserPassword, ldaps.c_str(), ""));
  // The setter was given the address of a local object, so it is taken back before that object is
  // destroyed.
  ZRSetDomainAuthenticator(nullptr);
}
