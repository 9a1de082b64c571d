#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tiquel::test {

// A child program with its standard output read line by line; ended by SIGTERM when the
// object goes.
class Process {
public:
    // `env` changes the inherited environment: an empty value removes the variable.
    // `stderr_file`, when given, receives the standard error.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}, const std::string& stderr_file = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line of standard output, or throws after `seconds`.
    std::string read_line(int seconds);
    // Sends SIGTERM and waits; returns the exit status (128 + signal when killed).
    int terminate();
    // Sends SIGKILL (a power cut, as far as the program can tell) and waits.
    int kill_now();
    // Waits for the program to end by itself; returns its exit status.
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Runs `work` in forked children `rounds` times, each killed with SIGKILL at a random moment
// (20 ms plus up to `spread_ms`, from `seed`), then once more to the end; `work` ends its child
// with _exit(0) when it is done. A child that ends by itself before its kill ends the rounds.
struct KillRounds {
    int kills = 0;
    bool finished = false;  // a child ended by itself with status 0
};
KillRounds kill_at_random(int rounds, int spread_ms, unsigned seed, const std::function<void()>& work);

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tiquel::test
