/*
 * Starts a program with a pipe on its standard output, hands back that output line by line, and
 * ends the program by signal or waits for it. A process id above zero means there is still a child
 * to reap: the stop methods go through wait(), which reaps it and resets the id, so later calls
 * return -1 and the destructor has nothing left to stop. The file also forks children that are
 * killed at seeded random moments, and makes temporary folders that go with their object.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tiquel::test {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& stderr_file) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    if (!stderr_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }

    // The pointer arrays for argv and envp point into these strings, so each string vector must be
    // complete before its pointers are taken and must live until the spawn.
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // Inherited variables named in `env` are left out here and added back below only when they
        // have a value, so no name appears twice: {"DISPLAY", ""} removes DISPLAY.
        if (env.count(name) == 0) env_s.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (!value.empty()) env_s.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or read() would never see the end of output
    // after the child exits.
    close(pipe_fds[1]);
    // posix_spawn returns the error number itself, so the message is built from rc and not from
    // errno.
    if (rc != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("no se pudo iniciar " + program + ": " + std::strerror(rc));
    }
    out_ = pipe_fds[0];
}

Process::~Process() {
    if (pid_ > 0) terminate();
    if (out_ >= 0) close(out_);
}

std::string Process::read_line(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("sin respuesta del programa");
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to give up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("el programa cerro su salida");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

int Process::terminate() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return wait();
}

int Process::kill_now() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGKILL);
    return wait();
}

int Process::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by SIGTERM (15) gives 143 and by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tiquel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

KillRounds kill_at_random(int rounds, int spread_ms, unsigned seed, const std::function<void()>& work) {
    std::mt19937 random(seed);
    KillRounds out;
    // With `rounds` 30, rounds 0 to 29 are killed and round 30 is left to finish.
    for (int round = 0; round <= rounds && !out.finished; ++round) {
        const pid_t child = fork();
        if (child < 0) throw std::runtime_error("fork");
        if (child == 0) {
            work();
            // _exit skips the destructors of objects copied from the parent; a copied TempDir
            // would otherwise delete the folder still in use.
            _exit(0);
        }
        if (round < rounds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % static_cast<unsigned>(spread_ms)));
            if (kill(child, SIGKILL) == 0) ++out.kills;
        }
        int status = 0;
        // Reaping before the next fork means two children never work on the same files at once.
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) != 0) throw std::runtime_error("el proceso hijo termino con error");
            out.finished = true;
        }
    }
    return out;
}

}  // namespace tiquel::test
