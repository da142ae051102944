// TCP endpoints and connection checks (see ZRSocket.h).
#include "ZRSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLibTrace.h"
#include "ZRMem.h"
#include "ZRNetSys.h"
#include "ZRNetTables.h"
#include "ZRRtlNet.h"
#include "ZRSSLContext.h"
#include "ZRSSLFunctions.h"
#include "ZRSSLSession.h"
#include "ZRStreamInSocket.h"
#include "ZRStreamOutSocket.h"
#include "ZRSys.h"

namespace {

// Implements what listening and outgoing endpoints share: it fills the address structures,
// forwards reads and writes to two streams, and takes TLS, streams and socket down in a fixed
// order. The streams exist from construction on, so a derived class only has to open them on its
// connected socket. The static checks work on the client's address text alone and fetch tables and
// settings anew at each call. AddToBanned and RemoveFromBanned keep the row that TestBanned later
// judges.
constexpr const char* kAnyAddress = "0.0.0.0";

int SocketDebug() { return ZRGlobalPop3::GetInstance()->m_EnableSocketDebug; }

// Clears the whole field first, so the text is always terminated: one that is too long is cut to
// size-1 characters, and null gives an empty field. The size must be at least 1.
void CopyText(char* target, size_t size, const char* text) {
  memset(target, 0, size);
  if (text) strncpy(target, text, size - 1);
}

// Whether the abuse counter looks at this address at all.
// "Banned Treatment" 1 leaves the private networks alone, but not the
// machine itself unless it is an allowed host: a client on the same
// machine (a local proxy, a script) otherwise guesses passwords for ever.
bool BannedTreatmentCovers(const char* address) {
  const ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  if (smtp->m_BannedTreatment == 0 || !address || !*address) return false;
  if (smtp->m_BannedTreatment == 2) return true;
  // Every setting other than 0 and 2 comes here and is treated as 1.
  ZRAddressKind kind = ZRAddressKindOfText(address);
  if (kind == ZR_ADDRESS_LOOPBACK) return !ZRGetNetTables().IsAllowedHost(address);
  return kind != ZR_ADDRESS_UNSPECIFIED && kind != ZR_ADDRESS_BROADCAST && kind != ZR_ADDRESS_PRIVATE;
}

}  // namespace

// Both Init calls pass the any-address text, which InitEndpoint does not look up, so constructing
// an endpoint resolves no name.
ZRSocket::ZRSocket() : m_iBacklog(SOMAXCONN) {
  ZRLibCountUp(ZR_SHARE_KIND_SOCKET);
  InitLocal(0, kAnyAddress, false);
  InitRemote(0, kAnyAddress, false);
  m_pInput = std::make_unique<ZRStreamInSocket>(kStreamSize);
  m_pOutput = std::make_unique<ZRStreamOutSocket>(kStreamSize);
}

// The streams go while the session they may have been opened with still exists; CloseSocketConnect
// then finds them null and skips their Close.
ZRSocket::~ZRSocket() {
  ZRLibCountDown(ZR_SHARE_KIND_SOCKET);
  m_pInput.reset();
  m_pOutput.reset();
  CloseSocketConnect();
}

bool ZRSocket::Accept(int, const char*, bool) { return true; }
bool ZRSocket::Connect(int, const char*, bool, int, int, int, bool) { return true; }

// The qualified name reaches the base stream's overload even where the derived stream's own
// ReadLine hides it, and it bypasses virtual dispatch.
int ZRSocket::ReadLine(ZRBlock& block) { return m_pInput ? m_pInput->ZRStreamIn::ReadLine(block) : -1; }
int ZRSocket::ReadLine(ZRMem& line) { return m_pInput ? m_pInput->ZRStreamIn::ReadLine(line) : -1; }
int ZRSocket::ReadLine(char* buffer, int size) { return m_pInput ? m_pInput->ReadLine(buffer, size) : -1; }
int ZRSocket::ReadBlock(char* buffer, int size) { return m_pInput ? m_pInput->ReadBlock(buffer, size) : -1; }
int ZRSocket::ReadDirect(char* buffer, int size) { return m_pInput ? m_pInput->ReadAvailable(buffer, size) : -1; }
int ZRSocket::ReadFixed(char* buffer, int size) { return m_pInput ? m_pInput->ReadFixed(buffer, size) : -1; }
int ZRSocket::WriteLine(ZRMem& text) { return m_pOutput ? m_pOutput->ZRStreamOut::WriteLine(text) : -1; }
int ZRSocket::WriteLine(const char* text) { return m_pOutput ? m_pOutput->WriteLine(text) : -1; }
int ZRSocket::WriteBlock(const char* data, int size) { return m_pOutput ? m_pOutput->WriteBlock(data, size) : -1; }
int ZRSocket::WriteDirect(const char* data, int size) { return m_pOutput ? m_pOutput->Write(data, size) : -1; }

