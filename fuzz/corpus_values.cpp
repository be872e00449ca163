// Prints what every decoder of src/protocol/ reads from every file of the given corpus
// folders: for each file (whole, and without the first byte that picks a target's decoder),
// each decoder's result and the bytes of the record it filled (set to 0xA5 first, so what a
// decoder leaves alone shows). The payload sits at a fixed address, so the pointers a
// decoder hands out print the same from run to run. Run it before and after a change to the
// protocol and compare the two outputs:
//
//   build/fuzz/bin/corpus_values fuzz/corpus/fuzz_*_wire >before.txt
#include <dirent.h>
#include <stdio.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol.h"

using namespace zem;

namespace {

// Largest payload main accepts, 1048576 bytes, and also the length of the mapping at kAt; a larger
// one ends the run with status 1.
constexpr size_t kArea = 1 << 20;
// Pointers are dumped as raw bytes, so this address becomes part of the output: a pointer to
// payload offset 4 is 0x10000004 and prints as 0400001000000000 on a 64-bit little-endian build.
// Nothing may touch the address before main has mapped it.
uint8_t *const kAt = reinterpret_cast<uint8_t *>(uintptr_t(0x10000000));

// Prints bytes in memory order with no separators, so integers appear in the machine's own byte
// order: on a little-endian one, a uint32_t of 1 prints as 01000000.
void Hex(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        printf("%02x", b[i]);
}

// The call is an argument of the first printf, so the decoder has finished before the dumps run in
// the next statement. Several dumps, as in H(a), H(b), form one comma expression, which runs left
// to right.
#define DUMP(name, call, ...)                                                                      \
    do {                                                                                           \
        printf("  %s ret=%d ", name, int(call));                                                   \
        __VA_ARGS__;                                                                               \
        printf("\n");                                                                              \
    } while (0)
// Uses the address and size of x itself, so x must be the array or record, not a pointer to it.
// Padding is filled too, because H prints it and its bytes could otherwise differ between runs.
#define S(x) (memset(&x, 0xA5, sizeof x))
#define H(x) Hex(&x, sizeof x)

// Every decoder of src/protocol/ on one payload.
void DecodeAll(Payload p) {
    {
        Notice n;
        S(n);
        DUMP("Notice", NoticeDecode(p, &n), H(n));
    }
    {
        uint32_t w;
        S(w);
        DUMP("ThreadWindow", ThreadWindowDecode(p, &w), H(w));
    }
    {
        int32_t e;
        S(e);
        DUMP("ThreadRefusal", ThreadRefusalDecode(p, &e), H(e));
    }
    {
        // The two values print with no gap: the first 8 digits are a, the next 8 are b.
        uint32_t a, b;
        S(a);
        S(b);
        DUMP("AdminQuery", AdminQueryDecode(p, &a, &b), H(a), H(b));
    }
    // All four lines carry the same label, so their order tells the count. The whole array is
    // printed each time: an 8-byte payload is accepted only at c = 2, and v[2] and v[3] then still
    // show a5.
    for (size_t c = 1; c <= 4; ++c) {
        int32_t v[4];
        S(v);
        DUMP("Ints", IntsDecode(p, v, c), H(v));
    }
    {
        int32_t r;
        S(r);
        DUMP("StartupResult", StartupDecodeResult(p, &r), H(r));
    }
    {
        // The vendor member points into the payload, so the dump shows its address and not the
        // bytes it points to.
        StartupData d;
        S(d);
        DUMP("StartupData", StartupDecodeData(p, &d), H(d));
    }
    {
        AddressRequest r;
        S(r);
        DUMP("AddressRequest", AddressRequestDecode(p, &r), H(r));
    }
    {
        DataRequest r;
        S(r);
        DUMP("DataRequest", DataRequestDecode(p, &r), H(r));
    }
    {
        SetOptRequest r;
        S(r);
        DUMP("SetOpt", SetOptRequestDecode(p, &r), H(r));
    }
    {
        // Here the decoder hands out a pointer and a length instead of copying the name, so the
        // line shows where the name was found, not its text.
        const uint8_t *n;
        size_t l;
        int32_t r;
        S(n);
        S(l);
        S(r);
        DUMP("HostName", HostNameReplyDecode(p, &n, &l, &r), H(n), H(l), H(r));
    }
    {
        SelectRequest r;
        S(r);
        DUMP("Select", SelectRequestDecode(p, &r), H(r));
    }
    {
        IcmpRequest r;
        S(r);
        DUMP("Icmp", IcmpRequestDecode(p, &r), H(r));
    }
    {
        SetHookRequest r;
        S(r);
        DUMP("SetHook", SetHookRequestDecode(p, &r), H(r));
    }
    {
        int32_t r;
        S(r);
        DUMP("SetError", SetErrorDecode(p, &r), H(r));
    }
    {
        HostRecord r;
        S(r);
        DUMP("HostRecord", HostRecordDecode(p, &r), H(r));
    }
    {
        ServiceRecord r;
        S(r);
        DUMP("ServiceRecord", ServiceRecordDecode(p, &r), H(r));
    }
    {
        ProtocolRecord r;
        S(r);
        DUMP("ProtocolRecord", ProtocolRecordDecode(p, &r), H(r));
    }
    {
        // The whole array is printed, 1024 digits, so a write beyond the end of the text shows as
        // well.
        char t[512];
        S(t);
        DUMP("LookupName", LookupNameDecode(p, t, sizeof t), H(t));
    }
    {
        HostByAddrRequest r;
        S(r);
        DUMP("HostByAddr", HostByAddrRequestDecode(p, &r), H(r));
    }
    {
        ServiceRequest r;
        S(r);
        DUMP("ServByName", ServByNameRequestDecode(p, &r), H(r));
    }
    {
        // A fresh ServiceRequest, filled again, so nothing ServByNameRequestDecode stored can show
        // in this line.
        ServiceRequest r;
        S(r);
        DUMP("ServByPort", ServByPortRequestDecode(p, &r), H(r));
    }
    // The same payload is read under ten values of f. The label does not name f, so the lines must
    // stay in this order to be comparable.
    for (uint32_t f = 100; f <= 109; ++f) {
        AsyncLookupRequest r;
        S(r);
        DUMP("AsyncLookup", AsyncLookupRequestDecode(f, p, &r), H(r));
    }
    for (uint32_t f = 100; f <= 109; ++f) {
        size_t s;
        S(s);
        DUMP("AsyncEntrySize", AsyncEntrySize(f, p, &s), H(s));
    }
    {
        int32_t h;
        S(h);
        DUMP("Cancel", CancelRequestDecode(p, &h), H(h));
    }
    {
        AsyncReply r;
        S(r);
        DUMP("AsyncReply", AsyncReplyDecode(p, &r), H(r));
    }
    {
        PathEntry r;
        S(r);
        DUMP("PathEntry", PathEntryDecode(p, &r), H(r));
    }
    {
        ErrInfoRecord r;
        S(r);
        DUMP("ErrInfo", ErrInfoDecode(p, &r), H(r));
    }
    {
        // No size is passed, so the array must hold as many values as the decoder writes.
        uint32_t c[8];
        S(c);
        DUMP("IpcStatistics", IpcStatisticsDecode(p, c), H(c));
    }
    {
        RegisterRequest r;
        S(r);
        DUMP("Register", RegisterRequestDecode(p, &r), H(r));
    }
    {
        int32_t r;
        S(r);
        DUMP("RegisterReply", RegisterReplyDecode(p, &r), H(r));
    }
    {
        CallBackMessage r;
        S(r);
        DUMP("CallBack", CallBackPayloadDecode(p, &r), H(r));
    }
    {
        PathRequest r;
        S(r);
        DUMP("PathRequest", PathRequestDecode(p, &r), H(r));
    }
    {
        AvailPathsReply r;
        S(r);
        DUMP("AvailPaths", AvailPathsReplyDecode(p, &r), H(r));
    }
    {
        ErrorGetReply r;
        S(r);
        DUMP("ErrorGet", ErrorGetReplyDecode(p, &r), H(r));
    }
    {
        ErrorTextRequest r;
        S(r);
        DUMP("ErrorTextRequest", ErrorTextRequestDecode(p, &r), H(r));
    }
    {
        // Unlike LookupNameDecode, this decoder is not told the size of the buffer, so the array
        // has to follow kErrorTextMax.
        char t[kErrorTextMax + 1];
        S(t);
        DUMP("ErrorTextReply", ErrorTextReplyDecode(p, t), H(t));
    }
    {
        InitRequest r;
        S(r);
        DUMP("Init", InitRequestDecode(p, &r), H(r));
    }
    {
        ResetRequest r;
        S(r);
        DUMP("Reset", ResetRequestDecode(p, &r), H(r));
    }
    {
        StatisticsRequest r;
        S(r);
        DUMP("Statistics", StatisticsRequestDecode(p, &r), H(r));
    }
    {
        TestRequest r;
        S(r);
        DUMP("Test", TestRequestDecode(p, &r), H(r));
    }
    {
        ZemOptionRequest r;
        S(r);
        DUMP("ZemOption", ZemOptionRequestDecode(p, &r), H(r));
    }
    {
        SlotAsk r;
        S(r);
        DUMP("SlotAsk", SlotAskDecode(p, &r), H(r));
    }
    {
        SlotGrant r;
        S(r);
        DUMP("SlotGrant", SlotGrantDecode(p, &r), H(r));
    }
}
} // namespace

