/*
 * Runs sockets calls on worker threads and checks what they leave behind: the result, the trace
 * lines, the requests at the fake server and the last error. Call gathers these into one
 * CallOutcome, picked out by the worker's thread id, and the Expect helpers compare it with what a
 * case predicts. The remaining helpers build expected trace lines, reply bytes and argument memory
 * with chosen access rights.
 */
#include "sockets_fixture.h"

#include <stdio.h>
#include <string.h>

#include "protocol.h"
#include "worker.h"

namespace zemtest {

const char kWaitObject[] = "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0";
const char kWaitTimeout[] = "DETAIL:  WaitForSingleObject()=>WAIT_TIMEOUT";

Lines Join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Lines SetErrorLines(int32_t code) {
    return {" ENTRY:  WSASetLastError(" + std::to_string(code) + ")", "DETAIL:   SENDMessage=>1",
            "  EXIT:  WSASetLastError()"};
}

Lines ErrorLines(const std::vector<int32_t> &codes) {
    Lines lines;
    for (int32_t code : codes)
        lines = Join({lines, SetErrorLines(code)});
    return lines;
}

Bytes PeerAddress() {
    return Counting(16, 0x60);
}

Bytes AddressReplyBytes(int32_t result, int32_t error, int32_t length, const Bytes &address) {
    return WireBytes().I32(result).I32(error).I32(length).Raw(address);
}

void ExpectCopiedAddress(const Bytes &reply, int capacity, int reported, const Bytes &buffer) {
    int32_t length = 0;
    // The length follows the two 4-byte fields result and error, hence offset 8; the address
    // itself starts at 12.
    zem::PayloadI32(zem::MakePayload(reply.data(), reply.size()), 8, &length);
    // Bytes past the copied part must still hold the 0xCC fill, which catches a call that writes
    // too far.
    Bytes expected(buffer.size(), 0xCC);
    if (length < 0) {
        EXPECT_TRUE(reported == 0 || reported == capacity) << "reported " << reported;
    } else {
        // A length of 20 with a capacity of 10 is cut to 16, then to 10, so 10 must be reported
        // and reply bytes 12 to 21 must open the buffer.
        int copied = length < 16 ? length : 16;
        copied = copied < capacity ? copied : capacity;
        EXPECT_EQ(copied, reported);
        if (reply.size() >= 12 + size_t(copied))
            std::copy(reply.begin() + 12, reply.begin() + 12 + copied, expected.begin());
    }
    EXPECT_EQ(HexText(expected), HexText(buffer));
}

std::string PointerText(const void *p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

const char *MemoryName(Memory kind) {
    switch (kind) {
    case Memory::kNull:
        return "Null";
    case Memory::kNoAccess:
        return "NoAccess";
    case Memory::kReadOnly:
        return "ReadOnly";
    case Memory::kShort:
        return "Short";
    case Memory::kReserved:
        return "Reserved";
    default:
        return "Good";
    }
}

TestMemory::TestMemory(Memory kind, size_t size, const Bytes &fill) : size_(size) {
    switch (kind) {
    case Memory::kNull:
        return;
    case Memory::kReserved:
        reserved_.reset(new ReservedRange());
        data_ = static_cast<uint8_t *>(reserved_->Address());
        return;
    default:
        break;
    }
    // Asking for 16 bytes gives 15 usable ones, and the no-access page begins where the last
    // requested byte would be.
    if (kind == Memory::kShort)
        size_ = size ? size - 1 : 0;
    block_.reset(new GuardedBlock(size_));
    data_ = block_->Data();
    if (!data_)
        return;
    memcpy(data_, fill.data(), fill.size() < size_ ? fill.size() : size_);
    if (kind == Memory::kNoAccess)
        block_->Protect(PAGE_NOACCESS);
    else if (kind == Memory::kReadOnly)
        block_->Protect(PAGE_READONLY);
}

// Null and reserved memory have no block, so they give an empty result instead of a read that
// would fault.
Bytes TestMemory::Contents() const {
    return data_ && block_ ? Bytes(data_, data_ + size_) : Bytes();
}

void PrintTo(const CallCase &c, std::ostream *os) {
    *os << c.name;
}

void PrintTo(const StatusCase &c, std::ostream *os) {
    *os << c.name;
}

// A status reply needs 8 bytes: anything shorter must give -1 and WSAEFAULT. From 8 bytes on, the
// first field is the result, and the second is stored only when the result is exactly -1 and the
// code is not zero, so -5 with 10054 stores nothing.
std::vector<StatusCase> StatusCases() {
    const Bytes junk = {1, 2, 3, 4, 5};
    return {
        {"Zero", PayloadReply(WireBytes().I32(0).I32(0)), 0, {}},
        {"Count", PayloadReply(WireBytes().I32(12345).I32(0)), 12345, {}},
        {"FailureWithError", PayloadReply(WireBytes().I32(-1).I32(10054)), -1, {10054}},
        {"FailureWithoutError", PayloadReply(WireBytes().I32(-1).I32(0)), -1, {}},
        // The error field counts only with a failure result.
        {"ErrorWithoutFailure", PayloadReply(WireBytes().I32(3).I32(10054)), 3, {}},
        {"OtherNegativeResult", PayloadReply(WireBytes().I32(-5).I32(10054)), -5, {}},
        {"LongerReply", PayloadReply(WireBytes().I32(4).I32(0).Raw(junk)), 4, {}},
        {"AnsweredAfterTheSend", After(0, PayloadReply(WireBytes().I32(6).I32(0))), 6, {}},
        {"SevenBytes", PayloadReply(WireBytes().I32(0).U16(0).U8(0)), -1, {WSAEFAULT}},
        {"FourBytes", PayloadReply(WireBytes().I32(0)), -1, {WSAEFAULT}},
        {"NoPayload", EmptyReply(), -1, {WSAEFAULT}},
        {"BareCompletion", BareReply(8), -1, {WSAEFAULT}},
    };
}

void SocketsTest::SetUp() {
    LibraryTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the exports would be looked up in a library that may not have loaded.
    if (HasFatalFailure())
        return;
    std::string error;
    ASSERT_TRUE(LoadSocketsApi(lib_.module, &api_, &error)) << error;
}

void ExpectStored(const std::vector<int32_t> &codes, const CallOutcome &out, int32_t kept) {
    EXPECT_EQ(codes, out.errorsSet);
    // Codes {10054, 10035} predict 10035; no codes with `kept` 10054 predict 10054; no codes with
    // `kept` 0 predict kProgramLastError.
    DWORD expected = !codes.empty() ? DWORD(codes.back()) : kept ? DWORD(kept) : kProgramLastError;
    EXPECT_EQ(expected, out.lastError) << "GetLastError() after the call";
}

// Must run before any Startup in the test. The server checks look at requests and notices of all
// threads, not just the worker's.
void SocketsTest::ExpectNotStarted(const CallCase &c) {
    CallOutcome out = Call([&] { return c.invoke(api_); });
    EXPECT_EQ(-1, out.result);
    EXPECT_EQ(c.lines, out.lines);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
    EXPECT_EQ(DWORD(WSANOTINITIALISED), out.lastError) << "GetLastError() after the call";
}

void SocketsTest::ExpectRefused(const CallCase &c) {
    Startup();
    CallOutcome out = Call([&] { return c.invoke(api_); });
    EXPECT_EQ(-1, out.result);
    ExpectStored({WSAEFAULT}, out);
    // gtest evaluates the streamed text only when the check fails, so requests[0] is read only if
    // a request exists.
    EXPECT_TRUE(out.requests.empty()) << "function " << out.requests[0].function << " was sent";
    EXPECT_EQ(c.lines, out.lines);
}

std::vector<int32_t> SocketsTest::ErrorsSetBy(DWORD threadId, size_t first) const {
    std::vector<int32_t> codes;
    for (const RecordedRequest &r : server_.RequestsOf(zem::kFnSetLastError)) {
        int32_t code = 0;
        if (r.threadId == threadId &&
            zem::PayloadI32(zem::MakePayload(r.payload.data(), r.payload.size()), 0, &code))
            codes.push_back(code);
    }
    // Skipping past the end gives an empty list and keeps the iterator sum below in range.
    if (first >= codes.size())
        return {};
    return std::vector<int32_t>(codes.begin() + long(first), codes.end());
}

CallOutcome SocketsTest::Call(const std::function<int()> &body, DWORD timeoutMs) {
    CallOutcome out{};
    // Stays -2 while the body has not finished, so a call that timed out is not taken for one that
    // returned 0 or -1.
    int result = -2;
    DWORD lastError = 0;
    Worker caller([&] {
        // The last error belongs to a thread, so it is set and read inside the worker, directly
        // around the body.
        SetLastError(kProgramLastError);
        result = body();
        lastError = GetLastError();
    });
    out.returned = caller.Join(timeoutMs);
    EXPECT_TRUE(out.returned) << "the call did not return within " << timeoutMs << " ms";
    out.result = result;
    out.lastError = lastError;
    out.threadId = caller.ThreadId();
    out.lines = viewer_.LinesOf(out.threadId);
    out.errorsSet = ErrorsSetBy(out.threadId);
    // WSASetLastError requests are left out because errorsSet already holds their codes; a call
    // that only stored an error thus has no requests.
    for (const RecordedRequest &r : server_.Requests())
        if (r.threadId == out.threadId && r.function != zem::kFnSetLastError)
            out.requests.push_back(r);
    return out;
}

} // namespace zemtest