// Writes only the address part, and only on success: family and port stay as the caller set them,
// and a failed lookup changes nothing.
bool ZRSocket::Resolve(const char* host, sockaddr_in* address) {
  in_addr found{};
  if (!ZRGetNetTables().GetHostByName(host, &found)) return false;
  address->sin_addr = found;
  return true;
}

void ZRSocket::InitEndpoint(sockaddr_in* endpoint, int* portField, std::string* text, int port, const char* host,
                            bool implicitTLS) {
  *portField = port;
  *text = host ? host : "";
  // One flag serves the whole endpoint, as do the W3C server fields below, so the later of
  // InitLocal and InitRemote decides them.
  m_bImplicitTLS = implicitTLS;
  memset(endpoint, 0, sizeof(*endpoint));
  endpoint->sin_family = AF_INET;
  endpoint->sin_port = htons(static_cast<uint16_t>(port));
  endpoint->sin_addr.s_addr = htonl(INADDR_ANY);
  char own[256];
  ZRGetLocalHostname(own, sizeof(own));
  if (!text->empty() && *text != kAnyAddress && strcasecmp(text->c_str(), own) != 0) {
    sockaddr_in resolved = *endpoint;
    if (Resolve(text->c_str(), &resolved)) *endpoint = resolved;
  }
  CopyText(m_W3C.m_szServerAddress, sizeof(m_W3C.m_szServerAddress), text->c_str());
  m_W3C.m_iServerPort = port;
  if (implicitTLS) CopyText(m_W3C.m_szSsl, sizeof(m_W3C.m_szSsl), "SSL");
}

void ZRSocket::InitLocal(int port, const char* address, bool implicitTLS) {
  InitEndpoint(&m_Local, &m_iLocalPort, &m_LocalAddress, port, address, implicitTLS);
}

void ZRSocket::InitRemote(int port, const char* host, bool implicitTLS) {
  InitEndpoint(&m_Remote, &m_iRemotePort, &m_RemoteHost, port, host, implicitTLS);
}

void ZRSocket::SetInpDelimiters(const char* delimiters) {
  if (m_pInput) m_pInput->SetInpDelimiters(delimiters);
}
const char* ZRSocket::GetInpDelimiters() const { return m_pInput ? m_pInput->GetInpDelimiters() : nullptr; }
void ZRSocket::SetRemoveNullChars(bool input, bool output) {
  SetRemoveNullCharsInput(input);
  SetRemoveNullCharsOutput(output);
}
void ZRSocket::SetRemoveNullCharsInput(bool on) {
  if (m_pInput) m_pInput->SetRemoveNullChars(on);
}
bool ZRSocket::GetRemoveNullCharsInput() const { return m_pInput && m_pInput->GetRemoveNullChars(); }
void ZRSocket::SetRemoveNullCharsOutput(bool on) {
  if (m_pOutput) m_pOutput->SetRemoveNullChars(on);
}
bool ZRSocket::GetRemoveNullCharsOutput() const { return m_pOutput && m_pOutput->GetRemoveNullChars(); }

