// vexlor-sim as a child process, for the tests that look at the program
// from outside: its exit, its output and the files it writes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct SimRun {
    bool finished;   // ended (by itself or by the interrupt) within the time limit
    int status;      // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;  // the "@name" files that exist afterwards
};

// The content of the run's file `name`, empty if the run did not write it.
std::string run_file(const SimRun& run, const std::string& name);

// The path of vexlor-sim: VEXLOR_SIM_BINARY if set, else the one built here.
std::string sim_binary();

std::string read_file(const std::string& path);

// This process's environment without any VEXLOR_SIM_ variable, plus
// `settings` ("NAME=value").
std::vector<std::string> sim_environment(const std::vector<std::string>& settings);

// Pointers to the strings, null-terminated, as execve takes them.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// Runs vexlor-sim with `args` and `settings`. A value "@name" in a setting
// stands for a file of that name in a fresh folder, read back into `files`.
// A run still going after `timeout_ms` is killed; with `interrupt_when`
// ("@name"), it gets SIGINT as soon as that file is no longer empty.
// `in_child` runs in the child once its standard output and error go to
// `out` and `err` and before the program starts, to give it other
// standard streams or signal dispositions; it may _exit on failure.
SimRun run_sim(const std::vector<std::string>& args, const std::vector<std::string>& settings, int timeout_ms,
               const std::string& interrupt_when = "", const std::function<void()>& in_child = nullptr);
