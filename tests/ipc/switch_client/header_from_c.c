/* The public header as a C program sees it: it compiles as C, and the records an
 * application reads by offset have the sizes the library fills. */
#include <stddef.h>

#include "switch_client.h"

typedef char CallBackRecordIs194[sizeof(CallBackRecord) == 194 ? 1 : -1];
typedef char TextsAt34And38
    [offsetof(CallBackRecord, msgText1) == 34 && offsetof(CallBackRecord, msgText2) == 38 ? 1 : -1];
typedef char Long4At186[offsetof(CallBackRecord, msgLong4) == 186 ? 1 : -1];
typedef char RecordSizes
    [sizeof(ErrInfo) == 68 && sizeof(IpcStatistics) == 32 && sizeof(PathEntry) == 66 ? 1 : -1];

/* An application's own pointer type for asiRegister must take the declared export: a
 * prototype that disagrees in calling convention or parameters fails to compile. Nothing
 * calls this; it is never linked into a program. */
typedef int(WINAPI *RegisterFn)(long, long, long, long, const char *, CallBackProc, HWND, DWORD,
                                UINT *, const char *);
RegisterFn SwitchHeaderFromC(void) {
    return asiRegister;
}
