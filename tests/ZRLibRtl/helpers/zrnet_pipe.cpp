// Writes to a socket whose peer has gone, with a plain write(2) as OpenSSL
// does: a program that loads the run-time library must survive it.
// Exit 0 when the write failed with EPIPE and the process lives on.
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "ZRRtlNet.h"

int main() {
  // Reference the library so it is loaded as in every program of the suite.
  if (ZRHtoNS(1) == 0) return 3;
  int fd[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) return 2;
  close(fd[1]);
  ssize_t n = write(fd[0], "x", 1);
  return (n == -1 && errno == EPIPE) ? 0 : 1;
}
