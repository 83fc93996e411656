// Stand-in for the platform's service manager daemon. It hosts the services
// of a table file (see service_table.h) and answers lookups, listings and
// calls on the Unix-domain socket named by CORVANE_SERVICEMANAGER_SOCKET.
//
//   servicemanager [--record FILE] TABLE
//
// Prints "servicemanager: ready on PATH" once it accepts connections and
// runs until SIGTERM or SIGINT. With --record, every transaction it
// receives is appended to FILE as one line before it is answered.
#include <binder/Transport.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service_directory.h"
#include "service_table.h"

namespace {

using android::transport::UniqueFd;
namespace transport = android::transport;

constexpr size_t kMaxClients = 64;
constexpr size_t kMaxTableBytes = 1 << 20;
// A client that stops reading its replies is dropped after this long
// instead of stalling every other client.
constexpr int kSendTimeoutSeconds = 5;

volatile sig_atomic_t gStop = 0;

void onStopSignal(int) {
    gStop = 1;
}

bool readTable(const char* path, std::string* text) {
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buf, size_t(n));
        if (text->size() > kMaxTableBytes) {
            errno = EFBIG;
            return false;
        }
    }
}

UniqueFd listenAt(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return UniqueFd();
    // A socket file left by a daemon that died is stale; one that still
    // answers belongs to a running daemon and is left alone.
    if (transport::connectTo(path).get() >= 0) {
        errno = EADDRINUSE;
        return UniqueFd();
    }
    unlink(path.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), 16) != 0)
        return UniqueFd();
    return fd;
}

struct Client {
    UniqueFd fd;
    std::vector<uint8_t> pending;  // bytes of frames not yet complete
};

// Answers every complete frame in the client's buffer. False when the
// client sent a malformed frame or cannot take its reply: it is dropped.
bool serveFrames(Client& client, servicemanager::ServiceDirectory& directory) {
    while (client.pending.size() >= transport::kRequestHeaderSize) {
        transport::Request request;
        uint32_t size = 0;
        if (!transport::decodeRequestHeader(client.pending.data(), &request, &size)) return false;
        size_t frame = transport::kRequestHeaderSize + size;
        if (client.pending.size() < frame) return true;
        request.data.assign(client.pending.begin() + transport::kRequestHeaderSize,
                            client.pending.begin() + ptrdiff_t(frame));
        client.pending.erase(client.pending.begin(), client.pending.begin() + ptrdiff_t(frame));
        std::vector<uint8_t> reply = transport::encodeReply(directory.handle(request));
        if (!transport::sendFull(client.fd.get(), reply.data(), reply.size())) return false;
    }
    return true;
}

bool readFrom(Client& client) {
    uint8_t buf[65536];
    ssize_t n;
    do {
        n = read(client.fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    client.pending.insert(client.pending.end(), buf, buf + n);
    return true;
}

void acceptClient(int listenFd, std::vector<Client>& clients) {
    UniqueFd fd(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.get() < 0 || clients.size() >= kMaxClients) return;  // closed at once
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    clients.push_back(Client{std::move(fd), {}});
}

int serve(int listenFd, servicemanager::ServiceDirectory& directory) {
    sigset_t blocked, during_poll;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // The stop signals are let in only while waiting, so none is lost
    // between the check of gStop and the wait.
    sigprocmask(SIG_BLOCK, &blocked, &during_poll);
    sigdelset(&during_poll, SIGTERM);
    sigdelset(&during_poll, SIGINT);

    std::vector<Client> clients;
    while (!gStop) {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
        for (const auto& c : clients) fds.push_back({c.fd.get(), POLLIN, 0});
        int n = ppoll(fds.data(), fds.size(), nullptr, &during_poll);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            perror("servicemanager: poll");
            return 1;
        }
        // Clients first, by index, before any new one shifts the vector.
        for (size_t i = clients.size(); i-- > 0;) {
            if (!fds[i + 1].revents) continue;
            if (!readFrom(clients[i]) || !serveFrames(clients[i], directory))
                clients.erase(clients.begin() + ptrdiff_t(i));
        }
        if (fds[0].revents & POLLIN) acceptClient(listenFd, clients);
    }
    return 0;
}

int usage() {
    fprintf(stderr, "usage: servicemanager [--record FILE] TABLE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* recordPath = nullptr;
    const char* tablePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--record") == 0 && i + 1 < argc)
            recordPath = argv[++i];
        else if (argv[i][0] != '-' && !tablePath)
            tablePath = argv[i];
        else
            return usage();
    }
    if (!tablePath) return usage();

    std::string text, error;
    std::vector<servicemanager::ServiceEntry> services;
    if (!readTable(tablePath, &text)) {
        fprintf(stderr, "servicemanager: %s: %s\n", tablePath, strerror(errno));
        return 1;
    }
    if (!servicemanager::parseServiceTable(text, &services, &error)) {
        fprintf(stderr, "servicemanager: %s: %s\n", tablePath, error.c_str());
        return 1;
    }
    UniqueFd record;
    if (recordPath) {
        record.reset(open(recordPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (record.get() < 0) {
            fprintf(stderr, "servicemanager: %s: %s\n", recordPath, strerror(errno));
            return 1;
        }
    }
    servicemanager::ServiceDirectory directory(std::move(services), [&](const std::string& l) {
        if (record.get() < 0) return;
        std::string line = l + "\n";
        transport::writeFull(record.get(), line.data(), line.size());
    });

    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    std::string path = transport::socketPath();
    UniqueFd listenFd = listenAt(path);
    if (listenFd.get() < 0) {
        fprintf(stderr, "servicemanager: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    printf("servicemanager: ready on %s\n", path.c_str());
    fflush(stdout);
    int status = serve(listenFd.get(), directory);
    unlink(path.c_str());
    return status;
}
