// soak.exe: the programs of the soak run, plain Windows Sockets 1.1 programs bound by name to
// the wsock32.dll beside them. Each writes its port to PORTFILE once it listens.
//
//   soak thread-server PORTFILE   blocking accept in the main thread, a new thread for every
//                                 connection: reads "GET /SIZE ...\r\n\r\n", answers with one
//                                 send of a header and SIZE pattern bytes, closes; "/quit" ends
//   soak select-server PORTFILE   one thread, select over the listener and every connection,
//                                 echoes what each sends until it ends its sending
//   soak echo PORT THREADS COUNT SIZE   THREADS threads, each COUNT times: connect to
//                                 127.0.0.1:PORT, send SIZE bytes, read them back, compare,
//                                 close; prints "echo ok N" or what went wrong (exit 1)
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

// Exit code for a bad command line, kept apart from 1, which the programs return when a run fails.
constexpr int kExitUsage = 2;
constexpr int kMaxAnswer = 8 * 1024 * 1024;
constexpr int kMaxThreads = 256;
constexpr int kHeaderMax = 4096;
constexpr int kAnswerLimitMs = 10000;

// What the answer of SIZE bytes holds at `at`: the reader checks every byte of it.
inline char PatternByte(int size, int at) {
    // Since 131 is odd, the first term alone would repeat every 256 bytes; adding at >> 8 shifts
    // each following block by one, so a lost or doubled block shows. For size 10 and at 300: 39300
    // + 70 + 1 = 39371, and its low byte is 203.
    return char((at * 131 + size * 7 + (at >> 8)) & 0xFF);
}

// Port zero is left in the address, so bind picks a free port and getsockname reads back which one
// it was. Returns INVALID_SOCKET when the socket cannot be set up or the port file cannot be
// opened.
SOCKET ListenOn(const char *portFile) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    int length = sizeof address;
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 5) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        fprintf(stderr, "cannot listen: %d\n", WSAGetLastError());
        return INVALID_SOCKET;
    }
    // Whole or not at all: the driver reads it as soon as it exists.
    char partial[MAX_PATH + 8];
    snprintf(partial, sizeof partial, "%s.part", portFile);
    FILE *out = fopen(partial, "w");
    if (!out)
        return INVALID_SOCKET;
    fprintf(out, "%u\n", unsigned(ntohs(address.sin_port)));
    fclose(out);
    MoveFileExA(partial, portFile, MOVEFILE_REPLACE_EXISTING);
    return listener;
}