// Failures are logged only when debugging is above 1 and never change the result, so a caller may
// drop its handle in any case.
bool ZRSocket::CloseOneSocket(int handle) {
  if (handle == -1) return true;
  const char* where = "ZRSocket::CloseOneSocket";
  bool debug = SocketDebug() > 1;
  if (debug) ZRLibWriteLog(__FILE__, __LINE__, where, "SCK: Socket Close #%05d", handle);
  // The shutdown stands left of the && so that it runs at every debug level; only the logging
  // depends on the setting.
  if (!zr::sys::ShutdownSocket(handle) && debug) {
    WriteLogWSAErrorDll(__FILE__, __LINE__, where, "SCK: Shutdown");
    ZRLibWriteLog(__FILE__, __LINE__, where, "SCK: Socket Shutdown #%05d", handle);
  }
  // Done before the close, while the number still belongs to this socket: afterwards the system
  // may give the same number to another thread.
  PurifyRemoveSocket(handle, __FILE__, __LINE__);
  if (!zr::sys::CloseSocket(handle) && debug) {
    WriteLogWSAErrorDll(__FILE__, __LINE__, where, "SCK: Close");
    ZRLibWriteLog(__FILE__, __LINE__, where, "SCK: Socket Close #%05d", handle);
  }
  return true;
}

// May be called repeatedly: a handle of -1, a missing session and missing streams are each
// skipped. The session's Shutdown comes before the close because close_notify still has to travel
// over the socket.
bool ZRSocket::CloseSocketConnect() {
  // The watchdog lets go of the socket before its number can be reused.
  m_ReadLimit.Disarm();
  // The stored value describes the socket being closed. If 30 were kept, LimitReads(30) on the
  // next connection would take the time-out as already set and skip it.
  m_iReadTimeOut = 0;
  if (m_pSession) m_pSession->Shutdown();
  if (m_pInput) m_pInput->Close();
  if (m_pOutput) m_pOutput->Close();
  CloseOneSocket(m_iConnectSocket);
  m_iConnectSocket = -1;
  // The session goes before the context, which must outlive it.
  m_pSession.reset();
  m_pContext.reset();
  return true;
}

void ZRSocket::LimitReads(int seconds) {
  m_ReadLimit.Disarm();
  // The former limit is already gone here, so 0 or a negative value just ends it. The receive
  // time-out an earlier call put on the socket stays in force.
  if (m_iConnectSocket < 0 || seconds <= 0) return;
  // One read waits no longer than the whole reply may.
  if (seconds != m_iReadTimeOut && zr::sys::SetReceiveTimeOut(m_iConnectSocket, int64_t(seconds) * 1000))
    m_iReadTimeOut = seconds;
  // The receive time-out starts afresh with each read, so it cannot bound a whole reply: with 60
  // seconds, a peer sending one byte every 50 would never trip it. The deadline armed here ends
  // that wait.
  m_ReadLimit.Arm(m_iConnectSocket, seconds, ZRSocketDeadline::Clock::kSuite);
}

bool ZRSocket::SetWriteTimeOut(int seconds) {
  return m_iConnectSocket >= 0 && seconds > 0 && zr::sys::SetSendTimeOut(m_iConnectSocket, int64_t(seconds) * 1000);
}

// --- connection checks ---------------------------------------------------------

bool ZRSocket::TestActions(const char* address, bool* banned, bool* spam) {
  bool isBanned = false, isSpam = false;
  if (address && *address) {
    std::string actions = ZRGetNetTables().RangeActions(address);
    // Only the first 63 action letters count; a B or S after them is not seen.
    if (actions.size() > 63) actions.resize(63);
    isBanned = actions.find('B') != std::string::npos;
    isSpam = actions.find('S') != std::string::npos;
    if (isBanned)
      ZRLibWriteLog(__FILE__, __LINE__, "ZRSocket::TestActions", "SCK: Address has been Banned <%s>", address);
    if (isSpam)
      ZRLibWriteLog(__FILE__, __LINE__, "ZRSocket::TestActions",
                    "SCK: Address <%s> is Considered as Spam and is Banned", address);
  }
  // Either result pointer may be null; the return value covers both.
  if (banned) *banned = isBanned;
  if (spam) *spam = isSpam;
  return isBanned || isSpam;
}

bool ZRSocket::TestDeniedHost(const char* address) {
  if (!address || !*address) return false;
  ZRNetTables& tables = ZRGetNetTables();
  // The allowed hosts win: an address in both tables passes.
  if (tables.IsAllowedHost(address)) return false;
  if (!tables.IsDeniedHost(address)) return false;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSocket::TestDeniedHost", "SCK: Denied Host <%s>", address);
  return true;
}

