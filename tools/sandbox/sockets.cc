#include "sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace drova::sandbox {

namespace {

// findSocket gives the descriptor of this process's TCP connection with the
// given peer, or -1.
int findSocket(const std::string& peer, int peer_port, int local_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    sockaddr_in a{}, b{};
    socklen_t la = sizeof a, lb = sizeof b;
    int sock = static_cast<int>(fd);
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&a), &la) != 0 || a.sin_family != AF_INET) {
      continue;
    }
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&b), &lb) != 0) continue;
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    if (ntohs(a.sin_port) == peer_port && ntohs(b.sin_port) == local_port && peer == ip) {
      found = sock;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

// ResetConnection aborts the connection with a TCP reset: with a zero linger
// the socket's last close sends RST, and the descriptor number stays taken by
// a stand-in so the library's own write fails and its close stays harmless.
bool ResetConnection(const std::string& peer, int peer_port, int local_port) {
  int fd = findSocket(peer, peer_port, local_port);
  if (fd < 0) return false;
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  int stand_in = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (stand_in < 0) return false;
  dup2(stand_in, fd);
  close(stand_in);
  return true;
}

// ShutdownClients ends every connection accepted on `port`: the library only
// notices a stop between requests, and would otherwise wait out each idle
// kept-alive connection. shutdown, not close, leaves the descriptors to their
// owner.
void ShutdownClients(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    int sock = static_cast<int>(fd);
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, lp = sizeof peer;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &lp) == 0) shutdown(sock, SHUT_RDWR);
  }
  closedir(dir);
}

}  // namespace drova::sandbox
