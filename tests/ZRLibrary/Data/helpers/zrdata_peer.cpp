// A raw peer of the data server's socket, for tests that run it as another
// user:  zrdata_peer <socket>
// Connects and sends the hello. Exit code: the welcome's status as 0
// (S_OK), 10 (E_ACCESSDENIED), 11 (E_NOINTERFACE) or 12 (another); 3 when
// it cannot connect, 4 when nothing answers, 5 for a bad answer.
#include <cerrno>
#include <cstdio>
#include <string>

#include "ZRDataWire.h"
#include "ZRLocalSocket.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = zr::sys::LocalConnect(argv[1]);
  if (fd < 0) {
    printf("connect %d\n", errno);
    return 3;
  }
  std::string hello = ZRDataWire::HelloFrame();
  char header[4];
  std::string body;
  HRESULT status = 0;
  // A refusing server may answer and close before the hello is out.
  zr::sys::SendAll(fd, hello.data(), hello.size());
  if (!zr::sys::ReceiveAll(fd, header, 4)) {
    printf("no answer\n");
    return 4;
  }
  int64_t size = ZRDataWire::FrameSize(header, 4);
  if (size <= 4 || size > 64) return 5;
  body.resize(size_t(size) - 4);
  if (!zr::sys::ReceiveAll(fd, body.data(), body.size()) || !ZRDataWire::ReadWelcome(body, &status)) return 5;
  printf("0x%08x\n", unsigned(status));
  zr::sys::CloseFd(fd);
  if (status == S_OK) return 0;
  if (status == E_ACCESSDENIED) return 10;
  if (status == E_NOINTERFACE) return 11;
  return 12;
}
