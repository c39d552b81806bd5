/*
 * Runs a program in a forked child with its output sent to files in a fresh temporary folder,
 * polls until it ends, is interrupted or runs out of time, then reads the files into memory and
 * removes the folder. The argument and environment lists are made before the fork, from strings
 * that stay in place until the child has replaced itself with the program.
 */
#include "test/sim_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

std::string sim_binary()
{
    const char* path = getenv("VEXLOR_SIM_BINARY");
    return path != nullptr && *path != '\0' ? path : VEXLOR_SIM_PATH;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string run_file(const SimRun& run, const std::string& name)
{
    auto file = run.files.find(name);
    return file == run.files.end() ? "" : file->second;
}

std::vector<std::string> sim_environment(const std::vector<std::string>& settings)
{
    std::vector<std::string> env;
    // The prefix is 11 characters long, so VEXLOR_SIM_TRACE is dropped and VEXLOR_RTL_SEED stays.
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "VEXLOR_SIM_", 11) != 0) env.push_back(*e);
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> list;
    // These point into the caller's strings, which must outlive the list and stay unchanged while
    // it is used.
    for (std::string& s : strings) list.push_back(&s[0]);
    list.push_back(nullptr);
    return list;
}

SimRun run_sim(const std::vector<std::string>& args, const std::vector<std::string>& settings, int timeout_ms,
               const std::string& interrupt_when, const std::function<void()>& in_child)
{
    SimRun run = {false, -1, "", "", {}};
    std::string folder = testing::TempDir() + "vexlor_sim_run.XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return run;
    }
    std::vector<std::string> file_names;
    std::vector<std::string> resolved;
    for (const std::string& setting : settings) {
        // In "VEXLOR_SIM_TRACE=@t" the match is at 16: the name is "t", from 18 on, and the first
        // 17 characters, "=" included, go before the folder's path.
        size_t at = setting.find("=@");
        if (at == std::string::npos) {
            resolved.push_back(setting);
            continue;
        }
        file_names.push_back(setting.substr(at + 2));
        resolved.push_back(setting.substr(0, at + 1) + folder + "/" + file_names.back());
    }
    std::string out_path = folder + "/.out", err_path = folder + "/.err";
    std::string watched = interrupt_when.empty() ? "" : folder + "/" + interrupt_when.substr(1);

    std::vector<std::string> argv_strings{sim_binary()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = sim_environment(resolved);
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(env_strings);

    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit, unlike exit, leaves the test's copied output buffers unflushed and its exit
        // handlers unrun in the child.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
        if (in_child) in_child();
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails; 126 tells that from the 125 of a failed redirection.
        _exit(126);
    }
    int wait_status = 0;
    // Counts only the sleeps, so the limit is approximate: 12 ms is found passed at 15.
    for (int waited_ms = 0;; waited_ms += 5) {
        if (waitpid(pid, &wait_status, WNOHANG) == pid) {
            run.finished = true;
            break;
        }
        struct stat file;
        if (!watched.empty() && stat(watched.c_str(), &file) == 0 && file.st_size > 0) {
            kill(pid, SIGINT);
            run.finished = waitpid(pid, &wait_status, 0) == pid;
            break;
        }
        if (waited_ms >= timeout_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            // finished stays false here, while status becomes 128 + 9 = 137.
            break;
        }
        usleep(5000);
    }
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) run.status = 128 + WTERMSIG(wait_status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    for (const std::string& name : file_names) {
        std::string path = folder + "/" + name;
        if (access(path.c_str(), F_OK) == 0) run.files[name] = read_file(path);
        unlink(path.c_str());
    }
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    // rmdir takes only an empty folder, so a file left under a name no setting gave fails the
    // test.
    if (rmdir(folder.c_str()) != 0) ADD_FAILURE() << "could not remove " << folder;
    return run;
}
