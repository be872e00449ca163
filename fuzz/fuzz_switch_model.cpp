// The message switch's model (switch_model.h) fed arbitrary sequences of calls from a few
// clients, on configurations parsed from structured choices or from raw text. After every
// call the model's own consistency check must hold, results must be ones the switch gives,
// and each announcement must reach registered windows only, with a sequence of its own.
#include "fuzz_support.h"
#include "switch_model.h"

using namespace zem;

namespace {

const char *const kNames[] = {
    "ALPHA",
    "BRAVO",
    "CHARLIE",
    "",
    "a,b",
    "x\ty",
    "12345678901234567890123456789012345678901234567890",
    "S",
    "ROOT",
    "MOD",
    "alpha",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

std::string Name(fuzz::Reader &in) {
    size_t i = in.Pick(kNameCount + 1);
    return i < kNameCount ? kNames[i] : in.Text(60);
}

SwitchCaller Caller(fuzz::Reader &in) {
    uint8_t b = in.U8();
    return {1u + b % 3u, 10u + (b / 3u) % 3u};
}

// A configuration text built from choices: mostly lines that parse, some that do not.
std::string ConfigText(fuzz::Reader &in, std::string *section) {
    *section = in.Pick(4) ? "S" : Name(in);
    std::string text = "[" + *section + "]\n";
    size_t lines = in.Pick(24);
    for (size_t i = 0; i < lines; ++i) {
        switch (in.Pick(5)) {
        case 0:
            text += "root=" + Name(in) + "\n";
            break;
        case 1:
        case 2: {
            static const char *const states[] = {"", ",available", ",unavailable", ",maybe"};
            text += "path=" + Name(in) + states[in.Pick(4)] + "\n";
            break;
        }
        case 3:
            text += "option=" + Name(in) + "," + Name(in) + "," + Name(in) + "," +
                    std::to_string(int(in.U8()) - 2) + "," + in.Text(40) + "\n";
            break;
        default:
            text += in.Pick(2) ? "; a comment\n" : in.Text(30) + "\n";
            break;
        }
    }
    return text;
}

bool Known(int32_t rc) {
    return SwitchResultText(rc) != nullptr;
}

struct Run {
    SwitchState s;
    std::vector<SwitchDelivery> out;
    uint32_t sequence = 0;

    // The announcements a call made: to registered windows, numbered after the last ones.
    void CheckDeliveries(size_t from) {
        for (size_t i = from; i < out.size(); ++i) {
            const SwitchDelivery &d = out[i];
            FUZZ_CHECK(d.window != 0);
            FUZZ_CHECK(d.sequence > sequence && d.sequence <= s.sequence);
            FUZZ_CHECK(i == from || d.sequence >= out[i - 1].sequence);
            bool registered = false;
            for (const SwitchRegistration &r : s.registrations)
                registered = registered || (r.client.pid == d.target.pid &&
                                            r.client.tid == d.target.tid && r.window == d.window);
            FUZZ_CHECK(registered);
        }
        FUZZ_CHECK(s.sequence >= sequence);
        sequence = s.sequence;
        if (out.size() > 256)
            out.clear();
    }

    void Step(fuzz::Reader &in) {
        size_t from = out.size();
        SwitchCaller caller = Caller(in);
        int32_t rc = 0;
        switch (in.Pick(20)) {
        case 0:
        case 1: {
            std::string section;
            std::string text = ConfigText(in, &section);
            if (in.Pick(8) == 0)
                text = in.Text(255);
            SwitchConfig config;
            SwitchError error = {};
            if (SwitchParseConfig(text, section, &config, &error)) {
                rc = SwitchInit(&s, config, caller, &out);
                FUZZ_CHECK(rc == kSwitchOk && s.initialised);
            } else {
                FUZZ_CHECK(error.code == kSwitchConfigLine || error.code == kSwitchConfigSection);
            }
            break;
        }
        case 2:
            rc = SwitchShutdown(&s, caller, &out);
            FUZZ_CHECK(!s.initialised && (rc == kSwitchOk || rc == kSwitchNotInitialised));
            break;
        case 3: {
            static const uint32_t bits[] = {kPathAvailable, kPathConnected, kPathSelected};
            rc = SwitchQuery(s, Name(in), bits[in.Pick(3)]);
            FUZZ_CHECK(rc == 0 || rc == 1 || Known(rc));
            rc = 0;
            break;
        }
        case 4:
            rc = SwitchConnect(&s, Name(in), caller, &out);
            break;
        case 5:
            rc = SwitchDisconnect(&s, Name(in), caller, &out);
            break;
        case 6:
            rc = SwitchSelect(&s, Name(in), caller, &out);
            break;
        case 7: {
            std::vector<SwitchPath> paths;
            rc = SwitchAvailable(s, &paths);
            FUZZ_CHECK(rc == kSwitchNotInitialised || size_t(rc) == paths.size());
            for (const SwitchPath &p : paths)
                FUZZ_CHECK(p.flags & kPathAvailable);
            rc = 0;
            break;
        }
        case 8: {
            std::string path = in.Pick(2) ? "" : Name(in);
            std::string root = in.Pick(2) ? "" : Name(in);
            int32_t flags = int32_t(in.U8() % 10);
            int32_t nodeFlags = in.Pick(8) == 0 ? 1 : 0;
            rc = SwitchReset(&s, path, root, flags, nodeFlags, caller, &out);
            break;
        }
        case 9:
            rc = SwitchTest(&s, in.Pick(2) ? s.config.root : Name(in), caller, &out);
            FUZZ_CHECK(rc >= 0 ? size_t(rc) == out.size() - from : Known(rc));
            rc = 0;
            break;
        case 10: {
            SwitchOption o = {Name(in), Name(in), Name(in), int32_t(in.U8() % 4), in.Text(255)};
            if (in.Pick(4) == 0)
                o.value.append(in.U8() * 2u + 256u, 'v');
            rc = SwitchSetOption(&s, o);
            break;
        }
        case 11: {
            SwitchOption key = {Name(in), Name(in), Name(in), int32_t(in.U8() % 4), ""};
            std::string value = "unchanged";
            rc = SwitchGetOption(s, key, &value);
            FUZZ_CHECK(rc != kSwitchOk || value.size() <= kSwitchMaxValue);
            break;
        }
        case 12: {
            SwitchRegistration r = {caller, uint32_t(in.Pick(3)), in.U32(), {}, Name(in)};
            rc = SwitchRegister(&s, r);
            break;
        }
        case 13:
            rc = SwitchDeregister(&s, caller);
            break;
        case 14:
            SwitchDropThread(&s, caller);
            break;
        case 15:
            SwitchDropProcess(&s, caller.pid);
            break;
        case 16:
            SwitchDropWindow(&s, caller, uint32_t(in.Pick(3)));
            break;
        case 17:
            SwitchCount(&s, in.Pick(2) ? SwitchModuleOf(s, caller) : Name(in),
                        SwitchCounter(in.Pick(kCounterCount - 1)));
            break;
        case 18: {
            uint32_t counts[kCounterCount];
            rc = SwitchStatistics(s, in.Pick(2) ? "" : Name(in), counts);
            FUZZ_CHECK(rc == kSwitchOk || rc == kSwitchUnknownModule);
            rc = 0;
            break;
        }
        default: {
            SwitchError e = {in.Pick(2) ? -int32_t(100 + in.Pick(18)) : int32_t(in.U32()), in.U32(),
                             int32_t(in.U32()), in.Text(255)};
            std::string text = SwitchErrorText(e, in.Pick(2) != 0);
            FUZZ_CHECK(text.size() < 160 && (e.code != kSwitchOk || text.empty()));
            break;
        }
        }
        FUZZ_CHECK(rc == 0 || Known(rc));
        std::string broken = SwitchCheck(s);
        if (!broken.empty()) {
            fprintf(stderr, "switch model: %s\n", broken.c_str());
            abort();
        }
        CheckDeliveries(from);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader in(data, size);
    Run run;
    FUZZ_CHECK(SwitchCheck(run.s).empty());
    for (int steps = 0; !in.Done() && steps < 200; ++steps)
        run.Step(in);
    return 0;
}
