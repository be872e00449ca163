// The fixture of the sockets calls' tests: the library loaded with its ENTRY, EXIT, DETAIL,
// ALARM and WARNING lines on and its sockets exports resolved. Each call runs on a thread
// of its own, so its trace lines, its requests and the error codes it handed to
// WSASetLastError are told apart from everything else, and a call that never returns
// fails the test instead of hanging it.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "fenced_buffer.h"
#include "library_fixture.h"
#include "pages.h"
#include "sockets_api.h"
#include "wire_bytes.h"

namespace zemtest {

constexpr const char *kSocketsTraceLetters = "EXD!W";
extern const char kWaitObject[];  // the wait outcome line of an answered wait
extern const char kWaitTimeout[]; // ... and of a wait that timed out

using Lines = std::vector<std::string>;
Lines Join(std::initializer_list<Lines> parts);
// The lines WSASetLastError(code) writes when a call hands it a code.
Lines SetErrorLines(int32_t code);
// The lines of each code handed to WSASetLastError, in order.
Lines ErrorLines(const std::vector<int32_t> &codes);
// A pointer as the trace lines print it with %p.
std::string PointerText(const void *p);

// The address the replies of the tests carry: 16 bytes 0x60, 0x61, ...
Bytes PeerAddress();
// AddressReply {result, error, address length, 16 address bytes}.
Bytes AddressReplyBytes(int32_t result, int32_t error, int32_t length,
                        const Bytes &address = PeerAddress());

// Checks the address a call copied from a well-formed AddressReply (or a reply that begins
// with one) into a buffer of `capacity` bytes filled with 0xCC: as many bytes as the
// reply's length allows, cut at the capacity and at 16, reported in `reported`; a negative
// length copies nothing.
void ExpectCopiedAddress(const Bytes &reply, int capacity, int reported, const Bytes &buffer);

struct CallOutcome {
    bool returned;
    int result;
    DWORD threadId;
    Lines lines;
    std::vector<int32_t> errorsSet;        // the codes sent with WSASetLastError, in order
    std::vector<RecordedRequest> requests; // the thread's other requests
    DWORD lastError; // GetLastError() right after the call, which began with kProgramLastError
};

// The codes a call stored with the server, and the Win32 last error it left: the last of
// them, as WSAGetLastError then answers; without one, `kept` (a code of the answer that the
// server keeps itself), or else the program's own value.
void ExpectStored(const std::vector<int32_t> &codes, const CallOutcome &out, int32_t kept = 0);

// What a pointer argument points at.
enum class Memory {
    kNull,
    kNoAccess, // a committed page that cannot be read
    kReadOnly,
    kShort,    // one byte less than asked for, followed by a no-access page
    kReserved, // reserved, not committed
    kGood,     // exactly the size asked for, followed by a no-access page
};
const char *MemoryName(Memory kind);
inline std::string CaseText(Memory kind) {
    return MemoryName(kind);
}

class TestMemory {
  public:
    // `fill` is copied in before any protection is applied.
    TestMemory(Memory kind, size_t size, const Bytes &fill = Bytes());
    TestMemory(const TestMemory &) = delete;
    TestMemory &operator=(const TestMemory &) = delete;
    uint8_t *Data() const { return data_; }
    template <typename T> T *As() const { return reinterpret_cast<T *>(data_); }
    // The block's bytes as they are now (the readable kinds only).
    Bytes Contents() const;

  private:
    std::unique_ptr<GuardedBlock> block_;
    std::unique_ptr<ReservedRange> reserved_;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

using Invoke = std::function<int(const SocketsApi &)>;

// A call and the lines it must write, for the tables of refused calls.
struct CallCase {
    std::string name;
    Invoke invoke;
    Lines lines;
};
void PrintTo(const CallCase &c, std::ostream *os);

// A reply to a call that reads a plain StatusReply, and what the call makes of it by the
// status rule: the result, and the codes handed to WSASetLastError.
struct StatusCase {
    const char *name;
    Reply reply;
    int result;
    std::vector<int32_t> errors;
};
void PrintTo(const StatusCase &c, std::ostream *os);
std::vector<StatusCase> StatusCases();

class SocketsTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup(kSocketsTraceLetters); }
    void SetUp() override;

    CallOutcome Call(const std::function<int()> &body, DWORD timeoutMs = 20000);
    // Before WSAStartup: the failure value, the lines, nothing sent, not even a notice, and
    // WSANOTINITIALISED as the Win32 last error (what WSAGetLastError answers then).
    void ExpectNotStarted(const CallCase &c);
    // After WSAStartup, arguments the call must refuse: the failure value, WSAEFAULT (also as
    // the Win32 last error), the lines, and no request but WSASetLastError's.
    void ExpectRefused(const CallCase &c);
    // The codes sent with WSASetLastError by one thread, from the `first`-th on.
    std::vector<int32_t> ErrorsSetBy(DWORD threadId, size_t first = 0) const;

    SocketsApi api_{};
};

} // namespace zemtest
