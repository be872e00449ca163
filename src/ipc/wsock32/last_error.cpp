// The thread's Win32 last error as a Windows Sockets program reads it after a call: the
// code the call stored, set once on the way out; otherwise what the program had.
#include "internal.h"

namespace zem {

namespace {

// The innermost open scope of each thread: calls made inside another call (from a blocking
// hook) have scopes of their own.
DWORD scopeSlot = TLS_OUT_OF_INDEXES;

LastErrorScope *CurrentScope() {
    if (scopeSlot == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<LastErrorScope *>(TlsGetValue(scopeSlot));
}

} // namespace

void OpenLastErrorScopes() {
    if (scopeSlot == TLS_OUT_OF_INDEXES)
        scopeSlot = TlsAlloc();
}

void CloseLastErrorScopes() {
    if (scopeSlot != TLS_OUT_OF_INDEXES)
        TlsFree(scopeSlot);
    scopeSlot = TLS_OUT_OF_INDEXES;
}

// Read before the slot: TlsGetValue clears the last error.
LastErrorScope::LastErrorScope()
    : programError_(GetLastError()), code_(0), noted_(false), outer_(CurrentScope()) {
    if (scopeSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(scopeSlot, this);
}

LastErrorScope::~LastErrorScope() {
    if (scopeSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(scopeSlot, outer_);
    DWORD left = noted_ ? DWORD(code_) : programError_;
    // A call made from a blocking hook is the program's: a waiting call that stores no
    // code of its own leaves what the hook's calls left.
    if (outer_)
        outer_->programError_ = left;
    SetLastError(left);
}

void NoteLastError(int32_t code) {
    LastErrorScope *scope = CurrentScope();
    if (!scope)
        return;
    scope->code_ = code;
    scope->noted_ = true;
}

bool NotStarted() {
    if (Started())
        return false;
    NoteLastError(WSANOTINITIALISED);
    return true;
}

} // namespace zem
