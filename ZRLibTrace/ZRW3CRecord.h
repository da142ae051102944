// ZRW3CRecord: what a protocol session hands to the journal writer for one
// W3C extended-format line (WriteW3CDll).
//
// Owned and embedded by the caller (each thread and service holds one,
// zeroed when built). The texts behind the pointer fields belong to the
// caller and must stay valid until the write returns. ResetW3CDll clears
// the request part (method, uri, user, the four texts) and keeps the
// connection part (addresses, ports, SSL/TLS marks) and the status.
// Not locked: one session fills and writes its own record.
#pragma once

#include <cstdint>

struct ZRW3CRecord {
  uint64_t m_Reserved;             // never written or printed
  char m_szClientAddress[64];      // c-ip
  int32_t m_iClientPort;           // c-ip ":port" when 1 or more
  char m_szServerAddress[64];      // s-ip
  int32_t m_iServerPort;           // s-ip ":port" when 1 or more
  char m_szSsl[8];                 // x-ssl: "SSL" on an implicit-TLS connection
  char m_szTls[8];                 // x-tls: "TLS" once STARTTLS succeeded
  char m_szUser[64];               // x-user: the authenticated user
  const char* m_pMethod;           // cs-method: command or event word
  int32_t m_iReserved1;
  const char* m_pUri;              // cs-uri-stem: the request argument
  int32_t m_iReserved2;
  int32_t m_iReserved3;
  char m_szStatus[16];             // sc-status
  const char* m_pText1;            // x-text1 .. x-text4: free texts
  const char* m_pText2;
  const char* m_pText3;
  const char* m_pText4;
};