int main(int argc, char **argv) {
    void *area = mmap(kAt, kArea, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Comparing with kAt, not MAP_FAILED, covers two cases: the call failing, and a kernel that
    // does not know MAP_FIXED_NOREPLACE, takes the address as a hint and maps elsewhere.
    if (area != kAt) {
        fprintf(stderr, "corpus_values: the fixed address is taken\n");
        return 1;
    }
    for (int a = 1; a < argc; ++a) {
        std::vector<std::string> names;
        DIR *d = opendir(argv[a]);
        if (!d) {
            fprintf(stderr, "corpus_values: no folder %s\n", argv[a]);
            return 1;
        }
        // Skips the entries "." and ".." along with hidden files. Each name is copied into a
        // string because the next readdir may overwrite the entry.
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
        // readdir gives no fixed order; sorting keeps two outputs comparable line by line.
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) {
            std::string path = std::string(argv[a]) + "/" + n;
            FILE *f = fopen(path.c_str(), "rb");
            if (!f)
                return 1;
            std::vector<uint8_t> b;
            // c is an int so that a 0xFF byte stays distinct from EOF.
            for (int c; (c = fgetc(f)) != EOF;)
                b.push_back(uint8_t(c));
            fclose(f);
            // The second bound keeps b.size() - skip from wrapping: an empty file gets only the
            // skip=0 pass, a one-byte file gets sizes 1 and 0.
            for (size_t skip = 0; skip <= 1 && skip <= b.size(); ++skip) {
                size_t size = b.size() - skip;
                if (size > kArea)
                    return 1;
                // Clears the whole area, so no bytes of a longer, earlier payload remain after the
                // end of this one.
                memset(kAt, 0, kArea);
                if (size)
                    memcpy(kAt, b.data() + skip, size);
                // The path is printed as given on the command line, so both runs must name the
                // folders the same way.
                printf("%s skip=%zu size=%zu\n", path.c_str(), skip, size);
                DecodeAll(MakePayload(size ? kAt : nullptr, size));
            }
        }
    }
    return 0;
}
