// The waveform file of vexlor-sim, read back as a viewer would read it:
// the header, the signals, and the handshake that the pins show.
#include "test/sim_run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int RUN_TIMEOUT_MS = 10000;  // a run takes milliseconds; ten seconds means it hangs

// A waveform as a viewer sees it: each signal's values with the time they
// begin. A bus is kept as its bit string, D7 first.
struct Waves {
    std::string timescale;
    std::string comment;
    std::vector<std::string> names;  // in the order declared
    std::map<std::string, std::vector<std::pair<long long, std::string>>> changes;
    long long end_time = -1;
};

bool is_level(char c)
{
    return c == '0' || c == '1' || c == 'x' || c == 'z';
}

// Reads a VCD file; on a fault in its form returns false with the reason.
bool parse_vcd(const std::string& text, Waves* waves, std::string* fault)
{
    std::istringstream in(text);
    std::map<std::string, std::pair<std::string, int>> vars;  // id -> name, width
    std::vector<std::string> sections;
    std::string token;
    bool in_dumpvars = false, definitions_done = false;
    long long now = -1;
    while (in >> token) {
        if (!definitions_done && token[0] == '$') {
            std::vector<std::string> words;
            std::string word;
            while (in >> word && word != "$end") words.push_back(word);
            if (word != "$end") return *fault = token + " has no $end", false;
            sections.push_back(token);
            std::string joined;
            for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
            if (token == "$timescale") waves->timescale = joined;
            if (token == "$comment") waves->comment = joined;
            if (token == "$enddefinitions") definitions_done = true;
            if (token == "$var") {
                if (words.size() < 4 || words[0] != "wire") return *fault = "bad $var " + joined, false;
                vars[words[2]] = std::make_pair(words[3], std::atoi(words[1].c_str()));
                waves->names.push_back(words[3]);
            }
            continue;
        }
        if (!definitions_done) return *fault = "value before $enddefinitions: " + token, false;
        if (token == "$dumpvars") {
            if (now != 0) return *fault = "$dumpvars not at #0", false;
            in_dumpvars = true;
        } else if (token == "$end" && in_dumpvars) {
            in_dumpvars = false;
            for (const auto& var : vars)
                if (waves->changes[var.second.first].empty())
                    return *fault = "no initial value for " + var.second.first, false;
        } else if (token[0] == '#') {
            long long time = std::atoll(token.c_str() + 1);
            if (time <= now) return *fault = "time goes back at " + token, false;
            now = waves->end_time = time;
        } else {
            std::string value, id;
            if (token[0] == 'b') {
                value = token.substr(1);
                in >> id;
            } else {
                value = token.substr(0, 1);
                id = token.substr(1);
            }
            auto var = vars.find(id);
            if (var == vars.end()) return *fault = "undeclared identifier in " + token, false;
            if (now < 0) return *fault = "value before the first time", false;
            if (static_cast<int>(value.size()) != var->second.second)
                return *fault = "width of " + var->second.first + " is not " + std::to_string(value.size()), false;
            for (char c : value)
                if (!is_level(c)) return *fault = "bad level in " + token, false;
            waves->changes[var->second.first].emplace_back(now, value);
        }
    }
    for (const char* needed : {"$date", "$version", "$timescale", "$scope", "$upscope", "$enddefinitions"}) {
        bool found = false;
        for (const std::string& s : sections) found = found || s == needed;
        if (!found) return *fault = std::string("no ") + needed, false;
    }
    return true;
}

// The value of a signal at `time`; the data lines read the same in both
// forms: the bus D, or the lines D7..D0 put together.
std::string at(const Waves& waves, const std::string& name, long long time)
{
    if (name == "D" && waves.changes.count("D") == 0) {
        std::string bits;
        for (int bit = 7; bit >= 0; --bit) bits += at(waves, "D" + std::to_string(bit), time);
        return bits;
    }
    auto changes = waves.changes.find(name);
    if (changes == waves.changes.end()) return "?";
    std::string value = "?";
    for (const auto& change : changes->second)
        if (change.first <= time) value = change.second;
    return value;
}

// Times at which `name` changes from `from` to `to`, as seen step by step.
std::vector<long long> edges(const Waves& waves, const std::string& name, const std::string& from, const std::string& to)
{
    std::vector<long long> times;
    for (long long t = 1; t <= waves.end_time; ++t)
        if (at(waves, name, t - 1) == from && at(waves, name, t) == to) times.push_back(t);
    return times;
}

// The one time at which `name` changes from `from` to `to`; a failure
// when it does so more often or never.
testing::AssertionResult one_edge(const Waves& waves, const std::string& name, const std::string& from,
                                  const std::string& to, long long* time)
{
    std::vector<long long> times = edges(waves, name, from, to);
    if (times.size() != 1)
        return testing::AssertionFailure() << name << " went from " << from << " to " << to << " " << times.size()
                                           << " times, not once";
    *time = times[0];
    return testing::AssertionSuccess();
}