bool ZRSocket::TestBanned(const char* address) {
  if (!BannedTreatmentCovers(address)) return false;
  ZRNetTables::BannedRow row;
  if (!ZRGetNetTables().FindBanned(address, &row)) return false;
  const ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  int64_t now = zr::sys::Now();
  int64_t validity = smtp->m_BannedValidity;
  int32_t most = smtp->m_BannedMaxCount;
  // Failures that all fell within one second count as that second's: a
  // burst is the fastest abuse there is, never none.
  int64_t elapsed = std::max<int64_t>(now - row.startDate, 1);
  // A ban needs more than the allowed count and ends once the validity has passed since startDate.
  // Beyond this line the rate below is always met: with 10 allowed in 600 seconds, 11 abuses after
  // 300 seconds give 0.037 a second against 0.017. The test for a validity of 0 also keeps the
  // division defined.
  if (validity <= 0 || most <= 0 || row.abuses <= most || elapsed >= validity) return false;
  // Abuses per second over the window against the allowed rate.
  return double(row.abuses) / double(elapsed) >= double(most) / double(validity);
}

void ZRSocket::AddToBanned(const char* address) {
  if (!BannedTreatmentCovers(address)) return;
  int64_t now = zr::sys::Now();
  int64_t validity = ZRGlobalSmtp::GetInstance()->m_BannedValidity;
  // The count is raised inside the callback, on the row as the table holds it, so that two
  // failures at the same moment do not both start from the same old number.
  ZRGetNetTables().UpdateBanned(address, [&](ZRNetTables::BannedRow& row, bool exists) {
    // Measured from the last failure, not the first: with a validity of 600, failures at 0, 500
    // and 1000 seconds count as 3 and startDate stays 0. A gap of 600 or more starts again at 1.
    if (exists && now < row.lastDate + validity) {
      ++row.abuses;
    } else {
      row.startDate = now;
      row.abuses = 1;
    }
    row.lastDate = now;
    return true;
  });
}

void ZRSocket::RemoveFromBanned(const char* address) {
  // Tests only that the treatment is on, not whether it covers the address, so a row counted under
  // setting 2 can still be cleared under setting 1.
  if (ZRGlobalSmtp::GetInstance()->m_BannedTreatment == 0 || !address || !*address) return;
  int64_t now = zr::sys::Now();
  ZRGetNetTables().UpdateBanned(address, [&](ZRNetTables::BannedRow& row, bool exists) {
    if (!exists) return false;
    row.abuses = 0;
    row.startDate = now;
    row.lastDate = now;
    return true;
  });
}

bool ZRSocket::TestDnsBL(const char* address, int enabled, char* report, int reportSize) {
  if (enabled == 0 || !report || reportSize < 1) return false;
  // Cleared before the address is tested, so an empty address leaves an empty report and not the
  // caller's old text.
  memset(report, 0, size_t(reportSize));
  if (!address || !*address) return false;
  if (!ZRGetNetTables().CheckDnsBL(address, report, size_t(reportSize))) return false;
  // The report came from a name server: it goes into a reply line, so no
  // control character of it may reach the peer, and it stays short.
  report[reportSize - 1] = 0;
  size_t length = strnlen(report, size_t(reportSize));
  // The smaller of buffer and kReportSize decides: 200 characters in a buffer of 512 are cut to
  // 127, while a buffer of 64 holds 63 at most.
  if (length > size_t(kReportSize - 1)) length = kReportSize - 1;
  report[length] = 0;
  for (size_t i = 0; i < length; ++i) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and be
    // blanked as control characters. A CR or LF left in would split the reply line.
    unsigned char c = static_cast<unsigned char>(report[i]);
    if (c < 0x20 || c == 0x7f) report[i] = ' ';
  }
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSocket::TestDnsBL", "SCK: Address <%s> considered as a Spammer by DNSBL",
                address);
  return true;
}

int ZRSocket::GetSSLErrorText(const char* operation, int size, char* text, ssl_st* connection, int result) {
  return ZRSSLErrorText(operation, size, text, connection, result);
}
