// Fuzz target of the FTP client's reply reading: the input is everything a
// server sends on the control connection. A server thread on 127.0.0.1
// accepts the client, sends the input, closes its sending side and reads
// until the client is gone. The client greets, logs in and runs the commands
// that read something out of their replies; none opens a data connection.
// The input also goes through the passive reply parser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FtpClient.h"

namespace {

struct Server {
  int listener = -1;
  uint16_t port = 0;
  sem_t start;
  sem_t done;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

void* Serve(void* arg) {
  auto* s = static_cast<Server*>(arg);
  for (;;) {
    sem_wait(&s->start);
    const int fd = accept(s->listener, nullptr, nullptr);
    if (fd >= 0) {
      size_t sent = 0;
      while (sent < s->size) {
        const ssize_t n = send(fd, s->data + sent, s->size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(fd, SHUT_WR);
      char sink[512];
      while (recv(fd, sink, sizeof(sink), 0) > 0) {
      }
      close(fd);
    }
    sem_post(&s->done);
  }
  return nullptr;
}

Server* Start() {
  auto* s = new Server;
  s->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(s->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s->listener, 4) != 0 ||
      getsockname(s->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    __builtin_trap();
  s->port = ntohs(address.sin_port);
  sem_init(&s->start, 0, 0);
  sem_init(&s->done, 0, 0);
  pthread_t thread;
  pthread_create(&thread, nullptr, Serve, s);
  pthread_detach(thread);
  return s;
}

void Check(const FtpClient& client) {
  const char* reply = client.LastReply();
  if (reply == nullptr || strnlen(reply, 256) >= 256) __builtin_trap();
  if (client.Code() < -13 || client.Code() > 999) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = Start();
  if (size > 32768) return 0;  // fits the socket buffers: the server never waits

  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t address = 0;
  uint16_t port = 0;
  FtpParsePassiveReply(text.c_str(), &address, &port);

  server->data = data;
  server->size = size;
  sem_post(&server->start);
  {
    FtpClient client;
    client.SetIdleWait(2000, nullptr, nullptr);
    const std::string host = "127.0.0.1:" + std::to_string(server->port);
    if (client.Connect(host.c_str(), 2000)) {
      char buffer[64];
      uint64_t bytes = 0;
      client.Login("user", "password");
      Check(client);
      client.CurrentDir(buffer, sizeof(buffer));
      Check(client);
      client.System(buffer, sizeof(buffer));
      Check(client);
      client.ModTime("f", buffer, sizeof(buffer));
      Check(client);
      client.Size("f", 'I', &bytes);
      Check(client);
      client.Rename("a", "b");
      Check(client);
      client.Raw("NOOP", '2');
      Check(client);
      client.Quit();
    }
    Check(client);
  }
  sem_wait(&server->done);
  return 0;
}