// Whether `name` holds `value` at every step of [first, last].
bool holds(const Waves& waves, const std::string& name, const std::string& value, long long first, long long last)
{
    for (long long t = first; t <= last; ++t)
        if (at(waves, name, t) != value) return false;
    return true;
}

Waves waves_of_stopped(const SimRun& run)
{
    Waves waves;
    std::string fault;
    EXPECT_TRUE(parse_vcd(run_file(run, "vcd"), &waves, &fault)) << fault << "\n" << run_file(run, "vcd");
    return waves;
}

Waves waves_of(const SimRun& run)
{
    EXPECT_EQ(run.status, 0) << run.err;
    return waves_of_stopped(run);
}

struct Case {
    const char* data_form;
    const char* latency;
};

const Case CASES[] = {{"bus", "0"}, {"bus", "3"}, {"lines", "0"}, {"lines", "2"}};

std::string describe(const Case& c)
{
    return std::string("VEXLOR_SIM_VCD_DATA=") + c.data_form + " VEXLOR_SIM_LATENCY=" + c.latency;
}

// The waveform file with the case's form of the data lines and latency,
// and `more`.
std::vector<std::string> settings_of(const Case& c, std::vector<std::string> more = {})
{
    more.insert(more.begin(), {"VEXLOR_SIM_VCD=@vcd", std::string("VEXLOR_SIM_VCD_DATA=") + c.data_form,
                               std::string("VEXLOR_SIM_LATENCY=") + c.latency});
    return more;
}

TEST(Waveform, HeaderNamesTheSignalsAndTheTimeStep)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(describe(c));
        SimRun run = run_sim({"+41"}, settings_of(c), RUN_TIMEOUT_MS);
        Waves waves = waves_of(run);
        EXPECT_EQ(waves.timescale, "1 us");
        EXPECT_NE(waves.comment.find("One time step is one port access"), std::string::npos) << waves.comment;
        std::vector<std::string> expected = {"nSTROBE", "nAUTOFD", "INIT", "nSELECT_IN", "BUSY", "host_drives"};
        if (std::string(c.data_form) == "bus") {
            expected.push_back("D");
        } else {
            for (int bit = 0; bit < 8; ++bit) expected.push_back("D" + std::to_string(bit));
        }
        EXPECT_EQ(waves.names, expected);
        EXPECT_NE(run_file(run, "vcd").find(std::string(c.data_form) == "bus" ? "$var wire 8 ) D [7:0] $end" : "$var wire 1 * D0 $end"),
                  std::string::npos);
    }
}

TEST(Waveform, SendShowsTheHandshakeOfOneByte)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(describe(c));
        Waves w = waves_of(run_sim({"+41"}, settings_of(c), RUN_TIMEOUT_MS));
        bool slow = std::string(c.latency) != "0";
        // Idle at the start: no line pulled low, the peer ready.
        EXPECT_EQ(at(w, "nSTROBE", 0) + at(w, "nAUTOFD", 0) + at(w, "INIT", 0) + at(w, "nSELECT_IN", 0), "1101");
        EXPECT_EQ(at(w, "BUSY", 0), "0");

        long long t_raise, t_release, t_busy, t_ready;
        ASSERT_TRUE(one_edge(w, "nAUTOFD", "1", "0", &t_raise));
        ASSERT_TRUE(one_edge(w, "nAUTOFD", "0", "1", &t_release));
        ASSERT_TRUE(one_edge(w, "BUSY", "0", "1", &t_busy));
        ASSERT_TRUE(one_edge(w, "BUSY", "1", "0", &t_ready));

        // The request goes to a ready peer, with the byte already on the lines.
        EXPECT_EQ(at(w, "BUSY", t_raise - 1), "0");
        EXPECT_EQ(at(w, "D", t_raise - 1), "01000001");
        // The peer answers after the request, and the host lets go only then.
        EXPECT_GE(t_busy, t_raise);
        if (slow) EXPECT_GT(t_busy, t_raise);
        EXPECT_GT(t_release, t_busy);
        EXPECT_GE(t_ready, t_release);
        if (slow) EXPECT_GT(t_ready, t_release);
        // The host drives 0x41 while the request is raised, strobe held low.
        EXPECT_TRUE(holds(w, "D", "01000001", t_raise, t_release));
        EXPECT_TRUE(holds(w, "host_drives", "1", 0, w.end_time));
        EXPECT_TRUE(holds(w, "nSTROBE", "0", t_raise - 1, t_ready));
        EXPECT_TRUE(holds(w, "INIT", "0", 0, w.end_time));
        EXPECT_TRUE(holds(w, "nSELECT_IN", "1", 0, w.end_time));

        // The control register is reset last: strobe released after the peer is ready again.
        long long strobe_off;
        ASSERT_TRUE(one_edge(w, "nSTROBE", "0", "1", &strobe_off));
        EXPECT_GT(strobe_off, t_ready);
        EXPECT_EQ(strobe_off, w.end_time - 1) << "the reset is the last access";
        EXPECT_EQ(at(w, "nSTROBE", w.end_time) + at(w, "nAUTOFD", w.end_time) + at(w, "BUSY", w.end_time), "110");
    }
}