// send may take fewer bytes than offered, so the pointer and the remaining size move on by what it
// took. A size of 0 succeeds without calling send.
bool SendAll(SOCKET s, const char *data, int size) {
    while (size > 0) {
        int sent = send(s, data, size, 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

// ---- thread-server ----

volatile LONG quitAsked;

// The socket travels by value inside the thread's parameter, so nothing is shared with the
// accepting thread. This thread owns it and closes it on the way out.
DWORD WINAPI ServeOne(LPVOID parameter) {
    SOCKET s = SOCKET(reinterpret_cast<uintptr_t>(parameter));
    char header[kHeaderMax + 1];
    int have = 0;
    // The request may come in pieces. The whole header is searched after each recv, so a blank
    // line split over two of them is still found. The buffer has one byte more than the limit for
    // the closing zero. If the client stops early, what has come is parsed as it is.
    while (have < kHeaderMax) {
        int got = recv(s, header + have, kHeaderMax - have, 0);
        if (got <= 0)
            break;
        have += got;
        header[have] = '\0';
        if (strstr(header, "\r\n\r\n"))
            break;
    }
    header[have] = '\0';
    // -1 means no size was asked for, which keeps the answer branch below from running.
    int size = -1;
    // Tested before the general form, because "GET /quit" also begins with "GET /" and atoi would
    // make it size 0. atoi stops at the first character that is no digit, so "GET /100 HTTP/1.0"
    // gives 100.
    if (strncmp(header, "GET /quit", 9) == 0)
        InterlockedExchange(&quitAsked, 1);
    else if (strncmp(header, "GET /", 5) == 0)
        size = atoi(header + 5);
    if (size >= 0 && size <= kMaxAnswer) {
        // One send of the whole answer, as a simple file server makes it.
        std::vector<char> answer(size_t(size) + 128);
        // The header goes into the 128 spare bytes. For size 100 it is 40 bytes long, so the
        // pattern starts at index 40, over the zero snprintf wrote there, and the total is 140.
        int head =
            snprintf(answer.data(), 128, "HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n", size);
        for (int i = 0; i < size; i++)
            answer[size_t(head + i)] = PatternByte(size, i);
        int total = head + size;
        int sent = send(s, answer.data(), total, 0);
        if (sent != total)
            fprintf(stderr, "send of %d gave %d (%d)\n", total, sent, WSAGetLastError());
    } else if (!quitAsked) {
        // The array's closing zero is not sent. A quit request gets no answer at all, only the
        // close.
        const char bad[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
        SendAll(s, bad, int(sizeof bad - 1));
    }
    closesocket(s);
    return 0;
}

// The quit flag is looked at between accepts, not while accept blocks. The count takes in every
// connection that got a thread, the one asking to quit too.
int ThreadServer(const char *portFile) {
    SOCKET listener = ListenOn(portFile);
    if (listener == INVALID_SOCKET)
        return 1;
    unsigned long served = 0;
    while (!quitAsked) {
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            fprintf(stderr, "accept failed: %d\n", WSAGetLastError());
            return 1;
        }
        // From here the worker owns the socket; only when no thread could be made is it closed
        // here.
        HANDLE worker =
            CreateThread(nullptr, 0, ServeOne, reinterpret_cast<LPVOID>(uintptr_t(s)), 0, nullptr);
        if (!worker) {
            closesocket(s);
            continue;
        }
        // Closing the handle does not end the thread, it only gives up the means to wait for it.
        CloseHandle(worker);
        served++;
    }
    closesocket(listener);
    printf("served %lu\n", served);
    return 0;
}

// ---- select-server ----

int SelectServer(const char *portFile) {
    SOCKET listener = ListenOn(portFile);
    if (listener == INVALID_SOCKET)
        return 1;
    std::vector<SOCKET> open;
    std::vector<char> buffer(65536);
    unsigned long accepted = 0;
    for (;;) {
        // select overwrites the set with the sockets that are ready, so it is built anew each
        // round.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        for (SOCKET s : open)
            FD_SET(s, &readable);
        // Winsock ignores the first argument. With no timeout given, the call blocks until
        // something is readable.
        if (select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR) {
            fprintf(stderr, "select failed: %d\n", WSAGetLastError());
            return 1;
        }
        // A set holds FD_SETSIZE sockets and the listener takes one place. With a size of 64, a
        // new connection is accepted while at most 62 are open, making 63 plus the listener.
        if (FD_ISSET(listener, &readable) && open.size() < FD_SETSIZE - 1) {
            SOCKET s = accept(listener, nullptr, nullptr);
            if (s == INVALID_SOCKET) {
                fprintf(stderr, "accept failed: %d\n", WSAGetLastError());
                return 1;
            }
            // The new socket was not in the set select saw, so the loop below passes over it and
            // it is served from the next round on.
            open.push_back(s);
            accepted++;
        }
        // The index moves on only when the entry stays: erasing shifts the next socket into the
        // same place.
        for (size_t i = 0; i < open.size();) {
            SOCKET s = open[i];
            bool done = false;
            if (FD_ISSET(s, &readable)) {
                int got = recv(s, buffer.data(), int(buffer.size()), 0);
                // Ends the server only when one recv yields exactly these four bytes; "quit" with
                // a line end after it is echoed like other data. Sockets still open are left to
                // the WSACleanup in main.
                if (got > 0 && got == 4 && memcmp(buffer.data(), "quit", 4) == 0) {
                    printf("accepted %lu\n", accepted);
                    return 0;
                }
                // 0 means the client ended its sending, a negative count an error. SendAll runs
                // only when there are bytes to echo.
                done = got <= 0 || !SendAll(s, buffer.data(), got);
            }
            if (done) {
                closesocket(s);
                open.erase(open.begin() + long(i));
            } else {
                i++;
            }
        }
    }
}

// ---- echo ----

struct EchoJob {
    // Each job belongs to one thread while it runs; Echo reads the results after waiting for the
    // threads.
    unsigned short port;
    int count;
    int size;
    int done;
    // Stays an empty string unless a round fails, which is how Echo tells the two apart.
    char failure[160];
};

// The round is added to the pattern's size, so neighbouring rounds differ: with size 10, byte 0 is
// 70 in round 0 and 77 in round 1. Bytes left in the reused input buffer by the round before
// therefore cannot pass the comparison.
bool EchoOnce(EchoJob *job, int round, std::vector<char> *out, std::vector<char> *in) {
    for (int i = 0; i < job->size; i++)
        (*out)[size_t(i)] = PatternByte(job->size + round, i);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(job->port);
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    // Names the step being tried. Each block runs only while all before it succeeded, so after a
    // failure this still holds the step that failed.
    const char *step = "socket";
    bool ok = s != INVALID_SOCKET;
    // No answer may take longer than this: a stall fails the round instead of hanging it.
    int limit = kAnswerLimitMs;
    if (ok) {
        step = "timeouts";
        // Winsock takes these limits in milliseconds and applies them to each single recv or send.
        ok = setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&limit),
                        sizeof limit) == 0 &&
             setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&limit),
                        sizeof limit) == 0;
    }
    if (ok) {
        step = "connect";
        ok = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    if (ok) {
        step = "send";
        ok = SendAll(s, out->data(), job->size);
    }
    int have = 0;
    // The echo may arrive in parts. A connection ended before all bytes are back gives 0 and fails
    // the round.
    while (ok && have < job->size) {
        int got = recv(s, in->data() + have, job->size - have, 0);
        step = "recv";
        ok = got > 0;
        have += ok ? got : 0;
    }
    if (ok) {
        step = "compare";
        ok = memcmp(in->data(), out->data(), size_t(job->size)) == 0;
    }
    // Taken before closesocket, which could replace the error.
    int error = WSAGetLastError();
    if (s != INVALID_SOCKET)
        closesocket(s);
    if (!ok)
        snprintf(job->failure, sizeof job->failure, "round %d: %s failed (%d)", round, step, error);
    return ok;
}

