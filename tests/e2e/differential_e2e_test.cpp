// The differential harness: differential_probe.exe run through the system's library
// (WINEDLLOVERRIDES=wsock32=b) and through ours with the real server, case by case. Every
// case must answer the same, or its difference must be one of those listed below with its
// reason; and every listed difference must still be seen, so that the list stays true.
#include "e2e_support.h"

#include <string.h>

#include <regex>

namespace zem::e2e {
namespace {

class Differential : public E2eTest {};

// A difference ours keeps: the case, what the system answers and what ours answers.
struct Explained {
    const char *id;
    const char *system;
    const char *ours;
    bool statusAgrees; // the result and the error are the same, only what is written differs
    const char *reason;
};

// The reasons are those of docs/differential-harness.md.
const Explained kExplained[] = {
    {R"(^opt SO_(BSP_STATE|PROTOCOL_INFOA) )", ".*", "^r=-1 e=10042", false,
     "their values hold pointers or describe the server's own provider: refused"},
    {R"(^opt \S+ \S+ set NULL,0$)", ".*", ".*", false,
     "a NULL value of length 0 travels as an empty one: the request carries no pointer"},
    {R"(^opt \S+ \S+ get L=\d$)", "^r=-1 .*buf=(00)+(ee)+$|^r=-1 e=\\d+ len=1 ", "^r=-1 ", true,
     "a failed getsockopt: the system writes into the buffer or the length, the failed reply "
     "carries neither"},
    {R"(^opt (SO_DEBUG|SO_TYPE) \S+ (get L=[5-8]|set L=\d)$)", "len=(\\d|16) ", "len=4 ", true,
     "the system reports the caller's length and writes 4 bytes: the reply has one length, "
     "ours the one written"},
    {R"(^opt (SO_DEBUG|IP_DONTFRAGMENT|SO_REUSEADDR|SO_BROADCAST|SO_OOBINLINE|SO_EXCLUSIVEADDRUSE|SO_DONTLINGER) \S+ get L=[123]$)",
     "^r=0 ", "^r=0 ", true,
     "the system writes beyond the length it reports, or beyond the caller's optlen: ours "
     "never does"},
    {R"(^opt (SO_DONTLINGER|IP_DONTFRAGMENT) \S+ set L=[0-3]$)", "^r=0 e=0 read len=4 buf=01",
     "^r=0 e=0 read len=4 buf=00", true,
     "the system reads a whole int past a shorter optlen: the request carries optlen bytes"},
    {R"(^opt IP_MULTICAST_IF dgram-\S+ set L=[0-3]$)", "^r=-1 e=0 ", "^r=-1 e=10022 ", false,
     "a short interface address: the platform's WSAEINVAL, which the server cannot tell from "
     "a stream socket's, where the system gives it too"},
    {R"(^level \S+ 255 )", "^r=-1 e=0 ", "^r=-1 e=10022 ", false,
     "level 255 fails without an error code in the system: ours gives the unknown level's"},
    {R"(^opt SO_TYPE closed-socket get L=-1$)", "^r=-1 e=10038", "^r=-1 e=10014", false,
     "the library checks the caller's pointers and lengths first"},
    {R"(^errors (accept short-addrlen|recvfrom unbound|recvfrom short-from|send NULL)$)", ".*",
     "^r=-1 e=10014$", false, "the library checks the caller's pointers and lengths first"},
    {R"(^events refused-unselected select$)", "^none$", "^c:CONNECT/10061$", false,
     "FD_CONNECT for a connect that has already failed, to the first selection after it"},
    {R"(^errors socket unspec$)", "^r=-1 e=10022$", "^r=-1 e=10047$", false,
     "the server takes AF_INET only and refuses any other family before the platform sees it"},
    {R"(^errors select negative-timeout$)", "^r=0 e=0$", "^r=-1 e=10022$", false,
     "the server refuses a negative timeout of select"},
};

typedef std::vector<std::pair<std::string, std::string>> Outcomes;

// The probe's "ID => OUTCOME" lines, in order.
Outcomes Parse(const Client &client) {
    Outcomes outcomes;
    for (const std::string &line : ClientLines(client)) {
        size_t arrow = line.find(" => ");
        if (arrow != std::string::npos)
            outcomes.push_back({line.substr(0, arrow), line.substr(arrow + 4)});
    }
    return outcomes;
}

// The system's run has the probe alone in the work folder: beside our wsock32.dll, Wine
// loads ours whatever the override says.
bool RunProbe(const std::string &folder, const char *library, Outcomes *outcomes,
              std::string *output) {
    std::string program = "differential_probe.exe";
    if (strcmp(library, "b") == 0) {
        char self[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
        std::string from(self, n);
        from = from.substr(0, from.find_last_of('\\') + 1) + program;
        program = folder + "\\" + program;
        if (!CopyFileA(from.c_str(), program.c_str(), FALSE))
            return false;
    }
    Client client;
    if (!ClientStartProgram(&client, program.c_str(), folder, "", library))
        return false;
    // Read as it comes: the output is more than a pipe holds.
    bool ended = ClientWaitLine(&client, "cleanup 0", 8 * kStepMs);
    int status = ClientFinish(&client);
    *output = client.output;
    *outcomes = Parse(client);
    return ended && status == 0;
}

std::string Status(const std::string &outcome) {
    size_t second = outcome.find(' ', outcome.find(' ') + 1);
    return outcome.substr(0, second);
}

TEST_F(Differential, EveryCaseAnswersAsTheSystemsLibraryOrItsDifferenceIsExplained) {
    Outcomes system, ours;
    std::string output;
    ASSERT_TRUE(RunProbe(folder, "b", &system, &output)) << output;
    ASSERT_TRUE(RunProbe(folder, "n", &ours, &output)) << output;
    ASSERT_EQ(system.size(), ours.size());
    ASSERT_GT(system.size(), 7000u); // every section ran

    std::vector<std::regex> ids, systems, ourses;
    for (const Explained &e : kExplained) {
        ids.emplace_back(e.id);
        systems.emplace_back(e.system);
        ourses.emplace_back(e.ours);
    }
    std::vector<int> seen(sizeof kExplained / sizeof kExplained[0]);
    int differences = 0, explainedCount = 0;
    for (size_t i = 0; i < system.size(); ++i) {
        const std::string &id = system[i].first;
        ASSERT_EQ(id, ours[i].first) << "the two runs went different ways";
        const std::string &want = system[i].second, &got = ours[i].second;
        if (want == got)
            continue;
        ++differences;
        bool explained = false;
        for (size_t e = 0; e < seen.size() && !explained; ++e)
            if (std::regex_search(id, ids[e]) && std::regex_search(want, systems[e]) &&
                std::regex_search(got, ourses[e]) &&
                (!kExplained[e].statusAgrees || Status(want) == Status(got))) {
                explained = true;
                ++seen[e];
            }
        explainedCount += explained ? 1 : 0;
        EXPECT_TRUE(explained) << id << "\n  system: " << want << "\n  ours:   " << got;
    }
    for (size_t e = 0; e < seen.size(); ++e)
        EXPECT_GT(seen[e], 0) << "no longer differs: " << kExplained[e].reason;
    printf("differential: %u cases, %d differences, %d of them explained\n",
           unsigned(system.size()), differences, explainedCount);
}

} // namespace
} // namespace zem::e2e
