/* The switch-client interface of wsock32.dll: registration with callbacks, path control,
 * IPC management, options and error information. Usable from C and C++.
 *
 * Every call uses the WINAPI (stdcall) convention. Results: the server's answer, or
 *   -6  a pointer argument was rejected (nothing was sent),
 *   -12 the library could not keep a record for the calling thread,
 *   -5  the server's answer carried nothing usable.
 * Exceptions are noted at the calls.
 *
 * A program that also includes a test framework with a TEST macro includes this header
 * first, so that the declaration of TEST below is read before the macro exists. */
#ifndef SWITCH_CLIENT_H
#define SWITCH_CLIENT_H

#include <windows.h>

#ifndef SWITCH_CLIENT_API
#define SWITCH_CLIENT_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Records the library passes on unread; their meaning belongs to the server. */
typedef struct ErrInfo {
    unsigned char bytes[68];
} ErrInfo;

typedef struct IpcStatistics {
    unsigned char bytes[32];
} IpcStatistics;

typedef struct PathEntry {
    unsigned char bytes[66];
} PathEntry;

/* The last callback message received in the process, 194 bytes, packed. Reserved bytes are
 * always zero. The two texts are zero-terminated, NULL when the message had none; they
 * belong to the library and stay valid until the next callback message replaces them. */
#pragma pack(push, 1)
typedef struct CallBackRecord {
    WORD msgWord;        /* offset 0 */
    BYTE reserved1[4];   /* 2 */
    DWORD msgLong1;      /* 6 */
    BYTE reserved2[16];  /* 10 */
    DWORD msgLong2;      /* 26 */
    DWORD msgLong3;      /* 30 */
    char *msgText1;      /* 34 */
    char *msgText2;      /* 38 */
    BYTE reserved3[144]; /* 42 */
    DWORD msgLong4;      /* 186 */
    DWORD msgLong5;      /* 190 */
} CallBackRecord;
#pragma pack(pop)

/* Called on the registering thread for each callback message, with the wParam the server
 * sent and the address of the process-wide CallBackRecord. Window and thread deliveries
 * carry the same wParam, with the record's address as lParam. */
typedef void(WINAPI *CallBackProc)(WPARAM wParam, CallBackRecord *record);

/* ---- registration ----
 * Callbacks reach the registering thread while it retrieves or dispatches messages, or
 * while it waits inside a call of this library: first myFunction, then a message sent to
 * callbackWindow, then a message posted to callbackThread (each when given). The message
 * number is the id of msgName when given, else the number at msgValue, else the id of
 * "CALLBACKMSG"; it is stored at msgValue before the request is sent. moduleName: at most
 * 255 characters. Result 0 also when the server did not answer within about 50 seconds. */
SWITCH_CLIENT_API int WINAPI asiRegister(long regParam1, long regParam2, long regParam3,
                                         long regParam4, const char *moduleName,
                                         CallBackProc myFunction, HWND callbackWindow,
                                         DWORD callbackThread, UINT *msgValue, const char *msgName);
/* A thread has one request to the server at a time: a callback that runs while its thread
 * waits inside a call of this library must not call the library itself (the outer call
 * would lose its answer and fail with -5). */

/* myFunction must be valid code (-12 otherwise). The registration ends when the server
 * answers 0. */
SWITCH_CLIENT_API int WINAPI asiDeregister(CallBackProc myFunction, long reserved1, long reserved2);

/* ---- paths ----
 * pathName: NULL or at most 255 characters (-6 when longer). */
SWITCH_CLIENT_API int WINAPI asiIsConnected(const char *pathName);
SWITCH_CLIENT_API int WINAPI asiIsSelected(const char *pathName);
SWITCH_CLIENT_API int WINAPI asiIsAvailable(const char *pathName);
SWITCH_CLIENT_API int WINAPI asiSelect(const char *pathName);
SWITCH_CLIENT_API int WINAPI asiConnect(const char *pathName);
SWITCH_CLIENT_API int WINAPI asiDisconnect(const char *pathName);
/* Stores the address of the process-wide table of at most 20 entries at *pathPtr and
 * returns how many entries it holds now. 0 (nothing stored) when pathPtr is not writable or
 * no answer came. The table stays valid until the next asiAvailPaths of any thread. */
SWITCH_CLIENT_API int WINAPI asiAvailPaths(PathEntry **pathPtr);

/* ---- IPC management ----
 * Text arguments longer than their 50-byte fields: cfgFile above 50 characters is sent with
 * length 49; IPC_RESET names above 49 characters with 49 (pathName) and 50 (rootNode);
 * modName is cut to 50; a TEST rootNode above 50 characters is refused (-6).
 * errorInfo and statistics are written only when an answer came. */
SWITCH_CLIENT_API int WINAPI IPC_INIT(const char *cfgFile, const char *section, ErrInfo *errorInfo);
SWITCH_CLIENT_API int WINAPI IPC_RESET(const char *pathName, const char *rootNode, int ipcFlags,
                                       int nodeFlags);
SWITCH_CLIENT_API int WINAPI IPC_SHUTDOWN(void);
SWITCH_CLIENT_API int WINAPI IPC_GET_STATISTICS(IpcStatistics *statistics, const char *modName);
SWITCH_CLIENT_API int WINAPI TEST(const char *rootNode);

/* ---- options ----
 * ZEM_GET_OPTION: *length is the size of optVal on entry (NULL counts as 0) and the value's
 * length on return; the value is copied only when it fits. Names above 49 characters are
 * sent cut to 49. ZEM_SET_OPTION refuses (-6) names of 50 characters or more and values of
 * 512 characters or more. */
SWITCH_CLIENT_API int WINAPI ZEM_GET_OPTION(const char *pathName, const char *modName,
                                            const char *optName, char *optVal, int *length,
                                            int ndx);
SWITCH_CLIENT_API int WINAPI ZEM_SET_OPTION(const char *pathName, const char *modName,
                                            const char *optName, const char *optVal, int ndx);

/* ---- error information ----
 * asiErrorGet: 0 when *errInfo was filled; -1 when nothing could be sent.
 * asiErrorText: the server's text for errInfo (NULL: a record of zeros), at most 72
 * characters, or NULL when there is none. Each text is a new block of the process heap;
 * release it with HeapFree(GetProcessHeap(), 0, text). */
SWITCH_CLIENT_API int WINAPI asiErrorGet(ErrInfo *errInfo);
SWITCH_CLIENT_API char *WINAPI asiErrorText(const ErrInfo *errInfo, long textParam);

#ifdef __cplusplus
}
#endif

#endif /* SWITCH_CLIENT_H */