TEST(Waveform, ReceiveShowsThePeerDrivingTheLines)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(describe(c));
        SimRun run = run_sim({"rb"}, settings_of(c, {"VEXLOR_SIM_PEER=bytes:a7"}), RUN_TIMEOUT_MS);
        EXPECT_EQ(run.out, "< a7\n");
        Waves w = waves_of(run);
        long long turn, back, raise, release, busy, ready;
        ASSERT_TRUE(one_edge(w, "host_drives", "1", "0", &turn));
        ASSERT_TRUE(one_edge(w, "host_drives", "0", "1", &back));
        ASSERT_TRUE(one_edge(w, "nAUTOFD", "1", "0", &raise));
        ASSERT_TRUE(one_edge(w, "nAUTOFD", "0", "1", &release));
        ASSERT_TRUE(one_edge(w, "BUSY", "0", "1", &busy));
        ASSERT_TRUE(one_edge(w, "BUSY", "1", "0", &ready));

        // The host lets go of the lines before it asks; nobody drives them then.
        EXPECT_LT(turn, raise);
        EXPECT_TRUE(holds(w, "D", "zzzzzzzz", turn, busy - 1));
        EXPECT_EQ(at(w, "BUSY", raise - 1), "0");
        // While BUSY is high the peer's byte is on the lines, the host not driving.
        EXPECT_GE(busy, raise);
        EXPECT_GT(release, busy);
        EXPECT_GE(ready, release);
        EXPECT_TRUE(holds(w, "D", "10100111", busy, ready - 1));
        EXPECT_TRUE(holds(w, "host_drives", "0", busy, ready - 1));
        EXPECT_EQ(at(w, "D", ready), "zzzzzzzz");
        // INIT high and strobe released throughout; the reset ends it.
        EXPECT_TRUE(holds(w, "INIT", "1", turn, back - 1));
        EXPECT_TRUE(holds(w, "nSTROBE", "1", 0, w.end_time));
        EXPECT_GT(back, ready);
        EXPECT_EQ(at(w, "INIT", w.end_time) + at(w, "host_drives", w.end_time), "01");
    }
}

// Each control write of the text trace shows on the pins at its own step.
TEST(Waveform, OneTimeStepPerPortAccess)
{
    SimRun run = run_sim({"w1a2"}, {"VEXLOR_SIM_VCD=@vcd", "VEXLOR_SIM_TRACE=@trace", "VEXLOR_SIM_LATENCY=4"}, RUN_TIMEOUT_MS);
    Waves w = waves_of(run);
    std::istringstream trace(run_file(run, "trace"));
    std::string kind, port, value;
    long long step = 0;
    int control_writes = 0;
    while (trace >> kind >> port >> value) {
        if (kind == "r" && port == "379") {
            long long reads = 0;
            trace >> reads;
            step += reads;
            continue;
        }
        ++step;
        if (kind != "w" || port != "37a") continue;
        ++control_writes;
        int control = static_cast<int>(std::strtol(value.c_str(), nullptr, 16));
        std::string pins = std::string(control & 1 ? "0" : "1") + (control & 2 ? "0" : "1") + (control & 4 ? "1" : "0") +
                           (control & 8 ? "0" : "1");
        EXPECT_EQ(at(w, "nSTROBE", step) + at(w, "nAUTOFD", step) + at(w, "INIT", step) + at(w, "nSELECT_IN", step),
                  pins)
            << "control " << value << " at step " << step;
    }
    EXPECT_EQ(control_writes, 8);  // reset, two bytes of three writes, reset
    EXPECT_EQ(w.end_time, step + 1);
}