DWORD WINAPI EchoMain(LPVOID parameter) {
    EchoJob *job = static_cast<EchoJob *>(parameter);
    std::vector<char> out(size_t(job->size)), in(size_t(job->size));
    for (int round = 0; round < job->count; round++) {
        if (!EchoOnce(job, round, &out, &in))
            return 1;
        job->done++;
    }
    return 0;
}

// The threads hold pointers into the job vector, so it gets its full size first and must not grow
// while they run.
int Echo(int argc, char **argv) {
    if (argc < 6)
        return kExitUsage;
    int threads = atoi(argv[3]);
    if (threads < 1 || threads > kMaxThreads)
        return kExitUsage;
    std::vector<EchoJob> jobs(static_cast<size_t>(threads));
    std::vector<HANDLE> handles;
    for (EchoJob &job : jobs) {
        job.port = static_cast<unsigned short>(atoi(argv[2]));
        job.count = atoi(argv[4]);
        job.size = atoi(argv[5]);
        // All jobs get the same size, so a bad one is found in the first pass, before a thread
        // exists.
        if (job.size < 1 || job.size > kMaxAnswer)
            return kExitUsage;
        HANDLE h = CreateThread(nullptr, 0, EchoMain, &job, 0, nullptr);
        if (h)
            handles.push_back(h);
    }
    // A thread that could not be created makes the run fail, even if the others finish all their
    // rounds.
    bool ok = handles.size() == jobs.size();
    for (HANDLE h : handles) {
        // Waited for one by one: WaitForMultipleObjects takes at most 64 handles, and up to 256
        // threads are allowed.
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    long total = 0;
    for (const EchoJob &job : jobs) {
        total += job.done;
        if (job.failure[0]) {
            printf("echo failed: %s\n", job.failure);
            ok = false;
        }
    }
    printf("echo %s %ld\n", ok ? "ok" : "short", total);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    // Unbuffered, so that each line is out at once even when the output goes to a pipe or file.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return 1;
    // Stays the result when the first argument names none of the programs.
    int status = kExitUsage;
    if (strcmp(argv[1], "thread-server") == 0)
        status = ThreadServer(argv[2]);
    else if (strcmp(argv[1], "select-server") == 0)
        status = SelectServer(argv[2]);
    else if (strcmp(argv[1], "echo") == 0)
        status = Echo(argc, argv);
    WSACleanup();
    return status;
}
