/* Preloaded into the GPS harness: the module's calls of read, write, open,
 * send, recv, sem_wait, epoll_ctl and epoll_wait fail with EINTR at random,
 * as when a signal arrives in the middle of each, without doing anything.
 * Only calls made from the module itself (gps.corvane.so) are failed; the
 * harness's own input and output go through untouched. One call in
 * CORVANE_EINTR_ONE_IN (default 2) fails. At exit the number of failures
 * made, per call, is told on stderr:
 *   eintr-fault: read=N write=N open=N send=N recv=N sem_wait=N epoll_ctl=N epoll_wait=N */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { READ, WRITE, OPEN, SEND, RECV, SEM_WAIT, EPOLL_CTL, EPOLL_WAIT, CALLS };
static const char* const names[CALLS] = {"read", "write",    "open",      "send",
                                         "recv", "sem_wait", "epoll_ctl", "epoll_wait"};
static unsigned long failed[CALLS];
static uint64_t state = 0x9e3779b97f4a7c15u;

static struct link_map* main_map;
static struct link_map* own_map;

static struct link_map* map_of(void* address) {
    Dl_info info;
    struct link_map* map = NULL;
    if (!dladdr1(address, &info, (void**)&map, RTLD_DL_LINKMAP)) return NULL;
    return map;
}

__attribute__((constructor)) static void find_maps(void) {
    void* program = dlopen(NULL, RTLD_NOW);
    if (program) dlinfo(program, RTLD_DI_LINKMAP, &main_map);
    own_map = map_of((void*)find_maps);
    /* Loads the unwinder now rather than inside a failing call. */
    void* frames[2];
    backtrace(frames, 2);
}

/* Whether the call was made by the module: the first caller outside this
 * library and outside the program (where the sanitizers' own wrappers of
 * these calls live, and the harness, which never calls them directly) is
 * gps.corvane.so. */
static int from_module(void) {
    static __thread int inside;
    if (inside) return 0;
    inside = 1;
    void* frames[12];
    int count = backtrace(frames, 12);
    int found = 0;
    for (int i = 1; i < count; i++) {
        struct link_map* map = map_of(frames[i]);
        if (!map || map == own_map || map == main_map) continue;
        found = map->l_name && strstr(map->l_name, "gps.corvane.so") != NULL;
        break;
    }
    inside = 0;
    return found;
}

/* True when this call is to fail; the caller then returns -1 with EINTR. */
static int interrupt(int call) {
    static unsigned one_in;
    if (!from_module()) return 0;
    if (!one_in) {
        const char* text = getenv("CORVANE_EINTR_ONE_IN");
        one_in = text && atoi(text) > 0 ? (unsigned)atoi(text) : 2;
    }
    /* One shared generator: the module's threads draw from it in turn. */
    uint64_t x = __atomic_load_n(&state, __ATOMIC_RELAXED), next;
    do {
        next = x ^ (x << 13);
        next ^= next >> 7;
        next ^= next << 17;
    } while (!__atomic_compare_exchange_n(&state, &x, next, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    if ((next >> 32) % one_in != 0) return 0;
    __atomic_add_fetch(&failed[call], 1, __ATOMIC_RELAXED);
    errno = EINTR;
    return 1;
}

static void* real(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (interrupt(READ)) return -1;
    return ((ssize_t(*)(int, void*, size_t))real("read"))(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (interrupt(WRITE)) return -1;
    return ((ssize_t(*)(int, const void*, size_t))real("write"))(fd, buffer, count);
}

static int open_as(const char* name, const char* path, int flags, va_list args) {
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    return ((int (*)(const char*, int, ...))real(name))(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    if (interrupt(OPEN)) return -1;
    va_list args;
    va_start(args, flags);
    int fd = open_as("open", path, flags, args);
    va_end(args);
    return fd;
}

/* A 32-bit build with large-file support calls this name instead. */
int open64(const char* path, int flags, ...) {
    if (interrupt(OPEN)) return -1;
    va_list args;
    va_start(args, flags);
    int fd = open_as("open64", path, flags, args);
    va_end(args);
    return fd;
}

ssize_t send(int fd, const void* buffer, size_t count, int flags) {
    if (interrupt(SEND)) return -1;
    return ((ssize_t(*)(int, const void*, size_t, int))real("send"))(fd, buffer, count, flags);
}

ssize_t recv(int fd, void* buffer, size_t count, int flags) {
    if (interrupt(RECV)) return -1;
    return ((ssize_t(*)(int, void*, size_t, int))real("recv"))(fd, buffer, count, flags);
}

int sem_wait(sem_t* sem) {
    if (interrupt(SEM_WAIT)) return -1;
    return ((int (*)(sem_t*))real("sem_wait"))(sem);
}

int epoll_ctl(int epfd, int op, int fd, struct epoll_event* event) {
    if (interrupt(EPOLL_CTL)) return -1;
    return ((int (*)(int, int, int, struct epoll_event*))real("epoll_ctl"))(epfd, op, fd, event);
}

int epoll_wait(int epfd, struct epoll_event* events, int max, int timeout) {
    if (interrupt(EPOLL_WAIT)) return -1;
    return ((int (*)(int, struct epoll_event*, int, int))real("epoll_wait"))(epfd, events, max,
                                                                             timeout);
}

__attribute__((destructor)) static void tell(void) {
    char line[256];
    int n = snprintf(line, sizeof line, "eintr-fault:");
    for (int i = 0; i < CALLS; i++)
        n += snprintf(line + n, sizeof line - (size_t)n, " %s=%lu", names[i],
                      __atomic_load_n(&failed[i], __ATOMIC_RELAXED));
    n += snprintf(line + n, sizeof line - (size_t)n, "\n");
    ssize_t ignored = ((ssize_t(*)(int, const void*, size_t))real("write"))(2, line, (size_t)n);
    (void)ignored;
}