// A peer that never answers holds the host polling until it is stopped:
// the file on disk must already show the request hanging (the interrupt
// comes only once it does), and the interrupt's closing writes release it
// with BUSY never raised.
TEST(Waveform, StalledPeerLeavesTheRequestOnDisk)
{
    SimRun run = run_sim({"+41"}, {"VEXLOR_SIM_VCD=@vcd", "VEXLOR_SIM_STALL_AFTER=0"}, RUN_TIMEOUT_MS, "@vcd");
    EXPECT_EQ(run.status, 128 + SIGINT);
    Waves w = waves_of_stopped(run);
    ASSERT_EQ(edges(w, "nAUTOFD", "1", "0").size(), 1u) << run_file(run, "vcd");
    EXPECT_EQ(edges(w, "nAUTOFD", "0", "1").size(), 1u) << run_file(run, "vcd");
    EXPECT_EQ(at(w, "nAUTOFD", w.end_time) + at(w, "BUSY", w.end_time), "10");
    EXPECT_EQ(at(w, "D", w.end_time), "01000001");
}

// Every way a run can end before its command is done: the waveform is
// whole (it parses, and its last levels hold for a closing step), shows
// the port idle at its end, and the trace ends with the idle value, as
// after a command that ran to its end.
TEST(Waveform, EveryEarlyEndLeavesBothRecordingsWhole)
{
    struct Case {
        const char* name;
        const char* command;
        std::vector<std::string> settings;
        bool interrupted;  // SIGINT once the trace is on disk
        int status;
        const char* printed;
        const char* report;  // how the report, standard error's last line, begins
        const char* broken;  // the handshake monitor's first line before it, if any
    };
    const Case cases[] = {
        {"interrupt", "+41", {"VEXLOR_SIM_STALL_AFTER=0"}, true, 128 + SIGINT, "", "vexlor: interrupted in +41", ""},
        {"the bound", "rw", {"VEXLOR_SIM_PEER=bytes:5a", "VEXLOR_SIM_STALL_AFTER=1", "VEXLOR_TIMEOUT=0.2"}, false, 4,
         "", "vexlor: timed out in rw", ""},
        // The peer answers after the port's EPP time-out: with the request
        // released, and on the lines of no read.
        {"EPP time-out", "+41", {"VEXLOR_MODE=epp", "VEXLOR_SIM_LATENCY=10"}, false, 2, "",
         "vexlor: the peer did not answer within the port's EPP time-out; 0 bytes",
         "vexlor-sim: the peer broke the handshake at port access 5, in +41, byte 1 of 1 (host to peer): the peer "
         "raised BUSY with no request raised\nvexlor-sim: the peer broke the handshake 2 times: busy without request "
         "1, busy fell early 0, byte changed 0, data lines driven 1\n"},
        {"EPP peer busy after a read", "rb",
         {"VEXLOR_MODE=epp", "VEXLOR_SIM_PEER=bytes:5a", "VEXLOR_SIM_STALL_AFTER=0", "VEXLOR_SIM_STALL_AT=release"},
         false, 2, "< 5a\n", "vexlor: the peer answered the read but did not report ready after it", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> settings = c.settings;
        settings.push_back("VEXLOR_SIM_VCD=@vcd");
        settings.push_back("VEXLOR_SIM_TRACE=@trace");
        SimRun run = run_sim({c.command}, settings, RUN_TIMEOUT_MS, c.interrupted ? "@trace" : "");
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.printed);
        std::string broken = c.broken;
        EXPECT_EQ(run.err.substr(0, broken.size()), broken) << run.err;
        EXPECT_EQ(run.err.find(c.report), broken.size()) << run.err;
        EXPECT_EQ(std::count(run.err.begin() + broken.size(), run.err.end(), '\n'), 1) << run.err;
        std::string trace = run_file(run, "trace");
        EXPECT_EQ(trace.substr(trace.size() < 9 ? 0 : trace.size() - 9), "w 37a 00\n") << trace;
        Waves w = waves_of_stopped(run);
        long long last_change = 0;
        for (const auto& signal : w.changes)
            for (const auto& change : signal.second) last_change = std::max(last_change, change.first);
        EXPECT_EQ(w.end_time, last_change + 1) << "no closing step after the idle value";
        EXPECT_EQ(at(w, "nSTROBE", w.end_time) + at(w, "nAUTOFD", w.end_time) + at(w, "INIT", w.end_time) +
                      at(w, "nSELECT_IN", w.end_time) + at(w, "host_drives", w.end_time),
                  "11011");
    }
}

TEST(Waveform, BadSettingsEndWithStatus2)
{
    SimRun run = run_sim({"+41"}, {"VEXLOR_SIM_VCD=/nonexistent-folder/port.vcd"}, RUN_TIMEOUT_MS);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("/nonexistent-folder/port.vcd: No such file or directory"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);

    run = run_sim({"+41"}, {"VEXLOR_SIM_VCD=@vcd", "VEXLOR_SIM_VCD_DATA=wide"}, RUN_TIMEOUT_MS);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("VEXLOR_SIM_VCD_DATA=wide"), std::string::npos) << run.err;
    EXPECT_EQ(run_file(run, "vcd"), "");
}

}  // namespace
