#pragma once
// Runs an outside checker and returns what it printed and how it ended.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tiquel::test {

struct ToolResult {
    int status = -1;
    std::string out;
};

inline ToolResult run_tool(const std::string& command) {
    ToolResult r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

}  // namespace tiquel::test
